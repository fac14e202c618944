#!/usr/bin/env python3
"""Writes <pch>.sum: what a precompiled header was made from, the same in every clone.

clang records the absolute paths of the build folder in a .pch, so the .pch of one clone differs
from another's even when both were made from the same headers. ccache hashes <pch>.sum instead
of the .pch when it is present (pch_external_checksum, cmake/KestroveCompiler.cmake): this file
names every header the .pch was compiled from (as ninja recorded them, source and build folders
made relative) with a digest of its text. The compile options are not in it: every unit that
uses the .pch has the same options, and ccache hashes the unit's own.

Usage: pch-checksum.py <pch, relative to the build folder> <source folder> <build folder>
"""
import hashlib
import os
import subprocess
import sys


def main():
    pch, source, build = sys.argv[1:4]
    # -n: a dry run never writes or compacts the deps log the running ninja writes.
    out = subprocess.run(['ninja', '-n', '-t', 'deps', pch], cwd=build, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    if not out or '(VALID)' not in out[0]:
        sys.exit(f'pch-checksum: ninja has no dependencies recorded for {pch}: {out[:1]}')

    def portable(path):
        full = os.path.normpath(os.path.join(build, path))
        for folder, token in ((build, '<build>'), (source, '<source>')):
            if full == folder or full.startswith(folder + os.sep):
                return token + full[len(folder):]
        return full

    digest = hashlib.sha256()
    for line in sorted(l.strip() for l in out[1:] if l.strip()):
        with open(os.path.join(build, line), 'rb') as f:
            text = f.read()
        digest.update(portable(line).encode() + b'\0' + hashlib.sha256(text).digest())
    with open(os.path.join(build, pch + '.sum'), 'w') as f:
        f.write(digest.hexdigest() + '\n')


if __name__ == '__main__':
    main()
