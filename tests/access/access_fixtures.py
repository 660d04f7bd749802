#!/usr/bin/python3
"""Stored bytes of the access rules, written with struct from the record tables: older forms to
convert and the files they must become. Usage: access_fixtures.py KIND FOLDER"""
import os
import struct
import sys


def w(path, data):
    with open(path, "wb") as fh:
        fh.write(data)


def group_record(g):
    return bytes([(g * 5) & 0xFF, (g + 1) & 0xFF]) + bytes(((g * 7 + i) & 0xFF) for i in range(512))


def groups(out):
    # 16 groups of the current form: the rest are empty.
    old = b"".join(group_record(g) for g in range(16))
    w(out + "/g8224.grp", old)
    w(out + "/e8224.grp", old + bytes(514 * 240))
    # 256 records of link, level and the 32 door bytes of one area.
    recs, exp = b"", b""
    for g in range(256):
        doors = bytes(((g + i * 3) & 0xFF) for i in range(32))
        recs += bytes([g & 0x7F, (g * 3) & 0xFF]) + doors
        exp += bytes([g & 0x7F, (g * 3) & 0xFF]) + doors * 16
    w(out + "/g8704.grp", recs)
    w(out + "/e8704.grp", exp)
    # 256 blocks of 8,194 bytes: block a holds the heads (used for group a) and slice g of area a.
    blocks = bytearray()
    for a in range(256):
        blocks += bytes([(a * 9) & 0xFF, (a + 2) & 0xFF])
        for g in range(256):
            blocks += bytes(((a * 31 + g * 17 + i) & 0xFF) for i in range(32))
    w(out + "/g2097664.grp", bytes(blocks))
    exp = bytearray()
    for g in range(256):
        exp += bytes([(g * 9) & 0xFF, (g + 2) & 0xFF])
        for a in range(16):
            exp += bytes(((a * 31 + g * 17 + i) & 0xFF) for i in range(32))
    w(out + "/e2097664.grp", bytes(exp))


def utf16_field(text, units):
    b = text.encode("utf-16-le")[: units * 2]
    return b + bytes(units * 2 - len(b))


def names(out):
    # 255 group names of 128 bytes in the ANSI code page.
    texts = ["Tür %03d é" % i for i in range(255)]
    texts[9] = "X" * 130  # fills its field: no terminator, cut to 127 characters
    old = b"".join(t.encode("cp1252")[:128].ljust(128, b"\0") for t in texts)
    w(out + "/n32640.dgn", old)
    w(out + "/e32640.dgn", b"".join(utf16_field(t.encode("cp1252")[:128].decode("cp1252")[:127], 128) for t in texts))


def door_area_ansi(seed):
    return b"".join(("Door %d-%d ü" % (seed, d)).encode("cp1252")[:22].ljust(22, b"\0") for d in range(256))


def door_area_wide(seed):
    return b"".join(utf16_field(("Door %d-%d ü" % (seed, d))[:21], 22) for d in range(256))


def doors(out):
    w(out + "/d5632.dor", door_area_ansi(1))
    w(out + "/e5632.dor", door_area_wide(1) * 16)
    w(out + "/d1441792.dor", b"".join(door_area_ansi(a) for a in range(256)))
    w(out + "/e1441792.dor", b"".join(door_area_wide(a) for a in range(16)))
    w(out + "/d2861056.dor", b"".join(door_area_wide(a) for a in range(254)))
    w(out + "/e2861056.dor", b"".join(door_area_wide(a) for a in range(16)))


HEAD = struct.pack("<II", 0x26918031, 0x87922351)
OLD_HEAD = struct.pack("<II", 0x87922361, 0x87922351)


def new_set(doors, zones, flag, dat):
    assert len(doors) == 512 and len(zones) == 4096
    return doors + zones + struct.pack("<HH", flag, dat)


def pattern_set(seed):
    return new_set(bytes(((seed * 13 + i) & 0xFF) for i in range(512)),
                   bytes(((seed + i) % 64) for i in range(4096)), 0x8000 | seed, seed * 3)


def doormap(count, slots, sets):
    table = [0xFFFFFFFF] * 100000
    for user, slot in slots.items():
        table[user] = slot
    return HEAD + struct.pack("<I", count) + struct.pack("<100000I", *table) + b"".join(sets)


def old_set(seed):
    s = bytearray(b"\x5a" * 73732)
    s[0:512] = bytes(((seed * 13 + i) & 0xFF) for i in range(512))
    s[8192:12288] = bytes(((seed + i) % 64) for i in range(4096))
    s[73728:73732] = struct.pack("<HH", 0x8000 | seed, seed * 3)
    return bytes(s)


