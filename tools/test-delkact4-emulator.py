#!/usr/bin/env python3
"""Runs tools/delkact4-emulator and talks to its pseudo-terminal: a status
request, a calibration that ends after two polls, then SIGINT."""
import os
import signal
import subprocess
import sys
import termios
import tty

proc = subprocess.Popen([sys.argv[1], '--calibration-polls', '2'],
                        stdout=subprocess.PIPE, text=True)
line = proc.stdout.readline().strip()
prefix = 'NAUVIX_UART_EXTRA=delkact4-emulator='
assert line.startswith(prefix), line
fd = os.open(line[len(prefix):], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
attrs = termios.tcgetattr(fd)
attrs[6][termios.VMIN], attrs[6][termios.VTIME] = 0, 30
termios.tcsetattr(fd, termios.TCSANOW, attrs)


def exchange(request, size):
    os.write(fd, bytes(request))
    answer = b''
    while len(answer) < size:
        chunk = os.read(fd, size - len(answer))
        assert chunk, 'time-out after %r' % answer
        answer += chunk
    assert answer[-1] == sum(answer[1:-1]) % 256, answer
    return answer


STATUS = [0xAA, 0, 0, 0, 0x40, 0, 4, 0x44]
CALIBRATE = [0xAA, 0, 0, 0, 0xC0, 0, 2, 1] + [0] * 11 + [0xC3]
assert exchange(STATUS, 25)[7] == 0      # not calibrated
exchange(CALIBRATE, 5)
assert exchange(STATUS, 25)[7] == 0
assert exchange(STATUS, 25)[7] == 1      # calibrated after two polls
proc.send_signal(signal.SIGINT)
assert proc.wait(timeout=5) == 0
print('ok')
