#!/usr/bin/env python3
"""Packs the release zip: the same inputs give the same bytes.

Entries are sorted, dated at one fixed time and deflated at level 9. Names are
stored in GBK without the zip's UTF-8 flag: Explorer's compressed folders read
flagless names in the OEM code page, which is 936 (GBK) on Chinese Windows 7 to
11. Each entry also carries the Info-ZIP Unicode Path field (0x7075) with the
UTF-8 name, which 7-Zip, Info-ZIP unzip and other archivers prefer on any
locale.
"""
import argparse
import hashlib
import os
import struct
import sys
import time
import zlib

# 2026-01-01 00:00 unless SOURCE_DATE_EPOCH says otherwise.
DEFAULT_EPOCH = 1767225600


def dos_time(epoch):
    t = time.gmtime(epoch)
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return c.compress(data) + c.flush()


def pack(entries, out, epoch):
    """entries: list of (name, bytes)."""
    mtime, mdate = dos_time(epoch)
    body, central = bytearray(), bytearray()
    for name, data in sorted(entries, key=lambda e: e[0].encode('utf-8')):
        raw = name.encode('gbk')
        extra = b''
        if not name.isascii():
            utf8 = name.encode('utf-8')
            field = struct.pack('<BI', 1, zlib.crc32(raw)) + utf8
            extra = struct.pack('<HH', 0x7075, len(field)) + field
        packed = deflate(data)
        crc = zlib.crc32(data)
        fixed = struct.pack('<HHHHHIIIHH', 20, 0, 8, mtime, mdate, crc, len(packed), len(data), len(raw), len(extra))
        offset = len(body)
        body += b'PK\x03\x04' + fixed + raw + extra + packed
        central += (b'PK\x01\x02' + struct.pack('<H', 20) + fixed +
                    struct.pack('<HHHII', 0, 0, 0, 0x20, offset) + raw + extra)
    end = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(out, 'wb') as f:
        f.write(bytes(body) + bytes(central) + end)


def notepad_text(data):
    """UTF-8 with a BOM and CR LF line ends: what Notepad opens on Windows 7 too."""
    text = data.decode('utf-8').replace('\r\n', '\n').replace('\n', '\r\n')
    return b'\xef\xbb\xbf' + text.encode('utf-8')


def guide_text(markdown):
    # Plain text for Notepad: no emphasis marks or code quotes.
    return notepad_text(markdown.replace(b'**', b'').replace(b'`', b''))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument('--exe', required=True)
    p.add_argument('--guide', required=True)
    p.add_argument('--license', required=True)
    p.add_argument('--out', required=True)
    a = p.parse_args()
    epoch = int(os.environ.get('SOURCE_DATE_EPOCH', DEFAULT_EPOCH))
    read = lambda path: open(path, 'rb').read()
    pack([('Varlen.exe', read(a.exe)), ('使用说明.txt', guide_text(read(a.guide))),
          ('LICENSE', notepad_text(read(a.license)))], a.out, epoch)
    digest = hashlib.sha256(read(a.out)).hexdigest()
    with open(a.out + '.sha256', 'w', newline='\n') as f:
        f.write(f'{digest}  {os.path.basename(a.out)}\n')


if __name__ == '__main__':
    sys.exit(main())
