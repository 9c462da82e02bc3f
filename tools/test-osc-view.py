#!/usr/bin/env python3
"""Runs tools/osc-view on a virtual display over a synthetic track made by
nauvix-track synth: it plays until stopped, and refuses bad arguments."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

view, track = sys.argv[1:3]

SCHEMA = """<?xml version="1.0"?>
<schema name="view">
  <scope id="s" name="Side" distance="0">
    <channel id="c" name="C" process="complex" source="ss-starboard"/>
    <channel id="t" name="T" process="tvg" source="ss-starboard"/>
  </scope>
  <scope id="f" name="Spectrum" type="spectrum">
    <channel id="sp" process="spectrum" source_id="s/c"/>
  </scope>
  <scope id="l" name="Log" type="log">
    <channel id="log" process="log"/>
  </scope>
</schema>
"""

# No accessibility bridge: its bus connection is never released.
ENV = dict(os.environ, NO_AT_BRIDGE='1', GDK_BACKEND='x11')

work = tempfile.mkdtemp(prefix='osc-view-')
try:
    schema = os.path.join(work, 'schema.xml')
    with open(schema, 'w') as f:
        f.write(SCHEMA)
    store = os.path.join(work, 'store')
    subprocess.run([track, 'synth', store, 'p', '1'], check=True, timeout=60)

    out = subprocess.run([view, schema], capture_output=True, text=True, timeout=30, env=ENV)
    assert out.returncode == 2, out
    out = subprocess.run([view, os.path.join(work, 'none.xml'), '--db', store, '--project', 'p', '--track', '1'],
                         capture_output=True, text=True, timeout=30, env=ENV)
    assert out.returncode == 1 and 'no schema file' in out.stderr, out

    # The synthetic track lasts about 2 s: 5 s play it more than once.
    p = subprocess.Popen([view, schema, '--db', store, '--project', 'p', '--track', '1'],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=dict(ENV, G_DEBUG='fatal-criticals'))
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and p.poll() is None:
        time.sleep(0.1)
    assert p.poll() is None, ('osc-view ended', p.returncode, p.communicate())
    p.send_signal(signal.SIGTERM)
    _, err = p.communicate(timeout=30)
    assert 'CRITICAL' not in err and 'WARNING' not in err, err
finally:
    shutil.rmtree(work)
print('ok')
