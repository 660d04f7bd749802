#!/usr/bin/python3
"""Writes the picture and sound fixtures of the media tests into the folder given.

Every BMP is laid out byte by byte with struct from a logical picture; beside each file a
.rgb file holds the picture's expected pixels (R, G, B, top row first), computed here from
the same logical picture, never by decoding the file. WAVE files come from the wave module
or struct, with a .pcm file of their samples.
"""
import os
import struct
import sys
import wave

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def put(name, data, rgb=None):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    if rgb is not None:
        with open(os.path.join(out, os.path.splitext(name)[0] + ".rgb"), "wb") as f:
            f.write(bytes(rgb))


def pad(row):
    return row + b"\0" * ((-len(row)) % 4)


def palette(n):
    return [((i * 37 + 11) % 256, (i * 91 + 3) % 256, (i * 53 + 7) % 256) for i in range(n)]


def pack_row(values, bits):
    if bits == 8:
        return bytes(values)
    acc, out_b, per = 0, bytearray(), 8 // bits
    for i, v in enumerate(values):
        acc = (acc << bits) | v
        if i % per == per - 1:
            out_b.append(acc)
            acc = 0
    if len(values) % per:
        acc <<= bits * (per - len(values) % per)
        out_b.append(acc)
    return bytes(out_b)


def bmp(name, w, h, bits, header=40, clr_used=0, gap=0, topdown=False, compression=0, masks=None,
        table_entries=None, cut=None, off_bits=None, size_image=None, pixels=None, bits_data=None,
        expected=None, planes=1, pal=None):
    """Writes a BMP; pixels(x, y) gives the stored value (index or raw value) of the top-down
    logical pixel (x, y); expected(x, y) its (R, G, B)."""
    entries = table_entries if table_entries is not None else (
        clr_used if clr_used else (1 << bits if bits <= 8 else 0))
    pal = pal or palette(entries)
    rows = []
    for y in range(h):
        vals = [pixels(x, y) for x in range(w)]
        if bits <= 8:
            rows.append(pad(pack_row(vals, bits)))
        elif bits == 16:
            rows.append(pad(b"".join(struct.pack("<H", v) for v in vals)))
        elif bits == 24:
            rows.append(pad(b"".join(bytes((v[2], v[1], v[0])) for v in vals)))
        else:
            rows.append(b"".join(struct.pack("<I", v) for v in vals))
    data = bits_data if bits_data is not None else b"".join(rows if topdown else rows[::-1])
    if header == 12:
        hdr = struct.pack("<IHHHH", 12, w, h, planes, bits)
        table = b"".join(bytes((b, g, r)) for r, g, b in pal)
    else:
        hdr = struct.pack("<IiiHHIIiiII", header, w, -h if topdown else h, planes, bits, compression,
                          len(data) if size_image is None else size_image, 2835, 2835, clr_used, 0)
        hdr += b"\0" * (header - 40)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    mask_bytes = struct.pack("<III", *masks) if masks else b""
    off = 14 + len(hdr) + len(mask_bytes) + len(table) + gap
    if off_bits is not None:
        off = off_bits
    body = hdr + mask_bytes + table + b"\x5a" * gap + data
    fh = struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, off)
    blob = fh + body
    if cut is not None:
        blob = blob[:cut]
    rgb = None
    if expected is not None:
        rgb = []
        for y in range(h):
            for x in range(w):
                rgb.extend(expected(x, y))
    put(name + ".bmp", blob, rgb)


def idx(n):
    return lambda x, y: (x * 3 + y * 5) % n


def idx_rgb(n, used=None):
    pal = palette(used or n)
    return lambda x, y: pal[(x * 3 + y * 5) % n]


def true_rgb(x, y):
    return ((x * 40 + 5) % 256, (y * 60 + 9) % 256, (x * y * 13 + 1) % 256)


