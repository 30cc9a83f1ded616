#!/usr/bin/env python3
"""Points the load configuration entry of a linked PE at its _load_config_used.

GNU ld 2.40 fills the TLS entry of the data directory from __tls_used but
leaves the load configuration entry empty, so the structure the program
defines would never be read. This finds the symbol in the link map, sets the
entry to its address and Size, and brings the PE checksum up to date. Running
it again on its own output changes nothing.

    set_load_config.py EXE MAP
"""
import re
import struct
import sys
from array import array

LOAD_CONFIG = 10  # index of the load configuration entry in the data directory


def pe_checksum(data, checksum_at):
    """The checksum of the optional header, as Windows' CheckSumMappedFile
    computes it: 16-bit words added with end-around carry, the field itself
    counted as zero, plus the file length."""
    body = bytearray(data)
    body[checksum_at:checksum_at + 4] = b"\0\0\0\0"
    if len(body) % 2:
        body.append(0)
    total = sum(array("H", bytes(body)))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main(exe, map_path):
    # The map names C symbols without the leading underscore of i386.
    with open(map_path, encoding="latin-1") as f:
        found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+_load_config_used\s*$", f.read(), re.M)
    if len(found) != 1:
        sys.exit("set_load_config: _load_config_used not found once in %s" % map_path)
    vma = int(found[0], 16)

    data = bytearray(open(exe, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("set_load_config: %s is no PE file" % exe)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        sys.exit("set_load_config: %s is no 32-bit PE" % exe)
    image_base = struct.unpack_from("<I", data, optional + 28)[0]
    checksum_at = optional + 64
    entry_at = optional + 96 + 8 * LOAD_CONFIG
    rva = vma - image_base

    offset = None
    for i in range(sections):
        at = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
            offset = rva - virtual_address + raw_at
    if offset is None:
        sys.exit("set_load_config: _load_config_used is in no section's file data")
    size = struct.unpack_from("<I", data, offset)[0]
    if not 64 <= size <= 0x1000:
        sys.exit("set_load_config: _load_config_used has the unlikely Size %d" % size)

    current = struct.unpack_from("<II", data, entry_at)
    if current not in ((0, 0), (rva, size)):
        sys.exit("set_load_config: the load configuration entry already points elsewhere: %r" % (current,))
    struct.pack_into("<II", data, entry_at, rva, size)
    struct.pack_into("<I", data, checksum_at, pe_checksum(data, checksum_at))
    with open(exe, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
