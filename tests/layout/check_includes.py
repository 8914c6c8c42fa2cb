#!/usr/bin/env python3
"""Checks that the folders include one another only downwards, as
doc/design.md lays out: command files (named by gateway/command_list.def)
and their own headers may include gateway/, every other file only folders
below its own."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
# Lower rank is further down; a file includes only lower ranks or its own folder.
RANK = {"base": 0, "files": 1, "chunks": 1, "formats": 1, "sndfile": 2, "metadata": 3, "sound": 4, "gateway": 5}
rows = re.findall(r"^SONATIL_COMMAND\((\w+), (\w+)\)$",
                  (root / "gateway/command_list.def").read_text(), re.M)
commands = {f"{folder}/{name}.{ending}" for name, folder in rows for ending in ("cpp", "h")}

faults = []
for folder, rank in RANK.items():
    for source in sorted((root / folder).glob("*.[ch]*")):
        name = f"{folder}/{source.name}"
        for line_number, line in enumerate(source.read_text().splitlines(), 1):
            match = re.match(r'#include "(\w+)/', line)
            if not match or match.group(1) not in RANK or match.group(1) == folder:
                continue
            target = match.group(1)
            if target == "gateway" and name in commands:
                continue
            if RANK[target] >= rank:
                faults.append(f"{name}:{line_number}: includes {target}/, which is not below {folder}/")
print("\n".join(faults) if faults else f"includes: {len(rows)} command files, every include points down")
sys.exit(1 if faults else 0)