def scale(v, m):
    return (v * 255 + m // 2) // m


# Sane pictures of every depth and header.
bmp("p1", 13, 7, 1, pixels=idx(2), expected=idx_rgb(2))
bmp("p4", 11, 5, 4, pixels=idx(16), expected=idx_rgb(16))
bmp("p4_used5", 11, 5, 4, clr_used=5, pixels=idx(5), expected=idx_rgb(5))
bmp("p8", 9, 6, 8, pixels=idx(256), expected=idx_rgb(256))
bmp("p8_used20", 9, 6, 8, clr_used=20, pixels=idx(20), expected=idx_rgb(20))
bmp("p8_gap", 9, 6, 8, gap=10, pixels=idx(256), expected=idx_rgb(256))
bmp("p8_topdown", 9, 6, 8, topdown=True, pixels=idx(256), expected=idx_rgb(256))
bmp("p16", 5, 4, 16, pixels=lambda x, y: ((x * 7) % 32) << 10 | ((y * 9) % 32) << 5 | (x + y) % 32,
    expected=lambda x, y: (scale((x * 7) % 32, 31), scale((y * 9) % 32, 31), scale((x + y) % 32, 31)))
bmp("p16_bf", 5, 4, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F),
    pixels=lambda x, y: ((x * 7) % 32) << 11 | ((y * 9) % 64) << 5 | (x + y) % 32,
    expected=lambda x, y: (scale((x * 7) % 32, 31), scale((y * 9) % 64, 63), scale((x + y) % 32, 31)))
bmp("p24", 7, 5, 24, pixels=true_rgb, expected=true_rgb)
bmp("p32", 6, 3, 32, pixels=lambda x, y: 0xAA000000 | true_rgb(x, y)[0] << 16 | true_rgb(x, y)[1] << 8 | true_rgb(x, y)[2],
    expected=true_rgb)
bmp("p32_bf", 6, 3, 32, compression=3, masks=(0xFF, 0xFF00, 0xFF0000),
    pixels=lambda x, y: true_rgb(x, y)[0] | true_rgb(x, y)[1] << 8 | true_rgb(x, y)[2] << 16, expected=true_rgb)
bmp("p8_core", 9, 6, 8, header=12, pixels=idx(256), expected=idx_rgb(256))
bmp("p24_core", 7, 5, 24, header=12, pixels=true_rgb, expected=true_rgb)
bmp("p8_64", 9, 6, 8, header=64, pixels=idx(256), expected=idx_rgb(256))
bmp("p24_64", 7, 5, 24, header=64, pixels=true_rgb, expected=true_rgb)
# A biSizeImage larger than the rows: the rows decide.
bmp("p24_bigsize", 7, 5, 24, size_image=0x7FFFFFF0, pixels=true_rgb, expected=true_rgb)

# Run-length coded: the streams written by hand with the pictures they stand for.
rle8_rows = [  # top row first, 10 wide, 4 high
    [3] * 10,
    [1, 1, 1, 1, 2, 3, 4, 5, 5, 5],
    [9, 8, 7, 6, 5, 4, 3, 2, 1, 0],
    [0, 0, 6, 6, 0, 0, 0, 0, 0, 0],
]
rle8 = bytes([10, 9, 0, 10, *rle8_rows[2], 0, 0,            # bottom row: run, EOL?  (see below)
              ])
# Stored bottom-up: row 3 (top index 3) first.
rle8 = bytes([0, 2, 2, 0, 2, 6, 0, 0]            # delta (2, 0), run of two 6, end of line
             + [0, 10, *rle8_rows[2], 0, 0]        # absolute ten, end of line
             + [4, 1, 0, 3, 2, 3, 4, 0, 3, 5, 0, 0]  # run, absolute three (padded), run, EOL
             + [10, 3, 0, 1])                      # run of ten, end of bitmap
