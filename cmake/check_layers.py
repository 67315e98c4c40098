"""Checks that the client's includes run only down its layers.

Usage: check_layers.py CLIENT_DIR

Each folder of client/ is a layer; a file may include its own layer's
headers and those of the layers below it, never those above or beside it:

    base <- platform <- core <- tool
                             <- ui <- win32
                                   <- headless

Files directly in client/ (the entry point) may include any layer. Prints
every upward include as FILE:LINE and exits with status 1 when there is one.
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
# Folders that hold no C++ sources.
DATA = {"res", "static"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def main():
    root = sys.argv[1]
    problems = []
    for dirpath, _, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        layer = rel.split(os.sep)[0]
        if layer == ".":
            continue  # the entry point sees every layer
        if layer in DATA:
            continue
        if layer not in BELOW:
            problems.append(f"{dirpath}: folder {layer!r} is not a known layer")
            continue
        allowed = BELOW[layer] | {layer}
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) not in allowed:
                        problems.append(f"{path}:{number}: {layer} must not include "
                                        f"{m.group(1)}/ ({line.strip()})")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) run against the layers "
              "base <- platform <- core <- {tool, ui} <- {win32, headless}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
