#!/usr/bin/python3
"""Download.Map fixtures with struct: 16 blocks of 260 bytes (byte 0 reserved, bytes 1-256 the
nodes, 257-258 reserved, 259 the area summary).

  download_map.py OUT LENGTH            the stored choice (cut or padded to LENGTH bytes)
  download_map.py expected OUT INUSE    the file the dialog saves, INUSE the areas in use (a,b,..)
"""
import struct
import sys

CHOSEN = {0: (3, 22, 40, 255, 256), 1: (5,)}


def blocks(summary):
    out = b""
    for a in range(16):
        nodes = bytearray(256)
        for n in CHOSEN.get(a, ()):
            nodes[n - 1] = 1
        out += struct.pack("B256sBBB", 0, bytes(nodes), 0, 0, summary(a))
    assert len(out) == 4160
    return out


if sys.argv[1] == "expected":
    in_use = {int(a) for a in sys.argv[3].split(",") if a}
    data = blocks(lambda a: 1 if a in in_use and any(1 <= n <= 254 for n in CHOSEN.get(a, ())) else 0)
    out = sys.argv[2]
else:
    data = blocks(lambda a: 0x5A)[:int(sys.argv[2])].ljust(int(sys.argv[2]), b"\0")
    out = sys.argv[1]
with open(out, "wb") as fh:
    fh.write(data)
