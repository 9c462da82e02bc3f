#!/usr/bin/env python3
"""Runs tools/varnel-osc-chain over a synthetic track made by nauvix-track
synth, then for two seconds on a track it records itself from
tools/delka-emulator on an ephemeral port of 127.0.0.1."""
import re
import shutil
import subprocess
import sys
import tempfile

chain, track, emulator, passport = sys.argv[1:5]


def run(*args, code=0, timeout=60):
    out = subprocess.run([chain, *args], capture_output=True, text=True, timeout=timeout)
    print(out.stdout[-4000:])
    print(out.stderr, file=sys.stderr)
    assert out.returncode == code, (args, out.returncode)
    return out.stdout


store = tempfile.mkdtemp(prefix='varnel-osc-chain-')
try:
    subprocess.run([track, 'synth', store, 'p', '1'], check=True, timeout=60)
    out = run(store, 'p', '1', 'complex:ss-starboard:1+max', 'spectrum:1', 'depth:1', 'log')
    steps = [l for l in out.splitlines() if not l.startswith('  ')]
    # Four record times per string: two sentences before it, the string, one after.
    assert len(steps) == 80, len(steps)
    first = steps[0].split(' | ')
    assert first[0] == '999998', first
    assert re.fullmatch(r'1 complex 1024 max=[0-9.e+-]+', first[1]), first
    assert first[2] == '2 spectrum 1024', first
    assert first[3] == '3 depth 10.00', first
    assert first[4] == '4 log +20', first
    assert '  log 0.000 synth info string 0' in out.splitlines()
    assert steps[-1].startswith('2900001 |'), steps[-1]
    assert steps[-1].endswith('3 depth 14.75 | 4 log +0'), steps[-1]
    # Times never go back.
    times = [int(l.split(' | ')[0]) for l in steps]
    assert times == sorted(times), times

    # Command-line errors.
    run(store, 'p', '1', 'spectrum:3', code=2)
    run(store, 'p', '1', 'complex:nowhere:1', code=2)

    proc = subprocess.Popen([emulator, '127.0.0.1:0', passport], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        assert line.startswith('listening on 127.0.0.1:'), line
        uri = 'eth://' + line.split(' ', 2)[2]
        out = run(store, 'p', 'live', 'amplitude:ss-starboard:1+max', '--live', uri, '--time', '2')
    finally:
        proc.terminate()
        proc.wait(timeout=5)
    steps = out.splitlines()
    assert len(steps) >= 5, len(steps)
    assert any(re.search(r'^\d+ \| 1 amplitude [1-9]\d* max=', l) for l in steps), steps[-3:]
finally:
    shutil.rmtree(store)
print('ok')
