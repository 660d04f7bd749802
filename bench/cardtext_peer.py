#!/usr/bin/python3
"""The card text peer of users_cardtext_bench: the same I/O as the client's export and import
of 50,000 users in the default columns (space separator), with struct and codecs.

  cardtext_peer.py users OUT            a users file of 50,000 named users with cards
  cardtext_peer.py export USERS OUT     every user as a record line
  cardtext_peer.py import USERS IN      the lines' users written back at their addresses
"""
import struct
import sys

FMT = "<HHBBBBBBBBHH40s64sBBHIBBBBIIHBBHBB16s40s40s40s40s80s120sI16s32s"
SIZE = struct.calcsize(FMT)
N = 50000


def text(b):
    return b.decode("utf-16-le").split("\0", 1)[0]


def users(out):
    data = bytearray(SIZE * N)
    for a in range(N):
        name = ("User%05d" % a).encode("utf-16-le").ljust(64, b"\0")
        emp = ("E%05d" % a).encode("utf-16-le").ljust(40, b"\0")
        struct.pack_into(FMT, data, a * SIZE, a % 10000, a % 65536, 0, 0x40, 1, 0, 12, 31, 2, 3, a // 65536 + 1,
                         2079, emp, name, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2020, 2, 5, 2000, 1, 1, b"", b"", b"",
                         b"", b"", b"", b"", a % 10000, b"", b"")
    open(out, "wb").write(data)


def export(src, out):
    data = open(src, "rb").read()
    lines = ["Serial Card #      Name                           PIN    Dep.             Group  Zone   "
             "UserID       Car #            Level  Begin      Expiry     Alias                VISA_ID              "
             "_<Address                                 >_ TEL#1               "]
    for a in range(N):
        u = struct.unpack_from(FMT, data, a * SIZE)
        pin = "%04d  " % u[0]
        dep = "Dep_%02d" % (u[19] | ((u[21] >> 6) & 3) << 8)
        lines.append(" ".join((
            "%05d " % a, "%05d:%05d" % (u[10], u[1]), text(u[13]).ljust(30), pin, dep.ljust(16),
            "%03d   " % u[4], "%02d    " % u[8], text(u[12]).ljust(12), text(u[39]).ljust(16), "%02d    " % u[9],
            "%04d%02d%02d  " % (u[24], u[25], u[26]),
            "%04d%02d%02d%s " % (u[11], u[6], u[7], "Y" if u[3] & 4 else "N"),
            text(u[32]).ljust(20), text(u[31]).ljust(20), text(u[36]).ljust(40), text(u[33]).ljust(20))))
    open(out, "wb").write(("\r\n".join(lines) + "\r\n").encode("cp1252"))


def imp(dst, src):
    data = bytearray(open(dst, "rb").read())
    for line in open(src, "rb").read().decode("cp1252").split("\r\n")[1:]:
        if len(line) < 5:
            break
        f = line.split()  # the generated users have no empty or spaced columns before the level
        a = int(f[0])
        site, card = (int(x) for x in f[1].split(":"))
        off = a * SIZE
        struct.pack_into("<HH", data, off, int(f[3]) & 0xFFFF, card)
        struct.pack_into("<H", data, off + 12, site)
        data[off + 56:off + 120] = f[2][:31].encode("utf-16-le").ljust(64, b"\0")
        data[off + 6] = int(f[5])
        data[off + 10] = int(f[6])
        data[off + 16:off + 56] = f[7][:19].encode("utf-16-le").ljust(40, b"\0")
        data[off + 11] = int(f[8])
    open(dst, "wb").write(data)


{"users": lambda: users(sys.argv[2]), "export": lambda: export(sys.argv[2], sys.argv[3]),
 "import": lambda: imp(sys.argv[2], sys.argv[3])}[sys.argv[1]]()
