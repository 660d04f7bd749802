#!/usr/bin/python3
"""Seeds the demo data folder with access rules the first time: named doors, a few time zones
and door groups with their names. Files already there are left as they are.
Usage: demo-access.py DATA_FOLDER"""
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


def utf16(text, units):
    b = text.encode("utf-16-le")[: units * 2]
    return b + bytes(units * 2 - len(b))


# Door names: the one-area mode keeps every door in area 1's slot (door n of area a at
# (a * 256 + n) * 44); the many-area mode reads areas 0 and 1 of the demo site.
doors = bytearray(16 * 256 * 44)
names = {(1, 1): "Front door", (1, 2): "Back door", (1, 3): "Server room", (1, 4): "Lift hall",
         (1, 5): "Loading bay", (1, 6): "Car park gate",
         (0, 1): "Front door", (0, 2): "Back door", (0, 3): "Server room", (0, 4): "Lift hall"}
for (a, d), n in names.items():
    doors[(a * 256 + d) * 44:(a * 256 + d + 1) * 44] = utf16(n, 22)
seed("Default.dor", bytes(doors))

# Time zones: 1 office hours, 2 early shift, 3 weekend guard (linked to zone 1, holidays too).
zones = bytearray(64 * 30)
def zone(n, link, level, days):
    rec = bytearray(30)
    rec[0], rec[1] = link, level
    for d, (on, off) in enumerate(days):
        struct.pack_into("<HH", rec, 2 + 4 * d, on, off)
    zones[n * 30:(n + 1) * 30] = rec
week = [(0, 0)] + [(480, 1080)] * 5 + [(0, 0)]
zone(1, 0, 0, week)
zone(2, 0, 1, [(0, 0)] + [(360, 840)] * 5 + [(360, 720)])
zone(3, 0x80 | 1, 2, [(420, 1140)] + [(0, 0)] * 5 + [(420, 1140)])
seed("Default.zon", bytes(zones))

# Door groups: 1 every demo door, 2 the front and back doors, 3 the loading bay and gate.
groups = bytearray(256 * 514)
def group(g, link, level, doors_of_area1):
    rec = bytearray(514)
    rec[0], rec[1] = link, level
    for d in doors_of_area1:
        rec[2 + 32 + d // 8] |= 1 << (d % 8)
    groups[g * 514:(g + 1) * 514] = rec
group(1, 0, 0, range(1, 7))
group(2, 0, 1, (1, 2))
group(3, 2, 1, (5, 6))
seed("Default.grp", bytes(groups))
group_names = ["Group_%03d" % i for i in range(255)]
group_names[1:4] = ["All doors", "Office entrance", "Warehouse"]
seed("Default.dgn", b"".join(utf16(n, 128) for n in group_names))
