#!/usr/bin/env python3
"""Prints one closing line 'N passed, N failed' over the meson test logs of
the given build trees, counting each GoogleTest case on its own."""
import json
import os
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for tree in sys.argv[1:]:
    logdir = os.path.join(tree, 'meson-logs')
    junit = os.path.join(logdir, 'testlog.junit.xml')
    jsonlog = os.path.join(logdir, 'testlog.json')
    if not os.path.exists(jsonlog):
        continue
    counted_failures = 0
    if os.path.exists(junit):
        for case in ET.parse(junit).getroot().iter('testcase'):
            if case.find('failure') is not None or case.find('error') is not None:
                failed += 1
                counted_failures += 1
            elif case.find('skipped') is not None:
                skipped += 1
            else:
                passed += 1
    bad = 0
    with open(jsonlog) as log:
        for line in log:
            entry = json.loads(line)
            if entry.get('result') in ('FAIL', 'TIMEOUT', 'ERROR', 'UNEXPECTEDPASS'):
                bad += 1
    # A program that crashed may leave no case behind: count it once.
    if bad > counted_failures:
        failed += bad - counted_failures

line = f'{passed} passed, {failed} failed'
if skipped:
    line += f', {skipped} skipped'
print(line)
sys.exit(1 if failed else 0)
