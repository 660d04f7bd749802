"""A File System Mode data folder with a real site's file names and sizes.

make_site.py FOLDER SEED writes every store the backup lists (some left out with --without),
plus files no backup touches. Contents are pseudo-random bytes of the seed, so two seeds give
two different generations of the same site.
"""
import os
import random
import struct
import sys

USER = 576
SIZES = {
    "Default.usr": USER * 120,            # whole user records
    "Default.usranti": 6250,              # one bit per user of 50,000
    "Default.usrSite": 3000,
    "Default.usrdep": 500 * 64,
    "Default.usrdep2": 500 * 64,
    "Default.usrDoorMap": 200008,
    "Default.grp": 30720,                 # exactly one chunk
    "Default.zon": 30721,                 # one byte more: two chunks
    "Default.hol": 732,
    "SpecialHoliday.hol": 732,
    "Default.dor": 16 * 256 * 42,
    "Default.acc": 200,
    "Default.sly": 64 * 300,
    "Default.wrk": 48 * 7,
    "Default.wrkName": 32 * 40,
    "Leave.set": 30 * 20,
    "InsuRate.dat": 4 * 60,
}
for m in range(1, 13):
    SIZES["Default.wrk%02d" % m] = 48 * 31
UNLISTED = {"Notes.txt": 100, "20240101.msg": 1000, "Default.pic": 4000}


def main():
    folder, seed = sys.argv[1], int(sys.argv[2])
    without = set(sys.argv[3].split(",")) if len(sys.argv) > 3 else set()
    rnd = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    for name, size in list(SIZES.items()) + list(UNLISTED.items()):
        if name in without:
            continue
        body = bytes(rnd.getrandbits(8) for _ in range(min(size, 4096)))
        data = (body * (size // max(len(body), 1) + 1))[:size]
        # A generation mark in the first bytes, so old and new copies always differ.
        if size >= 8:
            data = struct.pack("<II", 0xB0C0, seed) + data[8:]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
