#!/usr/bin/python3
"""The benchmark's 50,000 door sets: a DoorMap file (user u in slot 49,999 - u) and the same
rows as INSERT statements with hex BLOBs for the mariadb client, in one transaction.
Usage: access_doormap.py DOORMAP_PATH SQL_PATH"""
import random
import struct
import sys

USERS = 50000
rng = random.Random(7)
sets = [rng.randbytes(4608) + struct.pack("<HH", rng.randrange(65536), rng.randrange(65536)) for _ in range(USERS)]
slots = [0xFFFFFFFF] * 100000
for u in range(USERS):
    slots[u] = USERS - 1 - u
with open(sys.argv[1], "wb") as fh:
    fh.write(struct.pack("<III", 0x26918031, 0x87922351, USERS))
    fh.write(struct.pack("<100000I", *slots))
    for slot in range(USERS):
        fh.write(sets[USERS - 1 - slot])
with open(sys.argv[2], "w") as fh:
    fh.write("START TRANSACTION;\n")
    for first in range(0, USERS, 100):
        rows = []
        for u in range(first, min(first + 100, USERS)):
            s = sets[u]
            flag, dat = struct.unpack_from("<HH", s, 4608)
            rows.append("(%d,%d,%d,%d,X'%s',X'%s')" % (u, flag, dat, flag >> 15, s[:512].hex(), s[512:4608].hex()))
        fh.write("INSERT INTO `Tbl_DoorGroupSet` (`userAddr`,`wFlag`,`wDat`,`holiday`,`DoorBits`,`Zone`) VALUES "
                 + ",".join(rows) + ";\n")
    fh.write("COMMIT;\n")
