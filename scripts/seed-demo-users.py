"""Seeds the demo data folder with a few card holders and department names, once: the users
file (50,000 records of 576 bytes) and its first-level department file, when missing.

  seed-demo-users.py DATA_FOLDER
"""
import os
import struct
import sys

FMT = "<HHBBBBBBBBHH40s64sBBHIBBBBIIHBBHBB16s40s40s40s40s80s120sI16s32s"
assert struct.calcsize(FMT) == 576


def text(s, width):
    return s[: width // 2 - 1].encode("utf-16-le").ljust(width, b"\0")


def record(name="", employee="", pin=0, site=65535, card=65535, mode=0, dep=0, email="", tel="", birth=(2000, 1, 1)):
    return struct.pack(
        FMT, pin & 0xFFFF, card, 0, mode << 6, 0, 0, 12, 31, 0, 0, site, 2079, text(employee, 40), text(name, 64),
        0, 0, 0, 0, 0, dep & 0xFF, 0, (dep >> 8 & 3) << 6, 0, 0, 2020, 2, 5, birth[0], birth[1], birth[2], b"",
        b"", b"", text(tel, 40), b"", text(email, 80), b"", pin, b"", b"")


USERS = [
    dict(name="Ada Lindqvist", employee="E-0001", pin=1234, site=1, card=57920, mode=1, dep=0, email="ada@demo.example"),
    dict(name="Bram Okafor", employee="E-0002", pin=2222, site=1, card=57921, mode=2, dep=1, tel="555-0102"),
    dict(name="Chloé Marchand", employee="E-0003", pin=3333, site=1, card=57922, mode=3, dep=2, birth=(1985, 4, 12)),
    dict(name="Dana Whitcombe", employee="E-0004", pin=4444, site=2, card=100, mode=1, dep=3),
    dict(name="Emil Sørensen", employee="E-0005", pin=5555, site=2, card=101, mode=1, dep=1),
    dict(name="Farah Haddad", employee="V-0001", site=65535, card=65535, mode=0, dep=4),
]
DEPARTMENTS = ["R&D", "Sales", "Finance", "Manufacturing", "Customer Service"]


def main():
    data = sys.argv[1]
    users = os.path.join(data, "Default.usr")
    if not os.path.exists(users):
        blank = record(site=0, card=0)
        with open(users + ".seed", "wb") as f:
            for u in USERS:
                f.write(record(**u))
            f.write(blank * (50000 - len(USERS)))
        os.replace(users + ".seed", users)
    deps = users + "dep"
    if not os.path.exists(deps):
        names = DEPARTMENTS + ["Dep_%02d" % i for i in range(len(DEPARTMENTS), 500)]
        with open(deps + ".seed", "wb") as f:
            for n in names:
                f.write(text(n, 64))
        os.replace(deps + ".seed", deps)


main()
