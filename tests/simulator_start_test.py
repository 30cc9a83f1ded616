#!/usr/bin/env python3
"""A simulator started on a taken port ends with one sentence naming the port
and the way out, not a traceback; directly and through scripts/simulator."""
import os
import socket
import subprocess
import sys
import tempfile

root = sys.argv[1]
held = socket.socket()
held.bind(('127.0.0.1', 0))
held.listen()
port = held.getsockname()[1]
failures = []
with tempfile.TemporaryDirectory() as state:
    runs = {
        'fakemarket': [sys.executable, os.path.join(root, 'tools', 'fakemarket', 'fakemarket.py'), '--port', str(port)],
        'scripts/simulator': [os.path.join(root, 'scripts', 'simulator'), 'start', str(port), state],
    }
    for name, command in runs.items():
        r = subprocess.run(command, capture_output=True, text=True, timeout=60)
        said = r.stderr.strip()
        if r.returncode == 0:
            failures.append(f'{name}: started on a taken port')
        if 'Traceback' in said or len(said.splitlines()) != 1:
            failures.append(f'{name}: not one sentence: {said!r}')
        if str(port) not in said or '--port' not in said:
            failures.append(f'{name}: names neither the port nor --port: {said!r}')
        print(f'{name}: {said}')
for f in failures:
    print('FAIL:', f)
sys.exit(1 if failures else 0)
