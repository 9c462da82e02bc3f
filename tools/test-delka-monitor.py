#!/usr/bin/env python3
"""Runs tools/delka-emulator on ephemeral ports of 127.0.0.1 and
tools/delka-monitor against them (the runs side by side): the monitor must
report the sonar, start its boards and see strings of both receive channels
and a state; it marks a state that stops coming as stale and says when it
is back; it leaves within a second of Ctrl-C; a run without strings
exits 1."""
import concurrent.futures
import re
import signal
import subprocess
import sys
import time

emulator, monitor, passport = sys.argv[1], sys.argv[2], sys.argv[3]


def with_emulator(check, *extra):
    proc = subprocess.Popen([emulator, *extra, '127.0.0.1:0', passport], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        assert line.startswith('listening on 127.0.0.1:'), line
        return check(proc, 'eth://' + line.split(' ', 2)[2])
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGCONT)
            proc.terminate()
        proc.wait(timeout=5)


def timed_run(proc, uri):
    """The sonar, both boards' strings and a good state."""
    run = subprocess.run([monitor, '--time', '2', uri], capture_output=True, text=True, timeout=20)
    out = run.stdout
    assert run.returncode == 0, run.returncode
    assert re.search(r'^sonar 12047 "DK4 emulator", generation word 1024, PGL version 0x44604760, boards 0 1$',
                     out, re.M), out
    assert 'started boards 0 1' in out, out
    assert re.search(r'ch0: \d+/s, \d+ points.*ch1: \d+/s, \d+ points', out), out
    assert re.search(r'\| state: 34\.00 V, power 1, status 0011', out), out
    return out


def silent_sonar(proc, uri):
    """The sonar falls silent for a while: its state is stale, then back."""
    mon = subprocess.Popen([monitor, '--time', '6.5', uri], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)
    proc.send_signal(signal.SIGSTOP)
    time.sleep(3.5)
    proc.send_signal(signal.SIGCONT)
    out, _ = mon.communicate(timeout=30)
    assert mon.returncode == 0, mon.returncode
    assert re.search(r'\| no state for [3-5] s$', out, re.M), out
    assert re.search(r'\| state back: ', out), out
    return out


def interrupted(proc, uri):
    """Ctrl-C: the boards are stopped and the monitor is gone within a second."""
    mon = subprocess.Popen([monitor, uri], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(2.5)
    begin = time.monotonic()
    mon.send_signal(signal.SIGINT)
    out, _ = mon.communicate(timeout=10)
    took = time.monotonic() - begin
    assert mon.returncode == 0, (mon.returncode, out)
    assert took < 1.0, took
    return out + 'left %.2f s after Ctrl-C\n' % took


def no_strings(proc, uri):
    """An emulator that sends nothing: no string, exit 1."""
    run = subprocess.run([monitor, '--time', '2', uri], capture_output=True, text=True, timeout=20)
    assert run.returncode == 1, run.returncode
    assert '0 strings' in run.stdout, run.stdout
    assert 'delka-monitor: no string arrived' in run.stderr, run.stderr
    return run.stdout


runs = [(timed_run, ()), (silent_sonar, ()), (interrupted, ()), (no_strings, ('--woemit',))]
with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
    futures = [(check.__name__, pool.submit(with_emulator, check, *extra)) for check, extra in runs]
failed = False
for name, future in futures:
    try:
        print('--', name, '\n' + future.result())
    except AssertionError as fault:
        print('--', name, 'FAILED:', fault)
        failed = True
sys.exit(1 if failed else 0)
