#!/usr/bin/env python3
"""Fails when the shared library exports a symbol that its public headers
do not mark with the library's export macro, or misses one they mark.

    check-exports.py LIBRARY MACRO HEADER..."""
import re
import subprocess
import sys

library, macro, headers = sys.argv[1], sys.argv[2], sys.argv[3:]

declared = set()
for h in headers:
    text = re.sub(r'^\s*#.*$', '', open(h).read(), flags=re.M)
    for m in re.finditer(r'\b' + macro + r'\b\s+([^;]*?)\b([a-z_][a-z0-9_]*)\s*\(', text):
        declared.add(m.group(2))

out = subprocess.run(['nm', '-D', '--defined-only', library], capture_output=True, text=True, check=True).stdout
exported = set()
for line in out.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in 'TDBRVWiu':
        exported.add(parts[2].split('@')[0])
# Symbols every shared object carries.
exported -= {'_init', '_fini', '_edata', '_end', '__bss_start'}

extra = sorted(exported - declared)
missing = sorted(declared - exported)
for s in extra:
    print('exported but not public:', s)
for s in missing:
    print('public but not exported:', s)
sys.exit(1 if extra or missing else 0)
