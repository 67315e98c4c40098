"""Checks that the built layer libraries call only down, as they include.

Usage: check_links.py NM LIBRARY...

The App record is declared in core/app, but many of its methods are defined
in the subsystem whose work they are (the download in transfer, the install
in install, the refresh in jobs). The include check cannot see a call from
a lower library to such a method; a static link then resolves it only when
some other reference happens to pull the higher object in. This check reads
the libraries' symbol tables: a symbol that a library needs must be defined
in it or in a library on a lower floor, never on its own floor or above.
The floors are those of check_layers.py, found from the libraries' names
(libkrv_LAYER.a, libkrv_core_FOLDER.a).

Prints each such symbol with the two libraries and exits with status 1 when
there is one.
"""
import os
import re
import subprocess
import sys

from check_layers import BELOW, CORE_FLOORS


def symbols(nm, library, *flags):
    out = subprocess.run([nm, *flags, library], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            yield parts[-2], parts[-1]


def demangle(name):
    try:
        return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
    except OSError:
        return name


def floor_of(path):
    """The floor of a layer library, counted from base; the core folders
    take the floors between platform and the layers above core."""
    m = re.match(r"(?:lib)?krv_(core_)?(\w+?)\.(?:a|lib)$", os.path.basename(path))
    if not m:
        raise SystemExit(f"{path}: not a layer library")
    if m.group(1):
        return len(BELOW["core"]) + next(n for n, f in enumerate(CORE_FLOORS) if m.group(2) in f)
    floor = len(BELOW[m.group(2)])
    return floor + len(CORE_FLOORS) - 1 if "core" in BELOW[m.group(2)] else floor


def main():
    nm = sys.argv[1]
    libraries = [(floor_of(path), path) for path in sys.argv[2:]]
    defined = {}
    for floor, path in libraries:
        # Strong definitions of code and data; weak ones (inline functions,
        # templates) may be made in every library that uses them.
        for kind, name in symbols(nm, path, "--defined-only", "-g"):
            if kind in "TDBR":
                defined.setdefault(name, (floor, path))
    problems = []
    for floor, path in libraries:
        for kind, name in symbols(nm, path, "-u"):
            home = defined.get(name)
            if kind == "U" and home and home[1] != path and home[0] >= floor:
                problems.append(f"{os.path.basename(path)} needs {demangle(name)}, "
                                f"defined in {os.path.basename(home[1])}, which is not below it")
    for p in sorted(set(problems)):
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(set(problems))} symbol(s) called against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
