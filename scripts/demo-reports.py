#!/usr/bin/python3
"""Seeds the demo server folder with yesterday's event file and the daily attendance files of
the two days before today (first run only): today's event list steps back to yesterday with
its Previous command (a double-click on an access row opens the card holder in the user
editor), and the daily report shows late, early and overtime rows.
Usage: demo-reports.py SERVER_FOLDER USER_COUNT"""
import datetime
import os
import struct
import sys

folder, users = sys.argv[1], int(sys.argv[2])
RECORD = 48


def duty(late=0, early=0, overtime=0, worked=0, on=0, off=0, kind=0, hours=0.0, flags=0x21):
    r = bytearray(RECORD)
    struct.pack_into("<f", r, 0, hours)
    struct.pack_into("<HH", r, 12, 0xFFFF, 0xFFFF)
    struct.pack_into("<hhh", r, 18, late, early, overtime)
    r[24], r[25] = kind, flags
    struct.pack_into("<hH", r, 26, worked, on)
    struct.pack_into("<H", r, 42, off)
    return bytes(r)


today = datetime.date.today()
for back, rows in ((1, {0: duty(late=12, worked=468, on=492, off=1020),
                         1: duty(early=30, worked=450, on=480, off=990),
                         2: duty(overtime=95, worked=480, on=475, off=1115)}),
                   (2, {0: duty(worked=480, on=478, off=1021),
                        1: duty(kind=9, hours=8.0, flags=0xA1)})):
    day = today - datetime.timedelta(days=back)
    path = os.path.join(folder, "%04d%02d%02d.dut" % (day.year, day.month, day.day))
    if os.path.exists(path):
        continue
    out = bytearray()
    for n in range(users):
        out += rows.get(n, duty(flags=0x21))
    with open(path + ".tmp", "wb") as fh:
        fh.write(out)
    os.replace(path + ".tmp", path)


# Yesterday's events: normal accesses of the first card holders at the demo's doors.
day = today - datetime.timedelta(days=1)
path = os.path.join(folder, "%04d%02d%02d.msg" % (day.year, day.month, day.day))
if not os.path.exists(path):
    weekday = day.isoweekday() % 7 + 1
    out = bytearray()
    for i, (user, hour, minute, node) in enumerate(((0, 8, 2, 1), (1, 8, 11, 1), (2, 8, 40, 2), (0, 12, 5, 1),
                                                    (1, 17, 31, 2), (2, 18, 2, 2))):
        r = bytearray(100)
        struct.pack_into("<BBB7B", r, 0, 34, 11, node, i, minute, hour, weekday, day.day, day.month, day.year - 2000)
        struct.pack_into(">H", r, 11, user)
        r[92], r[96], r[98] = 1, node, 1
        out += r
    with open(path + ".tmp", "wb") as fh:
        fh.write(out)
    os.replace(path + ".tmp", path)
