#!/usr/bin/env python3
"""Varlen.exe as built takes no DLL from its own folder at load time: its
import table names only KnownDLLs (and Common Controls, which its manifest
binds side by side), it has no delay-load imports, and its load configuration
tells Windows 10 1607 and later to resolve the imports' own imports from the
system folder only (DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32).
The PE is read here byte by byte, with no tool of the toolchain.

    dll_loading_check.py EXE...
"""
import re
import struct
import sys
from array import array

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
DIR_IMPORT, DIR_RESOURCE, DIR_LOAD_CONFIG, DIR_DELAY_IMPORT = 1, 2, 10, 13
RT_MANIFEST = 24

# KnownDLLs of Windows 7 that are KnownDLLs of Windows 8, 8.1, 10 and 11 too
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs). Not in the
# list though known on some versions: wininet, urlmon, iertutil, lpk and usp10
# (Windows 7 only), combase, coml2, gdiplus and shcore (8 and later).
KNOWN_DLLS = {
    "advapi32", "clbcatq", "comdlg32", "difxapi", "gdi32", "imagehlp", "imm32", "kernel32",
    "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4", "sechost",
    "setupapi", "shell32", "shlwapi", "user32", "wldap32", "ws2_32",
}


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE file")
        count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise ValueError("no 32-bit PE")
        self.image_base = struct.unpack_from("<I", data, optional + 28)[0]
        self.checksum_at = optional + 64
        directories = struct.unpack_from("<I", data, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directories)]
        self.sections = []
        for i in range(count):
            at = optional + optional_size + 40 * i
            self.sections.append(struct.unpack_from("<IIII", data, at + 8))

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_at in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                if rva - address >= raw_size:
                    raise ValueError("RVA %#x has no bytes in the file" % rva)
                return rva - address + raw_at
        raise ValueError("RVA %#x is in no section" % rva)

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        rva, _ = self.directory(DIR_IMPORT)
        names = []
        while rva:
            first, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not (first or name or thunks):
                break
            names.append(self.text(name))
            rva += 20
        return names

    def delay_imports(self):
        rva, _ = self.directory(DIR_DELAY_IMPORT)
        names = []
        while rva:
            attributes, name = struct.unpack_from("<II", self.data, self.offset(rva))
            if not name:
                break
            # Attribute bit 0 clear: the old form, with addresses instead of RVAs.
            names.append(self.text(name if attributes & 1 else name - self.image_base))
            rva += 32
        return names

    def resource(self, type_id, name_id):
        """The bytes of the first language of resource (type_id, name_id), or None."""
        root, _ = self.directory(DIR_RESOURCE)
        if not root:
            return None
        base = self.offset(root)

        def entry(directory_at, wanted):
            named, ids = struct.unpack_from("<HH", self.data, directory_at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, directory_at + 16 + 8 * i)
                if wanted is None or name == wanted:
                    return target
            return None

        at = base
        for wanted in (type_id, name_id, None):
            target = entry(at, wanted)
            if target is None:
                return None
            at = base + (target & 0x7FFFFFFF)
        data_rva, size = struct.unpack_from("<II", self.data, at)
        start = self.offset(data_rva)
        return self.data[start:start + size]

    def checksum(self):
        """CheckSumMappedFile's sum: 16-bit words with end-around carry, the
        checksum field counted as zero, plus the file length."""
        body = bytearray(self.data)
        body[self.checksum_at:self.checksum_at + 4] = bytes(4)
        if len(body) % 2:
            body.append(0)
        total = 0
        for word in array("H", bytes(body)):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return total + len(self.data)


def failures_of(data):
    pe = Pe(data)
    failures = []

    manifest = pe.resource(RT_MANIFEST, 1) or b""
    side_by_side = re.search(rb'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.', manifest)
    allowed = KNOWN_DLLS | ({"comctl32"} if side_by_side else set())
    imported = [name.lower().removesuffix(".dll") for name in pe.imports()]
    if "kernel32" not in imported:
        failures.append("the import table was not read: %r" % imported)
    for name in imported:
        if name not in allowed:
            failures.append("imports %s.dll, which is no KnownDLL: Windows looks for it beside the exe first" % name)
    for name in pe.delay_imports():
        failures.append("delay-loads %s by name: load it with LoadSystemLibrary instead" % name)

    rva, size = pe.directory(DIR_LOAD_CONFIG)
    if not rva:
        failures.append("no load configuration directory")
    else:
        at = pe.offset(rva)
        own_size = struct.unpack_from("<I", data, at)[0]
        if size not in (own_size, 64):
            failures.append("load configuration: directory size %d, structure Size %d" % (size, own_size))
        if own_size < 56:
            failures.append("load configuration Size %d ends before DependentLoadFlags" % own_size)
        else:
            flags = struct.unpack_from("<H", data, at + 54)[0]
            if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
                failures.append("DependentLoadFlags is %#x, not %#x" % (flags, LOAD_LIBRARY_SEARCH_SYSTEM32))

    stored = struct.unpack_from("<I", data, pe.checksum_at)[0]
    if stored and stored != pe.checksum():
        failures.append("the PE checksum %#x is not the file's %#x" % (stored, pe.checksum()))
    return imported, failures


def main(paths):
    failed = False
    for path in paths:
        with open(path, "rb") as f:
            imported, failures = failures_of(f.read())
        print("%s imports: %s" % (path, ", ".join(imported)))
        for failure in failures:
            print("FAIL:", failure)
        failed = failed or bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