bmp("rle8", 10, 4, 8, compression=1, bits_data=rle8, pixels=lambda x, y: 0,
    expected=lambda x, y: palette(256)[rle8_rows[y][x]])
rle4_rows = [  # top first, 7 wide, 3 high
    [1, 2, 1, 2, 1, 2, 1],
    [3, 4, 5, 6, 7, 9, 9],
    [0, 0, 0, 10, 11, 0, 0],
]
rle4 = bytes([0, 2, 3, 0, 2, 0xAB, 0, 0]           # delta (3, 0), A B, end of line
             + [0, 5, 0x34, 0x56, 0x70, 0, 2, 0x99, 0, 0]  # absolute five (3 bytes + pad), run, EOL
             + [7, 0x12, 0, 1])                      # run of seven, end of bitmap
bmp("rle4", 7, 3, 4, compression=2, bits_data=rle4, pixels=lambda x, y: 0,
    expected=lambda x, y: palette(16)[rle4_rows[y][x]])

# Refused files.
put("empty.bmp", b"")
put("notbm.bmp", b"XM" + bytes(60))
bmp("trunc_bits", 9, 6, 8, pixels=idx(256), cut=14 + 40 + 1024 + 20)
bmp("trunc_header", 9, 6, 8, pixels=idx(256), cut=30)
bmp("trunc_table", 9, 6, 8, pixels=idx(256), cut=14 + 40 + 100)
bmp("huge_width", 9, 6, 8, pixels=idx(256), bits_data=bytes(64))
with open(os.path.join(out, "huge_width.bmp"), "r+b") as f:   # width 100000
    f.seek(18); f.write(struct.pack("<i", 100000))
bmp("min_height", 9, 6, 24, pixels=true_rgb)
with open(os.path.join(out, "min_height.bmp"), "r+b") as f:   # height -2^31
    f.seek(22); f.write(struct.pack("<i", -2 ** 31))
bmp("bits7", 9, 6, 8, pixels=idx(256))
with open(os.path.join(out, "bits7.bmp"), "r+b") as f:
    f.seek(28); f.write(struct.pack("<H", 7))
bmp("used300", 9, 6, 8, clr_used=300, table_entries=256, pixels=idx(256))
bmp("used17_4bit", 11, 5, 4, clr_used=17, table_entries=16, pixels=idx(16))
bmp("off_past_end", 9, 6, 8, pixels=idx(256), off_bits=100000)
bmp("off_in_header", 9, 6, 8, pixels=idx(256), off_bits=30)
bmp("planes2", 7, 5, 24, pixels=true_rgb, planes=2)
bmp("p24_108", 7, 5, 24, header=108, pixels=true_rgb, expected=true_rgb)

# Symbol and background of the composite: black is transparent.
sym = lambda x, y: 0 if (x + y) % 3 == 0 or x == 0 else (x * 9 + y) % 255 + 1
bmp("symbol", 6, 5, 8, pixels=sym, table_entries=256,
    expected=lambda x, y: (0, 0, 0) if sym(x, y) == 0 else palette(256)[sym(x, y)])
# Symbol palette entry 0 must be black for the transparent colour.
with open(os.path.join(out, "symbol.bmp"), "r+b") as f:
    f.seek(54); f.write(bytes(4))

# Sounds.
def wav(name, channels, width, rate, frames):
    path = os.path.join(out, name)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
        w.writeframes(frames)
    with open(os.path.join(out, os.path.splitext(name)[0] + ".pcm"), "wb") as f:
        f.write(frames)

wav("pcm8.wav", 1, 1, 8000, bytes((i * 7) % 256 for i in range(800)))
wav("pcm16.wav", 2, 2, 22050, b"".join(struct.pack("<hh", i * 3, -i * 5) for i in range(441)))
wav("pcm24.wav", 1, 3, 44100, b"".join(struct.pack("<i", i * 999)[:3] for i in range(441)))
wav("pcm32.wav", 1, 4, 8000, b"".join(struct.pack("<i", i * 99999) for i in range(160)))


