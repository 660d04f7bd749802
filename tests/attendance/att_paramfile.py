"""Writes an attendance parameter file ("*.att", 2,152 bytes) from the field table alone.

usage: att_paramfile.py OUT [SIZE]   (SIZE: keep only the first SIZE bytes)
"""
import struct
import sys

b = bytearray(2152)


def i32(off, v):
    struct.pack_into("<i", b, off, v)


def text(off, size, s):
    e = s.encode("utf-16-le") + b"\0\0"
    assert len(e) <= size
    b[off: off + len(e)] = e


for off, v in [(0, 2024), (4, 2024), (8, 5), (12, 6), (16, 10), (20, 20), (24, 13), (28, 3), (32, 1),
               (36, 2), (40, 4), (44, 3)]:
    i32(off, v)
duty = ["ON", "OFF", "BRKOUT", "BRKIN", "DAYOUT", "DAYRTN", "OVTON123", "OVTOFF"]  # slots 0..7
for k, s in enumerate(duty):
    text(48 + 24 * k, 24, s)
text(288, 60, "1234567")
text(348, 60, "<<")
text(408, 60, ">>")
for k in range(5):
    text(468 + 60 * k, 60, "user%d 餐" % (k + 1))
text(768, 500, "ATTYYYYMMDD.DAT")
text(1268, 500, "/srv/att/" + "d" * 200 + "/")
i32(1768, 1)
i32(1772, 1)
i32(1776, 1)
text(1780, 60, "'")
text(1840, 60, "HEAD_")
for k, off in enumerate(range(1900, 1940, 4)):
    i32(off, k % 2)
i32(1912, 125)
for k in range(9):
    i32(1940 + 4 * k, 10 + k)
zones = [300, 310, 320, 330, 340, 350, 360, 370, 380, 390, 400, 410]
for k, v in enumerate(zones):
    i32(1976 + 4 * k, v)
i32(2024, 321)
for k, v in enumerate([21, 1, 6, 28, 4, 5, 6, 6, 17, 0]):
    i32(2028 + 4 * k, v)
i32(2108, 1)
i32(2112, 45)
for k in range(9):
    i32(2116 + 4 * k, 20 + k)
size = int(sys.argv[2]) if len(sys.argv) > 2 else len(b)
with open(sys.argv[1], "wb") as f:
    f.write(bytes(b[:size]))
