#!/usr/bin/python3
"""Stored bytes of floor plans and pop-up tables, written with struct from the record tables.
Usage: plan_fixtures.py KIND FOLDER"""
import os
import struct
import sys


def w(path, data):
    with open(path, "wb") as fh:
        fh.write(data)


def u16z(text, units):
    b = text.encode("utf-16-le")[:2 * units]
    return b + bytes(2 * units - len(b))


def symbol(i):
    # Every field distinct, kept ones included.
    return (struct.pack("<BBHHHII", i % 16, 10 + i, 2 + (i % 4), 0x1111 + i, 0x2222 + i, 1000 + i, 0x33333333 + i)
            + u16z("Door\\Door_A_M%d" % i, 62)
            + bytes([0x41 + i, 0x42 + i, 0x43 + i, 1])
            + bytes([10 + i, 20 + i, 30 + i, 0x44 + i])
            + struct.pack("<HHHHHHHHHHH", 3, 4 + i, 2, 100 + i, 200 + i, 110 + i, 210 + i, 120 + i, 220 + i, 1, 0)
            + b"\0\0"  # pad: 166 flags above, 168 reserved
            + struct.pack("<ff", 2.5, -1.25)
            + u16z("Label %d" % i, 42) + u16z("Second %d" % i, 42))


def header(path, count):
    return struct.pack("<HH", 0x2105, count) + u16z(path, 62)


def arc_string(s):
    b = s.encode("utf-16-le")
    n = len(s)
    prefix = b"\xff\xfe\xff" + (bytes([n]) if n < 0xFF else b"\xff" + struct.pack("<H", n))
    return prefix + b


def arc_symbol(i):
    return (arc_string("Door\\Door_B_S%d" % i) + arc_string("Arc %d" % i) + arc_string("Third")
            + bytes([2, 5 + i, 7, 8, 1, 9]) + struct.pack("<I", 40 + i) + struct.pack("<ff", 1.5, 0.5)
            + struct.pack("<HHHHHHH", 11 + i, 12, 13, 14, 15, 16, 1) + bytes([1, 2, 3, 4]) + struct.pack("<H", 0x5151))


def archive(path, n):
    out = arc_string(path) + struct.pack("<H", n)
    for i in range(n):
        if i == 0:
            out += struct.pack("<HHH", 0xFFFF, 0, 9) + b"CPopIORec"
        else:
            out += struct.pack("<H", 0x8001)
        out += arc_symbol(i)
    return out


def old_table(length, rows, size, n):
    out = struct.pack("<I", n)
    for i in range(rows):
        if i < n:
            if size == 92:
                r = struct.pack("<BBHI", 0, 20 + i, 300 + i, 1 << i) + u16z("Old%d.pic" % i, 42)
            else:
                r = struct.pack("<BBHII", 20 + i, 0, 3, 300 + i, 1 << i) + u16z("Old%d.pic" % i, (size - 12) // 2)
            out += r[:size] + bytes(size - len(r[:size]))
        else:
            out += bytes(size)
    assert len(out) == length
    return out


def view_symbol(node, kind, point, x, y, label, watch=0, scale=1.0, offset=0.0):
    return (struct.pack("<BBHHHII", 0, node, kind, 0, 0, point, 0) + u16z("Box\\Box_A_M", 62)
            + bytes([0, 0, 0, watch]) + bytes([0, 0, 200, 0])
            + struct.pack("<HHH", 0, 0, 1)
            + struct.pack("<HHHHHHH", x, y, x, y + 22, x, y, 0) + bytes(4)
            + struct.pack("<ff", scale, offset) + u16z(label, 42) + u16z("", 42))


# Picture i of the test set: 20 x 20, one colour of its own, a black (transparent) corner.
COLOURS = [(0, 160, 0), (220, 0, 0), (240, 140, 0), (0, 0, 220), (200, 0, 200), (0, 200, 200)]


def view(out):
    from PIL import Image, ImageDraw
    os.makedirs(out + "/PopGra/Box", exist_ok=True)
    for i, c in enumerate(COLOURS):
        img = Image.new("RGB", (20, 20), c)
        ImageDraw.Draw(img).rectangle([0, 0, 3, 3], fill=(0, 0, 0))
        img.save(out + "/PopGra/Box/Box_A_M%d.bmp" % i, "BMP")
    bg = Image.new("RGB", (200, 100), (250, 250, 240))
    ImageDraw.Draw(bg).rectangle([5, 5, 195, 95], outline=(80, 80, 80), width=2)
    bg.save(out + "/Floor.bmp", "BMP")
    # Two overlapping doors, then a reader I/O, an output and a counter flag.
    syms = [view_symbol(5, 2, 2, 10, 10, "Door A"), view_symbol(5, 2, 2, 15, 15, "Door B"),
            view_symbol(6, 4, 11, 60, 10, "Mailbox"), view_symbol(9, 5, 2, 110, 10, "Output"),
            view_symbol(3, 3, 12, 160, 10, "Counter", 1)]
    w(out + "/view.pic", header("Floor.bmp", len(syms)) + b"".join(syms))
    w(out + "/nopicture.pic", header("Missing.jpg", 1) + syms[0])
    # A door beside two analog values (scale and offset of their own), for printing.
    w(out + "/print.pic", header("Floor.bmp", 3) + syms[0]
      + view_symbol(5, 1, 1, 60, 40, "Tank", scale=0.5, offset=1.25)
      + view_symbol(6, 1, 2, 120, 60, "Flow", scale=2.0, offset=-0.5))


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "plans":
        w(out + "/three.pic", header("Floor1.bmp", 3) + b"".join(symbol(i) for i in range(3)))
        w(out + "/short.pic", header("Floor1.bmp", 5) + symbol(0) + symbol(1) + symbol(2)[:100])
        w(out + "/archive.pic", archive("Old.jpg", 2))
        w(out + "/foreign.pic", b"\x06\x21" + bytes(200))
    elif kind == "tables":
        w(out + "/250004.tbl", old_table(250004, 2500, 100, 3))
        w(out + "/240004.tbl", old_table(240004, 2500, 96, 3))
        w(out + "/48004.tbl", old_table(48004, 500, 96, 3))
        w(out + "/92004.tbl", old_table(92004, 1000, 92, 3))
        # The current form: a count past the table.
        rows = b"".join(struct.pack("<BBHHHII", 1, 2, 3, 4, 0, 5, 6) + u16z("Cur.pic", 62) for i in range(2500))
        w(out + "/big-count.tbl", struct.pack("<I", 9999) + rows)
        w(out + "/odd.tbl", b"x" * 1234)
    elif kind == "view":
        view(out)
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
