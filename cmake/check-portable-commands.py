#!/usr/bin/env python3
"""Checks that the build's compile commands are the same in every clone (see docs/architecture.md, Builds).

ccache, shared between clones, makes the -I paths relative to the source tree but not the values of
macros: a unit whose -D value names the source tree or the build folder misses the cache in every
other clone. Tests are handed paths relative to the two folders instead (testsupport/Paths.h); only
the units given as allowed (relative to the source tree) may carry the folders themselves.

Usage: check-portable-commands.py <compile_commands.json> <source folder> <build folder> [<allowed unit>...]
Exits with 1 and names every other unit whose -D value holds either folder.
"""

import json
import os
import shlex
import sys


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    commands_path, source, build = sys.argv[1:4]
    folders = [os.path.realpath(source), os.path.realpath(build), source.rstrip("/"), build.rstrip("/")]
    allowed = {os.path.normpath(os.path.join(source, unit)) for unit in sys.argv[4:]}
    with open(commands_path, encoding="utf-8") as f:
        entries = json.load(f)
    found = []
    for entry in entries:
        unit = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
        if unit in allowed:
            continue
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        definitions = [a for a in arguments if a.startswith("-D") and any(folder in a for folder in folders)]
        if definitions:
            found.append((unit, definitions))
    for unit, definitions in found:
        print("%s: %s" % (os.path.relpath(unit, source), " ".join(definitions)))
    if found:
        print("%d units carry the source or build folder in a macro; hand them a path relative to it "
              "(testsupport::sourcePath, testsupport::buildPath) instead" % len(found))
        return 1
    print("%d units, none but the allowed ones with the source or build folder in a macro" % len(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
