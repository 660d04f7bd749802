#!/usr/bin/python3
"""Seeds the demo data folder with lift floors and 160E point names the first time: lift and
floor names for the user floor dialog's default target, a floor file with a few users' floors,
and the point names of the 160E at area 0, node 2. Files already there are left as they are.
Usage: demo-lifts.py DATA_FOLDER"""
import os
import struct
import sys

data = sys.argv[1]


def seed(name, content):
    path = os.path.join(data, name)
    if os.path.exists(path):
        return
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(content)
    os.replace(tmp, path)


# Names of the direct target of via node 1: 36 lifts, then 64 floors (UTF-16 with its mark).
lifts = ["Lobby lift", "Goods lift", "Car park lift"] + ["Lift%02d" % i for i in range(4, 37)]
floors = ["B2", "B1", "Ground", "Mezzanine"] + ["Floor %d" % i for i in range(1, 61)]
seed("FloorDir001.txt", b"\xff\xfe" + "".join(n + "\r\n" for n in lifts + floors).encode("utf-16-le"))

# Floors of users 0-9 (user u: the ground floor and floor u + 5), lifts 1 and 2 in the slots.
table = bytearray(20000 * 8)
for u in range(10):
    mask = (1 << 2) | (1 << (u + 4))
    table[u * 8:(u + 1) * 8] = struct.pack("<Q", mask)
seed("Demo.floor", bytes(table))
seed("Demo.FlSel", struct.pack("<36I", 1, 2, *([0] * 34)))

# The 160E of area 0, node 2: its name and the names of its first points.
names = ["Back door I/O"] + ["Door contact", "Exit button", "Smoke sensor", "Tamper"] + [""] * 12 + \
        ["Door strike", "Siren", "Lights", "Fan"] + [""] * 12
seed("Ctl00_0002.dat", b"".join(n.encode("utf-16-le")[:42].ljust(44, b"\0") for n in names))
