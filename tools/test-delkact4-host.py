#!/usr/bin/env python3
"""A user without a rotator: tools/delkact4-emulator serves a fake
controller on a pseudo-terminal, and tools/nauvix-driver-host connects the
rotator plug-in to it, scans and receives the angle sentences."""
import os
import re
import signal
import subprocess
import sys
import tempfile

host, emulator, plugin = sys.argv[1:4]

emu = subprocess.Popen([emulator], stdout=subprocess.PIPE, text=True)
try:
    line = emu.stdout.readline().strip()
    name, _, value = line.partition('=')
    assert name == 'NAUVIX_UART_EXTRA' and value.startswith('delkact4-emulator=/dev/'), line
    env = dict(os.environ, NAUVIX_UART_EXTRA=value)
    with tempfile.TemporaryDirectory() as drivers:
        os.symlink(os.path.abspath(plugin), os.path.join(drivers, os.path.basename(plugin)))
        out = subprocess.run([host, '-d', drivers, 'connect', 'nauvix-delkact4', 'act://uart',
                              '-p', '/sensor-rate=10',
                              '-c', 'set_enable:delkact:1', '-c', 'scan:delkact:-30:30:10',
                              '-c', 'start', '-c', 'sync', '-w', '1', '-c', 'disconnect'],
                             capture_output=True, text=True, timeout=30, env=env)
    lines = out.stdout.splitlines()
    assert out.returncode == 0, (out.returncode, out.stdout, out.stderr)
    at = 0
    for want in ['start -> TRUE', 'log delkact message Calibration in progress',
                 'log delkact message Calibration done', 'sync -> TRUE', 'disconnect -> TRUE']:
        at = lines.index(want, at) + 1 if want in lines[at:] else None
        assert at is not None, (want, lines)
    sentences = [l for l in lines if l.startswith('sensor delkact ')]
    assert len(sentences) >= 8, lines
    for s in sentences:
        assert re.fullmatch(r'sensor delkact \$QZRA,-?\d+\.\d{3}\*[0-9A-F]{2}', s), s
finally:
    emu.send_signal(signal.SIGINT)
    assert emu.wait(timeout=5) == 0
print('ok')
