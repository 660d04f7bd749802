#!/usr/bin/python3
"""Stored bytes of the lift floor files, built with struct and codecs independently of the
client's writers: lift_fixtures.py OUT_FOLDER."""
import os
import struct
import sys

USERS = 20000


def record(floors):
    mask = 0
    for f in floors:
        mask |= 1 << (f - 1)
    return struct.pack("<Q", mask)


def main(out):
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(data)

    # A full table: user u has floor (u % 64) + 1 and floor 64 when u is odd.
    full = b"".join(record([u % 64 + 1] + ([64] if u % 2 else [])) for u in range(USERS))
    put("full.floor", full)
    put("full.FlSel", struct.pack("<36I", *[(i * 7) % 37 for i in range(36)]))
    # Older lengths: all floors for every user they hold.
    put("older.floor", b"\xff" * 131072)
    put("masks4.floor", struct.pack("<20000I", *[0xFFFFFFFF] * USERS))
    put("odd.floor", b"\xff" * 12345)
    put("target15000.Floor", b"\x01" * 120000)
    # A names file one line short, in the ANSI code page.
    put("names99.txt", "".join("Name %d\r\n" % i for i in range(99)).encode("cp1252"))
    # A complete names file, UTF-16 with its mark, one name longer than 31 characters.
    names = ["Lift %02d" % i for i in range(1, 37)] + ["Étage %d" % i for i in range(1, 65)]
    names[36] = "A" * 40
    put("names100.txt", ("\r\n".join(names) + "\r\n").encode("utf-16"))
    # The default names as the client must write them: UTF-16 little-endian with its mark.
    defaults = ["Lift%02d" % i for i in range(1, 37)] + ["Floor%02d" % i for i in range(1, 65)]
    put("defaults.txt", b"\xff\xfe" + "".join(n + "\r\n" for n in defaults).encode("utf-16-le"))

    # FloorAccess of users 0-2: user 0 has floors 1, 9 and 64, user 2 floor 5.
    def groups(floors):
        return ["".join("Y" if 4 * g + k + 1 in floors else "." for k in range(4)) for g in range(16)]
    users = {0: {1, 9, 64}, 1: set(), 2: {5}}
    head = "1234,5678,9012,3456,7890,1234,5678,9012,3456,7890,1234,5678,9012,3456,7890,1234"
    text = ["Num :" + head.replace(",", " ")] + ["%04d:" % u + " ".join(groups(users[u])) for u in range(3)]
    csv = ["Num ," + head] + ["%04d," % u + ",".join(groups(users[u])) for u in range(3)]
    put("access.txt", "".join(l + "\r\n" for l in text).encode("cp1252"))
    put("access.csv", "".join(l + "\r\n" for l in csv).encode("cp1252"))
    # An import with lines the reader must pass over: no address, out of the table, no floors.
    bad = ["Num", "abc:Y...", "20000:YYYY", "00007:", "  00003:..Y. Y", "0004,YYYY,YYYY", "", "0005:YYYY"]
    put("import-odd.txt", "".join(l + "\r\n" for l in bad).encode("utf-16"))

    # Point names of a 160E in the older 726-byte form (cp1252, 22-byte slots) and the
    # 1,452-byte form it becomes (UTF-16 little-endian, 44-byte slots).
    points = ["Entrée nord"] + ["Input %d" % i for i in range(1, 17)] + ["Sortie %d" % i for i in range(1, 17)]
    put("Ctl00_0002.dat", b"".join(n.encode("cp1252").ljust(22, b"\0") for n in points))
    put("Ctl00_0002.expected", b"".join(n.encode("utf-16-le").ljust(44, b"\0") for n in points))


if __name__ == "__main__":
    main(sys.argv[1])
