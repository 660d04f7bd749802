#!/usr/bin/python3
"""Access-rule download frames (to node argv[1], default 3) built with struct from the frame tables, for the tables the
download tests store (the same rules written out here). Prints one JSON object:
case name -> list of frames, each the hex of the n bytes from the node byte on."""
import datetime
import json
import struct
import sys

NODE = int(sys.argv[1]) if len(sys.argv) > 1 else 3


def holiday_table():
    return [((i % 12) + 1, (i * 7) % 28 + 1) for i in range(120)]


def zone(z):
    link = {3: 0x80 | 40, 4: 40}.get(z, (z + 1) & 0x7F)
    return link, z, [(480 + z, 1080 - d) for d in range(7)]


def group(g):
    """link, level, {area: {byte: value}}"""
    return {1: (0, 5, {}), 2: (3, 0, {1: {0: 0x01}, 2: {1: 0x02}}), 3: (0, 0, {0: {0: 0x01}}),
            5: (7, 0, {1: {31: 0xFF}})}.get(g, (0, 0, {}))


def clock(node, cmd, t):
    t = t - datetime.timedelta(seconds=1)
    weekday = (t.isoweekday() % 7) + 1   # 1 = Sunday
    return struct.pack(">9B", node, cmd, t.second, t.minute, t.hour, weekday, t.day, t.month, t.year % 100)


def holidays(node):
    table = holiday_table()
    out = []
    for start in range(0, 120, 16):
        count = min(16, 120 - start)
        body = b"".join(struct.pack("BB", *table[start + i]) for i in range(count))
        f = struct.pack(">4B", node, 0x2C, start, count) + body
        assert len(f) == (count + 2) * 2
        out.append(f)
    return out


def zones(node, count):
    out = []
    for z in range(count):
        link, level, days = zone(z)
        if count == 12 and (link & 0x7F) > 12:
            link = (link & 0x80) | 12
        times = [t for day in days for t in day]
        out.append(struct.pack(">6B14H", node, 0x2A, z, 1, link, level, *times))
    return out


def groups(node, slot):
    out = [struct.pack("BB", node, 0x32)]
    for g in range(256):
        link, level, areas = group(g)
        block = bytearray(32)
        for i, v in areas.get(slot, {}).items():
            block[i] = v
        if link == 0 and level == 0 and not any(block):
            continue
        out.append(struct.pack(">6B", node, 0x2B, g, 1, link, level) + bytes(block))
    return out


cases = {
    "clock_new_year": [clock(NODE, 0x28, datetime.datetime(2027, 1, 1, 0, 0, 0))],
    "clock_pass_through": [clock(NODE, 0x23, datetime.datetime(2026, 12, 12, 16, 30, 0))],
    "holidays": holidays(NODE),
    "zones12": zones(NODE, 12),
    "zones64": zones(NODE, 64),
    "groups_area1": groups(NODE, 1),
    "groups_area0": groups(NODE, 0),
}
print(json.dumps({k: [f.hex().upper() for f in v] for k, v in cases.items()}))