def riff(chunks):
    body = b"WAVE" + b"".join(cid + struct.pack("<I", len(data) if size is None else size) + data
                              + (b"\0" if len(data) % 2 else b"") for cid, data, size in chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, ch, rate, bits, extra=b""):
    align = ch * bits // 8
    return struct.pack("<HHIIHH", tag, ch, rate, rate * align, align, bits) + extra


floats = b"".join(struct.pack("<f", (i % 50) / 50.0) for i in range(400))
put("float.wav", riff([(b"fmt ", fmt(3, 1, 8000, 32, b"\0\0"), None), (b"data", floats, None)]))
with open(os.path.join(out, "float.pcm"), "wb") as f:
    f.write(floats)
odd = bytes(range(1, 201))
put("oddchunk.wav", riff([(b"fmt ", fmt(1, 1, 8000, 8), None), (b"LIST", b"abcde", None), (b"data", odd, None)]))
with open(os.path.join(out, "oddchunk.pcm"), "wb") as f:
    f.write(odd)
put("fmt12.wav", riff([(b"fmt ", fmt(1, 1, 8000, 8)[:12], None), (b"data", odd, None)]))
put("fmt14.wav", riff([(b"fmt ", fmt(1, 1, 8000, 8)[:14], None), (b"data", odd, None)]))
put("nodata.wav", riff([(b"fmt ", fmt(1, 1, 8000, 8), None), (b"LIST", b"xy", None)]))
put("adpcm.wav", riff([(b"fmt ", fmt(2, 1, 8000, 4, b"\0\0"), None), (b"data", odd, None)]))
# The data chunk claims more than the file holds: the samples end with the file.
put("shortdata.wav", riff([(b"fmt ", fmt(1, 1, 8000, 8), None), (b"data", odd, 100000)]))
with open(os.path.join(out, "shortdata.pcm"), "wb") as f:
    f.write(odd)
# A chunk whose size runs past the end before any data.
put("hugechunk.wav", riff([(b"fmt ", fmt(1, 1, 8000, 8), None), (b"JUNK", b"zz", 0xFFFFFFF0), (b"data", odd, None)]))

# Smooth pictures for the JPEG bridge, where a lossy round trip stays close.
grad = lambda x, y: ((x * 4) % 256, (y * 5) % 256, (x * 2 + y * 2) % 256)
bmp("grad24", 64, 48, 24, pixels=grad, expected=grad)
bmp("grad24_64", 64, 48, 24, header=64, pixels=grad, expected=grad)
grey_pal_bmp = lambda x, y: (x * 2 + y) % 256
greys = [(i, i, i) for i in range(256)]
bmp("grad8_64", 64, 48, 8, header=64, pixels=grey_pal_bmp, pal=greys, expected=lambda x, y: greys[(x * 2 + y) % 256])

# Preview pictures: one wider than the box, one smaller.
bmp("wide", 200, 50, 24, pixels=lambda x, y: (200, 30, 40))
bmp("small", 40, 30, 24, pixels=lambda x, y: (20, 160, 60))

# Splash bitmaps on a magenta key.
MAGENTA = (255, 0, 255)
bmp("disc", 41, 41, 24, pixels=lambda x, y: (0, 0, 200) if (x - 20) ** 2 + (y - 20) ** 2 <= 15 ** 2 else MAGENTA)
bmp("allkey", 10, 10, 24, pixels=lambda x, y: MAGENTA)
bmp("nearkey", 10, 10, 24, pixels=lambda x, y: (250, 0, 255) if 3 <= x <= 6 and 3 <= y <= 6 else MAGENTA)
# Only the top right corner is opaque: the diagonal from (0, 0) never meets it.
bmp("corner", 30, 10, 24, pixels=lambda x, y: (10, 200, 10) if x >= 27 and y <= 2 else MAGENTA)
