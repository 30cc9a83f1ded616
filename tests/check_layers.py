#!/usr/bin/env python3
"""Fails when a source under src/ includes a file of a higher layer, or of
another folder of its own layer. Layers, lowest first; folders on one line
share a layer and stay apart."""
import pathlib
import re
import sys

LAYERS = [
    ["text"],
    ["ports"],
    ["model", "net"],
    ["context"],
    ["workers"],
    ["extract", "commands"],
    ["app"],
    ["posix", "win32"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/')


def violations(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            found.append("%s: folder %s has no layer" % (path.relative_to(src), folder))
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) == folder:
                continue
            target = m.group(1)
            if target not in RANK or RANK[target] >= RANK[folder]:
                found.append("%s:%d includes %s/ (%s)" % (
                    path.relative_to(src), number, target,
                    "a higher layer" if target in RANK and RANK[target] > RANK[folder] else
                    "its own layer" if target in RANK else "no layer"))
    return found


def main(argv):
    src = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[1] / "src")
    found = violations(src)
    for v in found:
        print(v)
    print("%d include(s) against the layers" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
