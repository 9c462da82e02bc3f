#!/usr/bin/env python3
"""Runs tools/delka-emulator on an ephemeral port of 127.0.0.1 and talks to
it over UDP: version register, a passport piece, then power off (117); a
second run ends on SIGINT."""
import signal
import socket
import subprocess
import sys

emulator, passport = sys.argv[1], sys.argv[2]
image = open(passport, 'rb').read()


def start(*extra):
    proc = subprocess.Popen([emulator, *extra, '127.0.0.1:0', passport],
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    assert line.startswith('listening on 127.0.0.1:'), line
    return proc, int(line.rsplit(':', 1)[1])


def call(sock, port, datagram):
    sock.sendto(bytes(datagram), ('127.0.0.1', port))
    while True:
        answer = sock.recv(65536)
        if answer[2] == 2:
            return answer


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(('127.0.0.1', 0))
sock.settimeout(3)

proc, port = start()
assert call(sock, port, [1, 0x10, 1, 2, 4, 0, 0]) == bytes([0, 0, 2, 0x10, 1, 0, 4, 0, 0x60, 0x47, 0x60, 0x44])
piece = call(sock, port, [1, 0x10, 2, 138, 0xB4, 0x05, 0, 0, 0, 0])
assert piece == bytes([0, 0, 2, 0x10, 2, 0, 0xB4, 0x05]) + image[:1460], piece[:8]
assert call(sock, port, [1, 0x10, 3, 117]) == bytes([0, 0, 2, 0x10, 3, 0, 0, 0])
assert proc.wait(timeout=5) == 0

proc, port = start('--woemit')
assert call(sock, port, [1, 0x10, 4, 2, 4, 0, 0])[8:] == bytes([0x60, 0x47, 0x60, 0x44])
proc.send_signal(signal.SIGINT)
assert proc.wait(timeout=5) == 0
print('ok')
