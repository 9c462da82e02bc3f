#!/usr/bin/env python3
"""Runs tools/osc-dump on a schema file, then over a synthetic track made by
nauvix-track synth, and reads back the parameter file it writes."""
import os
import shutil
import subprocess
import sys
import tempfile

dump, track = sys.argv[1:3]

SCHEMA = """<?xml version="1.0"?>
<schema name="test">
  <scope id="s" name="Side" distance="4">
    <channel id="c" name="C" process="complex" source="ss-starboard" max="true"/>
    <channel id="t" name="T" process="tvg" source="ss-starboard" color="red"/>
  </scope>
  <scope id="f" name="Spectrum" type="spectrum">
    <channel id="sp" process="spectrum" source_id="s/c"/>
  </scope>
</schema>
"""


def run(*args, code=0):
    out = subprocess.run([dump, *args], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, LC_ALL='C'))
    print(out.stdout[-3000:])
    print(out.stderr, file=sys.stderr)
    assert out.returncode == code, (args, out.returncode)
    return out.stdout


work = tempfile.mkdtemp(prefix='osc-dump-')
try:
    schema = os.path.join(work, 'schema.xml')
    with open(schema, 'w') as f:
        f.write(SCHEMA)
    lines = run(schema).splitlines()
    assert lines[0] == 'scope s "Side" acoustic x=point y=V velocity=1500 bipolar', lines[0]
    assert lines[1].startswith('  channel s/c/re "C-re" complex process=yes '), lines[1]
    assert lines[3] == '  channel s/t "T" tvg process=yes color=red scale=0.01 math=31', lines[3]
    assert lines[5].startswith('  channel f/sp "" spectrum process=yes'), lines[5]

    xml = run(schema, '--xml')
    assert '<channel id="c" name="C" process="complex" source="ss-starboard"' in xml, xml

    store = os.path.join(work, 'store')
    subprocess.run([track, 'synth', store, 'p', '1'], check=True, timeout=60)
    params = os.path.join(work, 'params.ini')
    out = run(schema, '--db', store, '--project', 'p', '--track', '1', '--export', params)
    readies = [l for l in out.splitlines() if l.startswith('ready ')]
    assert len(readies) >= 20, len(readies)
    first = out[out.index('ready '):].splitlines()
    assert first[1].startswith('  scope s max=1024 '), first[1]
    assert first[2].startswith('    s/c/re 1024 '), first[2]
    with open(params) as f:
        text = f.read()
    assert '[s/t/view]' in text and 'color=#FF0000' not in text, text
    assert 'distance=4' in text, text

    run(schema, '--params', params)
    run(schema, '--db', store, code=2)
    run(os.path.join(work, 'no-schema.xml'), code=1)
    run(schema, '--db', os.path.join(work, 'none'), '--project', 'p', '--track', '1', code=1)
finally:
    shutil.rmtree(work)
print('ok')
