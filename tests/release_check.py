#!/usr/bin/env python3
"""The release package: built twice in two build folders it is the same bytes,
and it holds exactly the expected entries, named for Chinese Explorer."""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dll_loading_check import failures_of as dll_loading_failures  # noqa: E402

EXPECTED = ['LICENSE', 'Varlen.exe', '使用说明.txt']


def central_entries(data):
    """(flags, raw name, extra) of every central directory entry."""
    end = data.rindex(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
    entries, p = [], offset
    for _ in range(count):
        assert data[p:p + 4] == b'PK\x01\x02'
        flags = struct.unpack('<H', data[p + 8:p + 10])[0]
        n, e, c = struct.unpack('<HHH', data[p + 28:p + 34])
        entries.append((flags, data[p + 46:p + 46 + n], data[p + 46 + n:p + 46 + n + e]))
        p += 46 + n + e + c
    return entries


def unicode_path(extra):
    p = 0
    while p + 4 <= len(extra):
        tag, size = struct.unpack('<HH', extra[p:p + 4])
        if tag == 0x7075:
            return extra[p + 9:p + 4 + size].decode('utf-8')
        p += 4 + size
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', required=True)
    ap.add_argument('--work', required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    zips = []
    for run in ('a', 'b'):
        out = os.path.join(a.work, run)
        # The second build compiles afresh where a compiler cache is at hand, so
        # the comparison sees what the compiler gives each time.
        env = dict(os.environ, CCACHE_DISABLE='1') if run == 'b' else None
        subprocess.run([os.path.join(a.root, 'scripts', 'release'), '--build-dir', os.path.join(out, 'build'),
                        '--out', out], check=True, stdout=subprocess.DEVNULL, env=env)
        names = [n for n in os.listdir(out) if n.endswith('-win32.zip')]
        assert len(names) == 1, names
        zips.append(os.path.join(out, names[0]))
    first, second = (open(z, 'rb').read() for z in zips)
    failures = []
    if first != second:
        failures.append('the two builds differ')
    digest = open(zips[0] + '.sha256').read().split()
    if digest != [hashlib.sha256(first).hexdigest(), os.path.basename(zips[0])]:
        failures.append(f'SHA-256 file does not match: {digest}')

    names = []
    for flags, raw, extra in central_entries(first):
        name = raw.decode('gbk')
        names.append(name)
        if flags & 0x800:
            failures.append(f'{name}: UTF-8 flag set')
        if not name.isascii() and unicode_path(extra) != name:
            failures.append(f'{name}: Unicode path field missing or different')
    if names != EXPECTED:
        failures.append(f'entries {names}, expected {EXPECTED}')

    z = zipfile.ZipFile(zips[0])
    if z.testzip() is not None:
        failures.append('a CRC does not match')
    infos = z.infolist()
    if len({i.date_time for i in infos}) != 1:
        failures.append('entry times differ')
    exe = z.read(infos[1])
    if exe[:2] != b'MZ' or struct.unpack('<I', exe[struct.unpack('<I', exe[60:64])[0] + 8:][:4])[0] != 0:
        failures.append('Varlen.exe is no PE file or carries a time stamp')
    if a.root.encode() in exe or a.work.encode() in exe:
        failures.append('Varlen.exe holds a build path')
    failures += ['Varlen.exe: ' + f for f in dll_loading_failures(exe)[1]]
    for info in (infos[0], infos[2]):
        text = z.read(info)
        if not text.startswith(b'\xef\xbb\xbf') or text.count(b'\n') != text.count(b'\r\n') or b'\r\n' not in text:
            failures.append(f'{info.filename}: not UTF-8 with BOM and CR LF')
    guide = z.read(infos[2]).decode('utf-8-sig')
    if '联系记录' not in guide or 'VirtualStore' not in guide:
        failures.append('the guide is not the Chinese user guide')

    print(f'{os.path.basename(zips[0])}: {len(first)} bytes')
    for i in infos:
        print(f'  {i.file_size:8d}  {i.date_time}  {i.filename if i.filename.isascii() else unicode_path(i.extra)}')
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
