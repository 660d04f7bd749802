#!/usr/bin/python3
"""Stored bytes for the operator benchmark (bench/operator/OperatorBench.cpp), built with struct:

  operator_fixture.py users FILE COUNT NAME   the users file: 50,000 records of 576 bytes; users
                                              0 .. COUNT-2 are "Person NNNNN", user COUNT-1 is NAME
  operator_fixture.py day FILE COUNT USERS    a day file of COUNT event records of 100 bytes for
                                              the date of its name (YYYYMMDD.msg), times rising
                                              over the day, users spread over 0 .. USERS-1
"""
import datetime
import os
import struct
import sys

CODES = [11, 3, 17, 16, 20, 24, 251, 54, 10, 0]


def users(path, count, name):
    out = bytearray(576 * 50000)
    for a in range(50000):
        r = memoryview(out)[a * 576:(a + 1) * 576]
        # card code, site code; end, begin and birth dates as a new user gets them
        struct.pack_into("<H", r, 2, a & 0xFFFF)
        r[5] = 1
        r[8], r[9] = 12, 31
        struct.pack_into("<HH", r, 12, 1, 2079)
        struct.pack_into("<HBB", r, 140, 2020, 2, 5)
        struct.pack_into("<HBB", r, 144, 2000, 1, 1)
        if a < count:
            text = name if a == count - 1 else "Person %05d" % a
            b = text.encode("utf-16-le")[:62]
            r[56:56 + len(b)] = b
    with open(path, "wb") as f:
        f.write(out)


def day(path, count, nusers):
    base = os.path.basename(path)
    y, m, d = int(base[0:4]), int(base[4:6]), int(base[6:8])
    weekday = datetime.date(y, m, d).isoweekday() % 7 + 1  # 1 = Sunday
    rec = struct.Struct("<BBB7B")
    with open(path, "wb") as f:
        block = bytearray()
        for i in range(count):
            r = bytearray(100)
            s = i * 86399 // max(count, 1)
            rec.pack_into(r, 0, 34, CODES[i % 10], 1 + i % 8, s % 60, s // 60 % 60, s // 3600, weekday, d, m, y - 2000)
            struct.pack_into(">H", r, 11, (i * 7919) % nusers)
            r[17], r[18], r[19] = i % 256, (i >> 8) % 256, i % 4
            r[96], r[97], r[98] = 1 + i % 8, 100, 1
            block += r
            if len(block) >= 1 << 20:
                f.write(block)
                block = bytearray()
        f.write(block)


def main(argv):
    if argv[1] == "users":
        users(argv[2], int(argv[3]), argv[4])
    elif argv[1] == "day":
        day(argv[2], int(argv[3]), int(argv[4]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
