#!/usr/bin/env python3
"""Checks the dynamic symbol table of a shared library against its API.

usage: check-exports.py NM LIBRARY --public REGEX... [--header FILE...]

Fails (exit 1, each fault on its own line) when
- the library exports a symbol that no --public expression matches (each
  one is matched at the start of the symbol name; C++ names are matched
  in their mangled form),
- the library exports a C name matching --public that none of the --header
  files declares (an internal function that escaped), or
- a --header file declares a function matching --public that the library
  does not export (a public function that lost its export mark).
The __start_ and __stop_ section bounds that the linker adds are passed
over.
"""

import re
import subprocess
import sys


# Section bounds that the linker itself defines, for instance for the
# coverage counters of a fuzzing build: not code of the library.
LINKER_MADE = re.compile(r'^__(start|stop)_')


def exported_symbols(nm, library):
    out = subprocess.run([nm, '-D', '--defined-only', library],
                         check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            name = fields[-1].split('@')[0]
            if not LINKER_MADE.match(name):
                names.add(name)
    return names


def declared_functions(path):
    text = open(path, encoding='utf-8').read()
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'//[^\n]*', ' ', text)
    names = set(re.findall(r'\b([a-z][A-Za-z0-9_]*)\s*\(', text))
    # G_DECLARE_*_TYPE (Type, type_name, ...) declares type_name_get_type.
    names |= {m + '_get_type' for m in
              re.findall(r'\bG_DECLARE_\w+\s*\(\s*\w+\s*,\s*(\w+)\s*,', text)}
    return names


def demangled(name):
    if not name.startswith('_Z'):
        return name
    try:
        return subprocess.run(['c++filt', name], check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name


def main(argv):
    if len(argv) < 4 or argv[3] != '--public':
        print(__doc__, file=sys.stderr)
        return 2
    nm, library = argv[1], argv[2]
    public, headers = [], []
    into = public
    for arg in argv[4:]:
        if arg == '--header':
            into = headers
        else:
            into.append(arg)
    patterns = [re.compile(p) for p in public]

    def is_public(name):
        return any(p.match(name) for p in patterns)

    exports = exported_symbols(nm, library)
    if not exports:
        print('%s exports nothing' % library)
        return 1
    declared = set()
    for header in headers:
        declared |= {n for n in declared_functions(header) if is_public(n)}

    faults = []
    for name in sorted(exports):
        if not is_public(name):
            faults.append('exported but not public: %s' % demangled(name))
        elif headers and not name.startswith('_Z') and name not in declared:
            faults.append('exported but declared in no public header: %s' % name)
    for name in sorted(declared - exports):
        faults.append('declared public but not exported: %s' % name)

    for fault in faults:
        print(fault)
    print('%s: %d exported symbols, %d faults' % (library, len(exports), len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
