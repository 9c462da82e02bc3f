#!/usr/bin/env python3
"""Fails when a shared library exports a symbol outside the given prefixes.

usage: check-exports.py LIBRARY PREFIX...
"""
import subprocess
import sys


def main():
    library, prefixes = sys.argv[1], tuple(sys.argv[2:])
    listing = subprocess.run(['nm', '-D', '--defined-only', library],
                             check=True, capture_output=True, text=True).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    stray = sorted(n for n in names if not n.startswith(prefixes))
    if not names:
        print('no exported symbols in', library)
        return 1
    for name in stray:
        print('stray export:', name)
    print(len(names), 'exported,', len(stray), 'outside', ', '.join(prefixes))
    return 1 if stray else 0


if __name__ == '__main__':
    sys.exit(main())
