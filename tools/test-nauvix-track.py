#!/usr/bin/env python3
"""Runs tools/nauvix-track: synth makes a track that list and show read
back; record takes two seconds from tools/delka-emulator on an ephemeral
port of 127.0.0.1 into a track whose channel 1 list and show find."""
import re
import shutil
import subprocess
import sys
import tempfile

tool, emulator, passport = sys.argv[1], sys.argv[2], sys.argv[3]


def run(*args, code=0):
    out = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    print(out.stdout)
    print(out.stderr, file=sys.stderr)
    assert out.returncode == code, (args, out.returncode)
    return out.stdout


store = tempfile.mkdtemp(prefix='nauvix-track-')
try:
    run('synth', store, 'p', '1', '--seed', '3')
    run('synth', store, 'p', '1', code=1)          # a track is made once
    assert run('list', store) == 'p\n'
    assert run('list', store, 'p') == '1\n'
    channels = run('list', store, 'p', '1')
    for name in ['ss-starboard-1', 'ss-starboard-1-noise', 'ss-starboard-1-tvg', 'ss-starboard-1-signal',
                 'echosounder-1', 'profiler-1', 'nmea-1', 'log']:
        assert re.search('^%s\\t' % re.escape(name), channels, re.M), name
    assert re.search(r'^nmea-1\t80 records', channels, re.M), channels
    shown = run('show', store, 'p', '1', 'nmea-1')
    assert "sensor = 'echosounder-nmea'" in shown, shown
    assert run('show', store, 'p', '1', 'log', '--index', '0') == 'synth\\tinfo\\tstring 0\n'
    run('show', store, 'p', '1', 'missing', code=1)

    proc = subprocess.Popen([emulator, '127.0.0.1:0', passport], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        assert line.startswith('listening on 127.0.0.1:'), line
        uri = 'eth://' + line.split(' ', 2)[2]
        out = run('record', uri, store, 'p', '2', '--time', '2')
        assert re.search(r'^recorded [1-9]\d* strings, 0 failures$', out, re.M), out
    finally:
        proc.terminate()
        proc.wait(timeout=5)
    channels = run('list', store, 'p', '2')
    assert re.search(r'^ss-starboard-1\t[1-9]\d* records', channels, re.M), channels
    shown = run('show', store, 'p', '2', 'ss-starboard-1')
    assert shown.startswith('info = ['), shown
    assert re.search(r'^0\t\d+\ttype (8|11|18)\t\d+ bytes$', shown, re.M), shown
    assert 'recording started' in run('show', store, 'p', '2', 'log', '--index', '0')
finally:
    shutil.rmtree(store)
print('ok')
