#!/usr/bin/python3
"""Seeds the demo server folder with the two days before today (first run only): each day's
event file holds the punches of the demo's first card holders, and its daily attendance file the
same punches with the results the client computes from them with the demo's duty table (Setup >
Attendance; the client's own default while the data folder has none), so that the Daily Report
agrees with Transactions and Reflash changes nothing. Today's event list steps back to these days
with its Previous command (a double-click on an access row opens the card holder in the user
editor); the Daily Report shows late, early and overtime rows, and an absence.
Usage: demo-reports.py SERVER_FOLDER USER_COUNT [DATA_FOLDER]"""
import datetime
import os
import struct
import sys

folder, users = sys.argv[1], int(sys.argv[2])
data = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(os.path.abspath(folder)), "data")
RECORD = 48

# The punches (hour, minute) of each day: in and out, at the demo's doors (node 1 the front
# door, node 2 the back door). A user without punches is absent.
DAYS = {
    1: {0: ((8, 27, 1), (17, 15, 1)),   # late
        1: ((7, 55, 1), (16, 30, 2)),   # leaves early
        2: ((7, 50, 2), (19, 35, 2))},  # overtime
    2: {0: ((7, 58, 1), (17, 1, 1)),
        2: ((8, 5, 2), (17, 20, 2))},   # user 1 absent
}
# The records written: the first card holders only. A user past the file's end reads as a day
# with nothing, which Reflash leaves alone as the client leaves it.
HOLDERS = min(users, 3)


def weekly_duty(group):
    """(start, end, break start, break end, overtime start) by weekday (0 Sunday) and the
    flexible minutes of a duty group: the data folder's table, else the client's default."""
    path = os.path.join(data, "Default.wrk")
    try:
        table = open(path, "rb").read()
    except OSError:
        table = b""
    if len(table) >= (group + 1) * 128:
        rec = table[group * 128:(group + 1) * 128]
        days = [struct.unpack_from("<4H", rec, 8 * d) + struct.unpack_from("<H", rec, 56 + 2 * d) for d in range(7)]
        return days, struct.unpack_from("<H", rec, 70)[0]
    return [(480, 1020, 720, 810, 1080)] * 7, 15


def duty_group(user):
    try:
        with open(os.path.join(data, "Default.usr"), "rb") as fh:
            fh.seek(user * 576 + 130)
            b = fh.read(1)
            return b[0] if b else 0
    except OSError:
        return 0


def compute(first, last, weekday, group):
    """The day's record of one user as the client computes it from its punches (minutes of the
    day, 0 for none) with the weekly duty table, the default settings (overtime base 30, duty
    time 0, no overtime sections), no holiday; weekday 0 is Sunday."""
    r = bytearray(RECORD)
    struct.pack_into("<HH", r, 12, 0xFFFF, 0xFFFF)
    status = [9, 0]  # a new record: absent, not yet computed
    hours = [0.0, 0.0]
    flags = 0x80
    words = {"late": 0, "short": 0, "overtime": 0, "worked": 0}
    if group >= 49:  # a group the client computes nothing for: the punches alone, not finished
        r[24], r[25] = 9, 0x80
        struct.pack_into("<H", r, 28, first)
        struct.pack_into("<H", r, 42, last)
        return bytes(r)
    days, flexible = weekly_duty(group)
    S, E, BS, BE, O = days[weekday]
    G = flexible
    off = S == E
    W = (E - S) - (BE - BS)
    P1, P2 = first, last
    if P1 and P2 and P2 < P1:
        P1, P2 = P2, P1
    I = 0 if P1 == 0 else max(P1, S - G)
    H = 0.0
    # A new record's absence is the status of a day not yet computed: cleared.
    status = [0, 0]
    flags &= ~0x80

    def note(s):
        if status[0] == 0:
            status[0] = s
        elif status[0] != s and status[1] == 0:
            status[1] = s

    late, Eprime = 0, E
    if P1 > S + G:
        flags |= 0x01
        if not off:
            if I <= BS:
                late = I - S - G
            elif I <= BE:
                late = BS - S - G
            else:
                late = I - S - G - (BE - BS)
            words["late"] = late
            Eprime = E + G
            note(1)
    else:
        words["late"] = 0
        Eprime = E - min(S - P1, G) if S > P1 else E + min(P1 - S, G)
    Oprime = max(O, Eprime)
    overtime = words["overtime"]
    if P2:
        flags |= 0x01
        words["short"] = 0
        overtime = 0
        X = max(0, min(P2, BE) - max(I, BS)) if (P2 > BS and I < BE) else 0
        departure = min(P2, Eprime)
        worked = max(0, departure - int(H * 60) - I - X)
        if not off and worked < W - late:
            words["short"] = W - late - worked
            note(2)
        else:
            overtime = P2 - Oprime if P2 > Oprime else 0
            if off:
                overtime += worked
                worked = 0
        words["worked"] = worked
    if P2 == 0 and I == 0:
        flags |= 0x01
        status = [0 if off else 9, 0]
        hours = [0.0 if off else W / 60.0, 0.0]
    else:
        status = [12 if s == 9 else s for s in status]
    hours = [0.0 if status[i] <= 3 else hours[i] for i in range(2)]
    if overtime:
        note(3)
        overtime = (overtime // 30) * 30
    words["overtime"] = overtime
    struct.pack_into("<f", r, 0, hours[0])
    r[4] = status[1]
    struct.pack_into("<f", r, 8, hours[1])
    struct.pack_into("<hhh", r, 18, words["late"], words["short"], overtime)
    r[24], r[25] = status[0], flags
    struct.pack_into("<hH", r, 26, words["worked"], P1)
    struct.pack_into("<H", r, 42, P2)
    return bytes(r)


def event(i, user, hour, minute, node, day):
    """One access record of the day's event file (normal access at a door)."""
    r = bytearray(100)
    weekday = day.isoweekday() % 7 + 1
    struct.pack_into("<BBB7B", r, 0, 34, 11, node, i, minute, hour, weekday, day.day, day.month, day.year - 2000)
    struct.pack_into(">H", r, 11, user)
    r[92], r[96], r[98] = 1, node, 1
    return bytes(r)


def write(path, body):
    with open(path + ".tmp", "wb") as fh:
        fh.write(body)
    os.replace(path + ".tmp", path)


today = datetime.date.today()
for back, punches in DAYS.items():
    day = today - datetime.timedelta(days=back)
    name = "%04d%02d%02d" % (day.year, day.month, day.day)
    dut, msg = os.path.join(folder, name + ".dut"), os.path.join(folder, name + ".msg")
    if os.path.exists(dut) or os.path.exists(msg):
        continue
    weekday = day.isoweekday() % 7
    records = b""
    for user in range(HOLDERS):
        times = punches.get(user, ())
        first = times[0][0] * 60 + times[0][1] if times else 0
        last = times[-1][0] * 60 + times[-1][1] if len(times) > 1 else 0
        records += compute(first, last, weekday, duty_group(user))
    # The events in the order of the day, as the server logged them.
    ordered = sorted((h, m, user, node) for user, times in punches.items() for (h, m, node) in times)
    write(msg, b"".join(event(i, user, h, m, node, day) for i, (h, m, user, node) in enumerate(ordered)))
    write(dut, records)
