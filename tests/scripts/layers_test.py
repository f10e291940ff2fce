#!/usr/bin/env python3
"""The module's layers as folders: every #include of a source file names a folder
at or below the file's own layer, so that no layer reaches up into one above
it. Fails with the file, the line and the folder it must not include.

    layers_test.py [ROOT]"""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Each folder and the folders it may include besides its own, from the bottom up.
BELOW = {
    "hostkit": set(),
    "resources": set(),
    "records": {"hostkit"},
    "platform": {"records", "hostkit", "resources"},
    "engine": {"platform", "records", "hostkit"},
    "compiler": {"engine", "platform", "records", "hostkit", "resources"},
    "files": {"platform", "records", "hostkit", "resources"},
    "ui": {"compiler", "engine", "files", "platform", "records", "hostkit", "resources"},
    "module": {"ui", "compiler", "engine", "files", "platform", "records", "hostkit", "resources"},
    # The substitute host beside the module: never its entry or its dialogs.
    "host": {"compiler", "engine", "files", "platform", "records", "hostkit", "resources"},
}
# The module's resource script carries the compiler's tables, which the build generates beside the
# templates: data, not code.
DATA = {("resources", "compiler/templates/tables.rc")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(([a-z0-9_]+)/[^"]*)"')


def main():
    faults = []
    for folder, allowed in BELOW.items():
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h", ".S", ".rc", ".inc", ".def")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included, top = match.groups()
                        if top in BELOW and top != folder and top not in allowed and (folder, included) not in DATA:
                            faults.append(f"{os.path.relpath(path, ROOT)}:{number}: {folder}/ includes {included}, "
                                          f"of a layer above it")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} includes against the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
