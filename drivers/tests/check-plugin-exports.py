#!/usr/bin/env python3
"""Fails unless the plug-in exports both entry points and otherwise only
functions of its own classes (names starting with PREFIX).

    check-plugin-exports.py PLUGIN PREFIX"""
import subprocess
import sys

plugin, prefix = sys.argv[1], sys.argv[2]
entry_points = {'nauvix_driver_info', 'nauvix_driver_discover'}
out = subprocess.run(['nm', '-D', '--defined-only', plugin], capture_output=True, text=True, check=True).stdout
exported = {line.split()[2].split('@')[0] for line in out.splitlines()
            if len(line.split()) == 3 and line.split()[1] in 'TDBRVWiu'}
exported -= {'_init', '_fini', '_edata', '_end', '__bss_start'}

missing = sorted(entry_points - exported)
foreign = sorted(s for s in exported - entry_points if not s.startswith(prefix))
for s in missing:
    print('entry point not exported:', s)
for s in foreign:
    print('exported but not the plug-in\'s own:', s)
sys.exit(1 if missing or foreign else 0)
