#!/usr/bin/env python3
"""Runs tools/delka-emulator on an ephemeral port of 127.0.0.1 and
tools/delka-monitor against it for two seconds: the monitor must report the
sonar, start its boards and see strings of receive channel 0 and a state."""
import re
import subprocess
import sys

emulator, monitor, passport = sys.argv[1], sys.argv[2], sys.argv[3]

proc = subprocess.Popen([emulator, '127.0.0.1:0', passport], stdout=subprocess.PIPE, text=True)
try:
    line = proc.stdout.readline().strip()
    assert line.startswith('listening on 127.0.0.1:'), line
    uri = 'eth://' + line.split(' ', 2)[2]
    run = subprocess.run([monitor, '--time', '2', uri], capture_output=True, text=True, timeout=20)
    out = run.stdout
    print(out)
    print(run.stderr, file=sys.stderr)
    assert run.returncode == 0, run.returncode
    assert re.search(r'^sonar 12047 "DK4 emulator", generation word 1024, PGL version 0x44604760, boards 0 1$', out, re.M), out
    assert 'started boards 0 1' in out, out
    assert re.search(r'ch0: \d+/s, \d+ points', out), out
    assert '| state: ' in out, out
finally:
    proc.terminate()
    proc.wait(timeout=5)
print('ok')
