"""Checks that the client's and the setup's includes run only down the layers.

Usage: check_layers.py CLIENT_DIR [SETUP_DIR]

Each folder of client/ is a layer; a file may include its own layer's
headers and those of the layers below it, never those above or beside it:

    base <- platform <- core <- tool
                             <- ui <- win32
                                   <- headless

core/ is cut the same way into one folder per subsystem, on floors from the
formats up to the jobs that drive them; a folder may include its own
headers and those of the floors below, never a folder above or beside it:

    format <- app <- {net, zip, verify} <- {transfer, trust} <- install <- jobs

Files directly in client/ (the entry point) may include any layer, and the
layers above core any core folder. The setup program (SETUP_DIR) may include
base/ and platform/ only: it shares no state with the client.

Prints every include that breaks the rule as FILE:LINE and exits with
status 1 when there is one.
"""
import os
import re
import sys

BELOW = {
    "base": set(),
    "platform": {"base"},
    "core": {"base", "platform"},
    "tool": {"base", "platform", "core"},
    "ui": {"base", "platform", "core"},
    "win32": {"base", "platform", "core", "ui"},
    "headless": {"base", "platform", "core", "ui"},
}
# The core folders, floor by floor from the bottom; a folder sees the
# floors below its own. check_links.py holds the libraries to the same floors.
CORE_FLOORS = [
    {"format"},
    {"app"},
    {"net", "zip", "verify"},
    {"transfer", "trust"},
    {"install"},
    {"jobs"},
]
CORE_BELOW = {}
for number, floor in enumerate(CORE_FLOORS):
    for folder in floor:
        CORE_BELOW[folder] = set().union(*CORE_FLOORS[:number])
SETUP_SEES = {"base", "platform"}
# Folders that hold no C++ sources.
DATA = {"res", "static"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]*)[">]')
SOURCES = (".h", ".cpp", ".in")


def includes(path):
    """(line number, layer, core folder or None, text) of each include of
    a layer's header, in quotes or in angle brackets (the layers' folder is
    on the include path either way). A path that climbs with ".." is given
    as the layer ".." so that it is refused: a layer's header is named from
    client/, where its folder says which layer it belongs to."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            parts = m.group(2).split("/")
            if ".." in parts:
                yield number, "..", None, line.strip()
                continue
            parts = [p for p in parts if p not in ("", ".")]
            if len(parts) < 2 or (m.group(1) == "<" and parts[0] not in BELOW):
                continue  # a header beside the file, or a system or library one
            yield number, parts[0], parts[1] if len(parts) > 2 else None, line.strip()


def check_client(root, problems):
    for dirpath, _, files in os.walk(root):
        parts = os.path.relpath(dirpath, root).split(os.sep)
        layer = parts[0]
        if layer == "." or layer in DATA:
            continue  # the entry point sees every layer
        if layer not in BELOW:
            problems.append(f"{dirpath}: folder {layer!r} is not a known layer")
            continue
        folder = None
        if layer == "core":
            folder = parts[1] if len(parts) > 1 else None
            if folder not in CORE_BELOW or len(parts) > 2:
                if files:
                    problems.append(f"{dirpath}: not a core subsystem folder "
                                    f"({', '.join(sorted(CORE_BELOW))})")
                continue
        allowed = BELOW[layer] | {layer}
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(dirpath, name)
            for number, to, sub, text in includes(path):
                if to not in allowed:
                    problems.append(f"{path}:{number}: {layer} must not include {to}/ ({text})")
                elif to == "core" and sub not in CORE_BELOW:
                    problems.append(f"{path}:{number}: core headers live in a subsystem "
                                    f"folder ({text})")
                elif folder is not None and to == "core" and sub != folder \
                        and sub not in CORE_BELOW[folder]:
                    problems.append(f"{path}:{number}: core/{folder} must not include "
                                    f"core/{sub}/ ({text})")


def check_setup(root, client, problems):
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(dirpath, name)
            for number, to, _, text in includes(path):
                if to not in SETUP_SEES and (to == ".." or os.path.isdir(os.path.join(client, to))):
                    problems.append(f"{path}:{number}: the setup must not include {to}/ ({text})")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    problems = []
    check_client(sys.argv[1], problems)
    if len(sys.argv) == 3:
        check_setup(sys.argv[2], sys.argv[1], problems)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) run against the layers "
              "base <- platform <- core <- {tool, ui} <- {win32, headless}, "
              "format <- app <- {net, zip, verify} <- transfer <- install <- jobs "
              "in core, and base, platform <- setup", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