def doormaps(out):
    # Users 7, 3, 7 saved in that order: slots 0 and 1, two sets.
    w(out + "/e737.map", doormap(2, {7: 0, 3: 1}, [pattern_set(17), pattern_set(3)]))
    # The previous form: three slots in use.
    users = {5: 0, 9: 1, 11: 2}
    table = [0xFFFFFFFF] * 100000
    for u, s in users.items():
        table[u] = s
    prev_head = OLD_HEAD + struct.pack("<I", 3) + struct.pack("<100000I", *table)
    w(out + "/prev.map", prev_head + old_set(1) + old_set(2) + old_set(3))
    w(out + "/eprev.map", doormap(3, users, [pattern_set(1), pattern_set(2), pattern_set(3)]))
    # The same with the third set cut short: two sets survive, user 11 has none.
    w(out + "/prevshort.map", prev_head + old_set(1) + old_set(2) + old_set(3)[:1000])
    w(out + "/eprevshort.map", doormap(2, {5: 0, 9: 1}, [pattern_set(1), pattern_set(2)]))
    # 20,000 headless sets of 292 bytes; user 2 and 19,999 have doors, user 4 only flags.
    small = bytearray(20000 * 292)
    def put_small(u, seed, doors=True):
        at = u * 292
        if doors:
            small[at:at + 32] = bytes(((seed * 5 + i) & 0xFF) | 1 for i in range(32))
            small[at + 32:at + 288] = bytes(((seed + i) % 64) for i in range(256))
        small[at + 288:at + 292] = struct.pack("<HH", 0x8000 | seed, seed)
    put_small(2, 2)
    put_small(4, 4, doors=False)
    put_small(19999, 9)
    w(out + "/small.map", bytes(small))
    def small_expected(seed):
        s = bytearray(4612)
        s[32:64] = bytes(((seed * 5 + i) & 0xFF) | 1 for i in range(32))
        s[768:1024] = bytes(((seed + i) % 64) for i in range(256))
        s[4608:4612] = struct.pack("<HH", 0x8000 | seed, seed)
        return bytes(s)
    w(out + "/esmall.map", doormap(2, {2: 0, 19999: 1}, [small_expected(2), small_expected(9)]))
    # 25,000 headless sets of 73,732 bytes, sparse: users 1 and 24,999 have sets.
    with open(out + "/big.map", "wb") as fh:
        fh.truncate(25000 * 73732)
        for u, seed in ((1, 4), (24999, 5)):
            fh.seek(u * 73732)
            fh.write(old_set(seed))
    w(out + "/ebig.map", doormap(2, {1: 0, 24999: 1}, [pattern_set(4), pattern_set(5)]))


def texts(out):
    # Time zones: zone 5 linked to 3 with the holiday flag, level 7, Monday 08:00-18:00.
    zones = bytearray(1920)
    z = 5 * 30
    zones[z:z + 2] = bytes([0x83, 7])
    struct.pack_into("<HH", zones, z + 2 + 4 * 1, 480, 1080)
    w(out + "/zones.zon", bytes(zones))
    lines = []
    for n in range(1, 64):
        rec = zones[n * 30:(n + 1) * 30]
        lines.append("TimeZone:%02d - Link:%02d  Level:%03d" % (n, rec[0], rec[1]))
        for d in range(7):
            on, off = struct.unpack_from("<HH", rec, 2 + 4 * d)
            lines.append("%02d:%02d - %02d:%02d" % (on // 60, on % 60, off // 60, off % 60))
    w(out + "/zones.txt", "".join(l + "\r\n" for l in lines).encode("cp1252"))
    # Door groups: group 5 with doors 0, 9 and 255 of area 2 and door 128 of area 0.
    recs = bytearray(131584)
    g = 5 * 514
    recs[g:g + 2] = bytes([4, 12])
    for a, d in ((2, 0), (2, 9), (2, 255), (0, 128)):
        recs[g + 2 + a * 32 + d // 8] |= 1 << (d % 8)
    w(out + "/groups.grp", bytes(recs))
    area_names = {0: "Head office", 1: "Warehouse", 2: "Café"}
    lines = []
    for n in range(256):
        r = recs[n * 514:(n + 1) * 514]
        lines.append("#DoorGroup,%03d,Link,%03d,Level,%03d" % (n, r[0], r[1]))
        if not any(r[2:]):
            continue
        for a in range(16):
            lines.append(";Area,%02d:%s" % (a, area_names.get(a, "")))
            for l in range(8):
                marks = "".join("Y," if r[2 + a * 32 + (d // 8)] & (1 << (d % 8)) else "x,"
                                for d in range(l * 32, l * 32 + 32))
                lines.append("%03d:%s" % (l * 32, marks))
    w(out + "/groups.txt", "".join(l + "\r\n" for l in lines).encode("cp1252"))
    # Holidays: 1 January, 28 February, 25 December, then an empty entry that ends the list.
    hol = bytearray(240)
    for i, (m, d) in enumerate(((1, 1), (2, 28), (12, 25))):
        hol[2 * i:2 * i + 2] = bytes([m, d])
    hol[8:10] = bytes([3, 3])  # after the empty entry: not written
    w(out + "/holidays.hol", bytes(hol))
    w(out + "/holidays.txt", b"01-01\r\n02-28\r\n12-25\r\n")


def shared(out):
    # A data folder two stations share: four named doors of area 1 (the one-area mode's), group 5
    # with doors 1 and 3 (link 2, level 3), group 6 with door 2; the other groups empty.
    names = bytearray(16 * 256 * 44)
    for d, text in ((1, "Front door"), (2, "Back door"), (3, "Store room"), (4, "Server room")):
        at = (256 + d) * 44
        names[at:at + 44] = utf16_field(text, 22)
    w(out + "/Default.dor", bytes(names))
    recs = bytearray(256 * 514)
    for g, link, level, doors in ((5, 2, 3, (1, 3)), (6, 0, 1, (2,))):
        struct.pack_into("<BB", recs, g * 514, link, level)
        for d in doors:
            recs[g * 514 + 2 + 32 + d // 8] |= 1 << (d % 8)
    w(out + "/Default.grp", bytes(recs))


KINDS = {"groups": groups, "names": names, "doors": doors, "doormaps": doormaps, "texts": texts, "shared": shared}

if __name__ == "__main__":
    KINDS[sys.argv[1]](sys.argv[2])
