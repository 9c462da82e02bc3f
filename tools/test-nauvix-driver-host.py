#!/usr/bin/env python3
"""Runs tools/nauvix-driver-host over a driver directory holding both
plug-ins and the test-only plug-in test-sender.drv, whose device sends
every kind of data from its own thread."""
import os
import re
import signal
import subprocess
import sys
import tempfile

host, modules = sys.argv[1], sys.argv[2:]


def run(*args, code=0):
    out = subprocess.run([host, '-d', drivers] + list(args), capture_output=True, text=True, timeout=30)
    assert out.returncode == code, (args, out.returncode, out.stdout, out.stderr)
    return out.stdout.splitlines()


def in_order(lines, expected):
    """Every expected line (or pattern) appears, in this order."""
    at = 0
    for want in expected:
        while at < len(lines) and not re.fullmatch(want, lines[at]):
            at += 1
        assert at < len(lines), (want, lines)
        at += 1


with tempfile.TemporaryDirectory() as drivers:
    for m in modules:
        os.symlink(os.path.abspath(m), os.path.join(drivers, os.path.basename(m)))

    info = run('info')
    in_order(info, ['module = nauvix-delka4', r'/info/name = Delka 4', r'/info/id = 5DA9809E',
                    'module = nauvix-delkact4', r'/info/name = Delka Actuator 4', 'module = test-sender'])
    in_order(run('discover', 'nauvix-delkact4'),
             ['name = Delka 4 actuator', 'uri = act://uart', 'found = false', '/name = Delka4 actuator',
              '/version = 5.0'])
    in_order(run('config', 'nauvix-delka4', 'eth://127.0.0.1:4444'),
             ['/tech-mode = false', '/n-buffers = 2048', '/common/reconnect-timeout = 10', '/sync/polarity = 1'])
    # The rotator's connection is shown against the emulator by
    # test-delkact4-host.py; here only its schema, listing no real port.
    os.environ['NAUVIX_UART_EXTRA'] = 'none=/nonexistent/tty'
    in_order(run('config', 'nauvix-delkact4', 'act://uart'),
             ['/dev-id = delkact', '/uart-port = 0', '/sensor-rate = 10', '/side-scan-mode = false'])
    del os.environ['NAUVIX_UART_EXTRA']
    run('discover', 'no-such-module', code=1)
    run('check', 'test-sender', 'test://', '-p', '/strings=500', code=1)
    run('check', 'test-sender', 'test://', '-p', '/nothing=1', code=1)
    assert run('check', 'test-sender', 'test://', '-p', '/strings=3') == ['check -> TRUE']
    run('connect', 'test-sender', 'test://', '-s', '/params/test/value=x', code=1)
    run('info', '-g', '/x', code=2)

    lines = run('connect', 'test-sender', 'test://', '-p', '/strings=3', '-p', '/dev-id=dev',
                '-g', '/params/dev/value', '-s', '/params/dev/value=7', '-g', '/params/dev/value',
                '-c', 'start', '-w', '1.5', '-c', 'stop', '-c', 'sync')
    print('\n'.join(lines))
    in_order(lines, [
        'log dev info constructed', 'state dev', '/state/dev/status = 3',
        '/params/dev/value = 0', r'set /params/dev/value -> TRUE', '/params/dev/value = 7',
        'start -> TRUE',
        'source-info ss-starboard 1 100', 'signal ss-starboard 1 64', 'signal ss-starboard 2 none',
        'tvg ss-starboard 1 100', r'sensor test-nmea \$QZTEST,1.00\*00', 'log dev warning sending', 'state dev',
        r'acoustic ss-starboard 1 [1-9]\d* 1000', r'acoustic ss-starboard 1 [1-9]\d* 1000',
        'stop -> TRUE', 'sync -> TRUE'])
    # Once a second: a full second of strings every 10 ms, three at a time.
    counts = [int(l.split()[3]) for l in lines if l.startswith('acoustic ')]
    assert len(counts) == 2 and counts[0] > 30, counts

    # The sonar plug-in against the emulator, as a user runs it.
    emulator = subprocess.Popen([os.environ['DELKA_EMULATOR'], '127.0.0.1:0', os.environ['DELKA_PASSPORT']],
                                stdout=subprocess.PIPE, text=True)
    try:
        listening = emulator.stdout.readline().strip()
        assert listening.startswith('listening on 127.0.0.1:'), listening
        uri = 'eth://' + listening.split(' ', 2)[2]
        lines = run('connect', 'nauvix-delka4', uri, '-p', '/tech-mode=true',
                    '-g', '/info/delka.12047/serial', '-c', 'receiver_set_time:ss-port:0.05:0',
                    '-c', 'tvg_set_constant:ss-port:0', '-c', 'start', '-w', '1', '-c', 'stop')
        print('\n'.join(lines))
        in_order(lines, ['/info/delka.12047/serial = 12047', r'receiver_set_time:ss-port:0.05:0 -> TRUE',
                         'start -> TRUE', 'log delka.12047 error Power failed',
                         'log ss-port info Receiver time set to 50ms', 'log ss-port info Generator disabled',
                         'log ss-port info TVG constant gain = 0.0dB', 'stop -> TRUE'])
    finally:
        emulator.terminate()
        emulator.wait(timeout=5)
print('ok')
