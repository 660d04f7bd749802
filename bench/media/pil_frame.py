#!/usr/bin/python3
"""Writes the symbol files of the frame benchmark, or composes the frame with PIL.

  write FOLDER              1,000 48x48 8-bit BMP symbols (black is transparent)
  frame FOLDER FRAMES       composes FRAMES frames of 1,000 symbols on a 1920x1080 buffer:
                            nearest resize to 64x64, paste through a non-black mask;
                            prints the mean milliseconds per frame
"""
import os
import struct
import sys
import time

from PIL import Image

N, SIZE, TARGET = 1000, 48, 64


def position(i):
    return (i % 40) * 48, (i // 40) * 43


def write(folder):
    os.makedirs(folder, exist_ok=True)
    for i in range(N):
        pal = [(0, 0, 0)] + [((k * 37 + i) % 256, (k * 91 + 3 * i) % 256, (k * 53 + 7) % 256 or 1) for k in range(1, 256)]
        rows = []
        for y in range(SIZE):
            row = bytes(0 if (x - 24) ** 2 + (y - 24) ** 2 > 22 ** 2 or (x + y + i) % 7 == 0 else 1 + (x * 5 + y * 3 + i) % 255
                        for x in range(SIZE))
            rows.append(row)
        data = b"".join(rows[::-1])
        hdr = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 8, 0, len(data), 0, 0, 256, 0)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
        off = 14 + 40 + 1024
        with open(os.path.join(folder, "sym%04d.bmp" % i), "wb") as f:
            f.write(struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off) + hdr + table + data)


def frame(folder, frames):
    symbols = []
    for i in range(N):
        im = Image.open(os.path.join(folder, "sym%04d.bmp" % i))
        im.load()
        pal = im.getpalette()
        lut = [0 if pal[3 * k:3 * k + 3] == [0, 0, 0] else 255 for k in range(256)]
        symbols.append((im, lut))
    buf = Image.new("RGB", (1920, 1080), (40, 60, 80))
    best = []
    for _ in range(frames):
        t = time.perf_counter()
        for i, (im, lut) in enumerate(symbols):
            small = im.resize((TARGET, TARGET), Image.NEAREST)
            buf.paste(small.convert("RGB"), position(i), small.point(lut, "L"))
        best.append(time.perf_counter() - t)
    print("%.3f" % (1000 * sum(best) / len(best)))


if sys.argv[1] == "write":
    write(sys.argv[2])
else:
    frame(sys.argv[2], int(sys.argv[3]))
