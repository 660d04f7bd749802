#!/usr/bin/python3
"""Seeds the demo data folder's download choice the first time: "Download.Map" (16 blocks of
260 bytes, node n at byte n, the area summary at 259) with the on-line controllers of the demo
site chosen, so the download dialog opens with targets ticked. An existing file is left alone.
Usage: demo-download.py DATA_FOLDER"""
import os
import struct
import sys

path = os.path.join(sys.argv[1], "Download.Map")
if not os.path.exists(path):
    chosen = {0: (1, 2, 4), 1: (1, 2)}
    data = b""
    for a in range(16):
        nodes = bytearray(256)
        for n in chosen.get(a, ()):
            nodes[n - 1] = 1
        data += struct.pack("B256sBBB", 0, bytes(nodes), 0, 0, 1 if a in chosen else 0)
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(data)
    os.replace(tmp, path)
