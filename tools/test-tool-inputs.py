#!/usr/bin/env python3
"""Bad inputs of the tools, as a new user would give them: each must be
refused with its message on standard error and its exit status.

    test-tool-inputs.py EMULATOR MONITOR PASSPORT-TOOL EP_12047.epf
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

emulator, monitor, passport_tool, good_passport = sys.argv[1:5]
scratch = tempfile.mkdtemp(prefix='tool-inputs-')
failures = []
# The messages of GLib and the C library in their untranslated form.
env = dict(os.environ, LC_ALL='C')


def scratch_file(name, data):
    path = os.path.join(scratch, name)
    with open(path, 'wb' if isinstance(data, bytes) else 'w') as f:
        f.write(data)
    return path


def check(name, command, status, message, timeout=10):
    """Runs `command`; its exit status must be `status` and one line of its
    standard error must match the regular expression `message`."""
    run = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    lines = run.stderr.splitlines()
    ok = run.returncode == status and any(re.fullmatch(message, line) for line in lines)
    print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {run.returncode}, {lines[-1] if lines else '(no message)'}")
    if not ok:
        failures.append(f'{name}: expected exit {status} and /{message}/, got {run.returncode}:\n{run.stderr}')


# -- delka-monitor: options are checked before the sonar is opened ----------
uri = 'eth://127.0.0.1:9'
range_receive = r'delka-monitor: --receive {} is out of range: give more than 0 and at most 0\.5 seconds'
range_time = r'delka-monitor: --time {} is out of range: give 0 \(until Ctrl-C\) or more seconds'
range_signal = r'delka-monitor: --signal {} is out of range: give a signal code from 1 to 65535 \(0: first preset\)'
monitor_cases = [
    ('receive 1e9', ['--receive', '1e9'], 1, range_receive.format(r'1e\+09')),
    ('receive 100', ['--receive', '100'], 1, range_receive.format('100')),
    ('receive nan', ['--receive', 'nan'], 1, range_receive.format('nan')),
    ('receive 0', ['--receive', '0'], 1, range_receive.format('0')),
    ('receive -1', ['--receive', '-1'], 1, range_receive.format('-1')),
    ('time -1', ['--time', '-1'], 1, range_time.format('-1')),
    ('time inf', ['--time', 'inf'], 1, range_time.format('inf')),
    ('time nan', ['--time', 'nan'], 1, range_time.format('nan')),
    ('signal -5', ['--signal', '-5'], 1, range_signal.format('-5')),
    ('signal 70000', ['--signal', '70000'], 1, range_signal.format('70000')),
    ('time not a number', ['--time', 'x'], 2, r'delka-monitor: Cannot parse double value .x. for --time'),
]
for name, options, status, message in monitor_cases:
    check('monitor ' + name, [monitor, *options, uri], status, message)
check('monitor without URI', [monitor], 2, r'delka-monitor: give one sonar URI \(eth://HOST:PORT\)')
check('monitor bad URI', [monitor, 'udp://127.0.0.1:9'], 1, r"delka-monitor: can't open udp://127\.0\.0\.1:9")

# -- delka-emulator: its passport and its port --------------------------------
rng = random.Random(16)
noise = bytes(rng.getrandbits(8) for _ in range(32768))
noise_word = noise[13] | noise[14] << 8
assert not (1024 <= noise_word <= 1028 or 1280 <= noise_word <= 1283)
size_message = r'delka-emulator: .*{} has {} bytes; a passport has 32768'
emulator_cases = [
    ('empty', b'', size_message.format('empty', 0)),
    ('100 bytes', bytes(100), size_message.format('100 bytes', 100)),
    ('32767 bytes', open(good_passport, 'rb').read()[:32767], size_message.format('32767 bytes', 32767)),
    ('1 MB', bytes(1 << 20), size_message.format('1 MB', 1 << 20)),
    ('random', noise, r'delka-emulator: .*random has the generation word {}; known are 1024 to 1028 and 1280 to 1283'
     .format(noise_word)),
]
for name, data, message in emulator_cases:
    check('emulator passport ' + name, [emulator, '127.0.0.1:0', scratch_file(name, data)], 1, message)
check('emulator passport missing', [emulator, '127.0.0.1:0', os.path.join(scratch, 'none.epf')], 1,
      r'delka-emulator: Failed to open file .*none\.epf.*: No such file or directory')
check('emulator too many arguments', [emulator, '127.0.0.1:0', good_passport, 'x'], 2,
      r'delka-emulator: too many arguments')

first = subprocess.Popen([emulator, '127.0.0.1:0', good_passport], stdout=subprocess.PIPE, text=True, env=env)
try:
    address = first.stdout.readline().strip().split(' ')[-1]
    check('emulator port in use', [emulator, address, good_passport], 1,
          r'delka-emulator: DelkaSonarBusDummy: Error binding to address {}: Address already in use'
          .format(re.escape(address)))
finally:
    first.terminate()
    first.wait(timeout=5)

# -- delka-passport: values and groups, with the line they stand on ----------
base = """[passport]
model = B
generation = 1024
api-version = 1;0;0
receivers = 1

[channel 1]
polarity = {polarity}
gains = {gains}
{extra}"""
gain_message = r'.*bad\.ini:9: \[channel 1\] gains: '
passport_cases = [
    ('gains nan', {'gains': 'nan;0.125;512'}, gain_message + 'first value is not a finite number'),
    ('gains step inf', {'gains': '1;inf;512'}, gain_message + 'step is not a finite number'),
    ('gains 1e308', {'gains': '1e308;1;4'},
     gain_message + r'gain 0 is 1e\+308: gains must be positive and finite as 32-bit floats'),
    ('gains from zero', {'gains': '0;0.125;512'},
     gain_message + 'gain 0 is 0: gains must be positive and finite as 32-bit floats'),
    ('gains negative', {'gains': '-10;0.125;512'},
     gain_message + 'gain 0 is -10: gains must be positive and finite as 32-bit floats'),
    ('gains flat', {'gains': '1;0;512'},
     gain_message + 'gain 1 does not rise above the one before: gains must rise strictly'),
    ('gains below float steps', {'gains': '1000;1e-9;4'},
     gain_message + 'gain 1 does not rise above the one before: gains must rise strictly'),
    ('polarity inf', {'polarity': 'inf'}, r'.*bad\.ini:8: \[channel 1\] polarity: expected a finite number'),
    ('polarity nan', {'polarity': 'nan'}, r'.*bad\.ini:8: \[channel 1\] polarity: expected a finite number'),
    ('board 9', {'extra': '\n[board 9]\ntype = 3\n'},
     r'.*bad\.ini:11: \[board 9\]: unknown group: the passport has \[passport\], \[channel 1\] to \[channel 7\]'
     r', \[board 0\] to \[board 3\] and \[sensor 0\] to \[sensor 7\]'),
    ('channel 9', {'extra': '\n[channel 9]\npolarity = 1\n'}, r'.*bad\.ini:11: \[channel 9\]: unknown group: .*'),
    ('channel 0', {'extra': '\n[channel 0]\npolarity = 1\n'}, r'.*bad\.ini:11: \[channel 0\]: unknown group: .*'),
    ('sensor 8', {'extra': '\n[sensor 8]\nkind = 200\n'}, r'.*bad\.ini:11: \[sensor 8\]: unknown group: .*'),
    ('sensor without kind', {'extra': '\n[sensor 0]\n'},
     r'.*bad\.ini:11: \[sensor 0\] kind: a sensor slot needs its kind'),
    ('sensor kind 256', {'extra': '\n[sensor 1]\nkind = 256\n'},
     r'.*bad\.ini:12: \[sensor 1\] kind: expected an integer from 1 to 255'),
]
for name, fields, message in passport_cases:
    values = {'polarity': '1.0', 'gains': '0.125;0.125;512', 'extra': ''}
    values.update(fields)
    check('passport ' + name, [passport_tool, scratch_file('bad.ini', base.format(**values))], 1, message)

# The base itself is a good description.
good = subprocess.run([passport_tool, scratch_file('good.ini', base.format(polarity='1.0', gains='0.125;0.125;512',
                                                                           extra=''))],
                      capture_output=True, text=True)
if good.returncode != 0:
    failures.append('the good description was refused: ' + good.stderr)

shutil.rmtree(scratch)
if failures:
    print('\n'.join(failures), file=sys.stderr)
    sys.exit(1)
print('ok')
