#!/usr/bin/python3
"""Checks BMP files the media tests wrote, with struct and PIL, independently of our code.

  header FILE                 prints the file and info header fields as key=value lines
  pixels FILE EXPECTED.rgb    the picture's pixels (PIL, or our own reading of RLE4, which
                              this PIL does not decode) equal the expected RGB bytes
  rotate SRC OUT ANGLE FV FH  OUT is SRC rotated and mirrored by the rotation table
  resize SRC OUT W H          OUT is SRC stretched by the repeat-count rule
  halftone SRC OUT            OUT is SRC dithered into the 6x6x6 cube
Prints "ok" and exits 0 on success, else prints the first difference and exits 1.
"""
import struct
import sys


def fail(msg):
    print(msg)
    sys.exit(1)


def read(path):
    b = open(path, "rb").read()
    (magic, size, r1, r2, off) = struct.unpack_from("<2sIHHI", b, 0)
    (hs,) = struct.unpack_from("<I", b, 14)
    if hs == 12:
        (w, h, planes, bits) = struct.unpack_from("<HHHH", b, 18)
        comp = simg = used = 0
    else:
        (hs, w, h, planes, bits, comp, simg, xr, yr, used, imp) = struct.unpack_from("<IiiHHIIiiII", b, 14)
    d = dict(magic=magic, size=size, off=off, hs=hs, w=w, h=h, bits=bits, comp=comp, simg=simg,
             used=used, length=len(b))
    masks = struct.unpack_from("<III", b, 54) if comp == 3 else None
    n = used or (1 << bits if bits <= 8 else 0)
    at = 14 + hs + (12 if masks else 0)
    es = 3 if hs == 12 else 4
    table = [tuple(b[at + es * i: at + es * i + 3][::-1]) for i in range(n)]   # (R, G, B)
    d.update(masks=masks, table=table, data=b[off:])
    return d


def stored_rows(d):
    """Stored pixel values (indices, or raw byte tuples above 8 bits), rows as stored."""
    w, h, bits = d["w"], abs(d["h"]), d["bits"]
    rb = ((w * bits + 31) // 32) * 4
    rows = []
    for y in range(h):
        row = d["data"][y * rb:(y + 1) * rb]
        if bits >= 8:
            n = bits // 8
            rows.append([tuple(row[x * n:(x + 1) * n]) for x in range(w)])
        else:
            per = 8 // bits
            rows.append([(row[x // per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1) for x in range(w)])
    return rows


def rle_decode(d):
    w, h, rle4 = d["w"], d["h"], d["comp"] == 2
    px = [[0] * w for _ in range(h)]
    data, i, x, y = d["data"], 0, 0, 0
    def put(v):
        nonlocal x
        if 0 <= x < w and 0 <= y < h:
            px[y][x] = v
        x += 1
    while i + 1 < len(data) and y < h:
        c, v = data[i], data[i + 1]
        i += 2
        if c:
            for k in range(c):
                put(((v >> 4) if k % 2 == 0 else (v & 15)) if rle4 else v)
        elif v == 0:
            x, y = 0, y + 1
        elif v == 1:
            break
        elif v == 2:
            x, y, i = x + data[i], y + data[i + 1], i + 2
        else:
            nbytes = (v + 1) // 2 if rle4 else v
            for k in range(v):
                put(((data[i + k // 2] >> 4) if k % 2 == 0 else (data[i + k // 2] & 15)) if rle4 else data[i + k])
            i += nbytes + (nbytes & 1)
    return px


def cmd_header(path):
    d = read(path)
    for k in ("size", "off", "hs", "w", "h", "bits", "comp", "simg", "used", "length"):
        print("%s=%d" % (k, d[k]))
    print("magic=%s" % d["magic"].decode())
    print("masks=%s" % (",".join("%x" % m for m in d["masks"]) if d["masks"] else "none"))


def cmd_pixels(path, expected):
    exp = open(expected, "rb").read()
    d = read(path)
    if d["comp"] == 2:
        px = rle_decode(d)
        got = bytes(c for y in range(d["h"] - 1, -1, -1) for v in px[y] for c in d["table"][v])
    else:
        from PIL import Image
        got = Image.open(path).convert("RGB").tobytes()
    if got != exp:
        diff = next(i for i in range(min(len(got), len(exp))) if got[i] != exp[i]) if len(got) == len(exp) else -1
        fail("pixels differ (lengths %d/%d, first byte %d)" % (len(got), len(exp), diff))
    print("ok")


def cmd_rotate(src, out, angle, fv, fh):
    s, o = read(src), read(out)
    a = angle % 360
    W, H = s["w"], s["h"]
    NW, NH = (H, W) if a in (90, 270) else (W, H)
    if (o["w"], o["h"], o["bits"], o["comp"], o["masks"]) != (NW, NH, s["bits"], s["comp"], s["masks"]):
        fail("header %r" % ((o["w"], o["h"], o["bits"], o["comp"], o["masks"]),))
    if s["bits"] <= 8 and o["table"][:len(s["table"])] != s["table"]:
        fail("colour table changed")
    sp, op = stored_rows(s), stored_rows(o)
    for y in range(H):
        for x in range(W):
            if a == 0:
                nx, ny = (NW - 1 - x if fh else x), (NH - 1 - y if fv else y)
            elif a == 90:
                nx, ny = (NW - 1 - y if fh else y), (x if fv else NH - 1 - x)
            elif a == 180:
                nx, ny = (x if fh else NW - 1 - x), (y if fv else NH - 1 - y)
            else:
                nx, ny = (y if fh else NW - 1 - y), (NH - 1 - x if fv else x)
            if op[ny][nx] != sp[y][x]:
                fail("pixel (%d,%d) -> (%d,%d): %r != %r" % (x, y, nx, ny, op[ny][nx], sp[y][x]))
    print("ok")


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def counts(old, new):
    d, acc, out = new - old, 0, []
    for _ in range(old):
        acc += 2 * d
        q = trunc_div(acc + old if acc > 0 else acc - old, 2 * old)
        acc -= 2 * old * q
        out.append(q + 1)
    return out


def cmd_resize(src, out, w, h):
    s, o = read(src), read(out)
    if (o["w"], o["h"], o["bits"]) != (w, h, s["bits"]):
        fail("header %r" % ((o["w"], o["h"], o["bits"]),))
    sp, op = stored_rows(s), stored_rows(o)
    cx, cy = counts(s["w"], w), counts(s["h"], h)
    rows = []
    for y, row in enumerate(sp):
        line = [p for x, p in enumerate(row) for _ in range(cx[x])]
        rows.extend([line] * cy[y])
    if rows != op:
        fail("resized pixels differ")
    print("ok")


M = [[0, 38, 9, 47, 2, 40, 11, 50], [25, 12, 35, 22, 27, 15, 37, 24], [6, 44, 3, 41, 8, 47, 5, 43],
     [31, 19, 28, 15, 34, 21, 31, 18], [1, 39, 11, 49, 0, 39, 10, 48], [27, 14, 36, 23, 26, 13, 35, 23],
     [7, 46, 4, 43, 7, 45, 3, 42], [33, 20, 30, 17, 32, 19, 29, 16]]


def channel(v, mask):
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return (((v & mask) >> shift) * 255 + top // 2) // top


def cmd_halftone(src, out):
    s, o = read(src), read(out)
    if (o["w"], o["h"], o["bits"], len(o["table"])) != (s["w"], s["h"], 8, 256):
        fail("header %r" % ((o["w"], o["h"], o["bits"], len(o["table"])),))
    sp, op = stored_rows(s), stored_rows(o)
    for y, row in enumerate(sp):
        for x, p in enumerate(row):
            if s["masks"]:
                v = int.from_bytes(bytes(p), "little")
                r, g, b = (channel(v, m) for m in s["masks"])
            else:
                b, g, r = p[0], p[1], p[2]
            t = M[x % 8][y % 8]
            lv = [v // 51 + (1 if v % 51 > t else 0) for v in (r, g, b)]
            want = tuple(51 * v for v in lv)
            got = o["table"][op[y][x][0]]
            if got != want:
                fail("pixel (%d,%d): entry %d is %r, cube colour %r" % (x, y, op[y][x][0], got, want))
    print("ok")


def mean_diff(a, b):
    if len(a) != len(b):
        fail("lengths %d/%d" % (len(a), len(b)))
    return sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a))


def cmd_jpeg(path, expected, tol):
    from PIL import Image
    im = Image.open(path)
    if im.format != "JPEG":
        fail("not a JPEG: %s" % im.format)
    d = mean_diff(im.convert("RGB").tobytes(), open(expected, "rb").read())
    if d > tol:
        fail("mean difference %.2f" % d)
    print("ok")


def cmd_near(bmp_path, jpeg_path, mode, tol):
    from PIL import Image
    d = mean_diff(Image.open(bmp_path).convert(mode).tobytes(), Image.open(jpeg_path).convert(mode).tobytes())
    if d > tol:
        fail("mean difference %.2f" % d)
    print("ok")


def cmd_shaded(raw, tw, th, x0, y0, w, h, r, inner, surface, light, A, B, inten, expo, specc, diffc, amb, bg):
    import math
    data = open(raw, "rb").read()
    got = lambda x, y: tuple(data[4 * (y * tw + x): 4 * (y * tw + x) + 3][::-1])
    target = lambda x, y: ((x * 3) % 256, (y * 5) % 256, 77)
    r = max(0, min(r, min(w, h) // 2))
    inner = max(0, min(inner, r - 1)) if r > 0 else 0
    a, b = A * 3.14159 / 180, B * 3.14159 / 180
    lx, ly, lz = math.cos(b) * math.sin(a), math.sin(b) * math.sin(a), -math.cos(a)
    side = 2 * r + 1
    sq = {}
    for py in range(-r, r + 1):
        for px in range(-r, r + 1):
            d = math.hypot(px, py)
            if d > r:
                sq[(px + r, py + r)] = None
                continue
            nx, ny, nz = 0.0, 0.0, 1.0
            if d > inner:
                s = (1 - inner / d) / (r - inner)
                nx, ny = px * s, py * s
                nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
            nl = nx * lx + ny * ly + nz * lz
            dif = inten * diffc * -nl + amb if -nl > 0 else amb
            base = 2 * nz * -nl + lz
            shine = inten * specc * base ** (2 * expo - 1) if base > 0 else 0.0
            sq[(px + r, py + r)] = tuple(int(min(255, max(0, shine * ((light >> (8 * k)) & 255) + dif * ((surface >> (8 * k)) & 255))))
                                         for k in range(3))
    frm = lambda f, total: f if f < r else (f - (total - side) if f >= total - r else r)
    for fy in range(h):
        for fx in range(w):
            p = sq[(frm(fx, w), frm(fy, h))]
            tx, ty = x0 + fx, y0 + fy
            if p is None:
                p = target(tx, ty) if (bg & 0xFFFFFF) == 0xFFFFFF else (bg & 255, (bg >> 8) & 255, (bg >> 16) & 255)
            g = got(tx, ty)
            if any(abs(u - v) > 1 for u, v in zip(g, p)):
                fail("pixel (%d,%d): %r, formula %r" % (tx, ty, g, p))
    for ty in range(th):   # outside the rectangle the target is untouched
        for tx in range(tw):
            if not (x0 <= tx < x0 + w and y0 <= ty < y0 + h) and got(tx, ty) != target(tx, ty):
                fail("outside pixel (%d,%d) changed" % (tx, ty))
    print("ok")


cmd = sys.argv[1]
a = sys.argv[2:]
if cmd == "header":
    cmd_header(a[0])
elif cmd == "pixels":
    cmd_pixels(a[0], a[1])
elif cmd == "rotate":
    cmd_rotate(a[0], a[1], int(a[2]), int(a[3]), int(a[4]))
elif cmd == "resize":
    cmd_resize(a[0], a[1], int(a[2]), int(a[3]))
elif cmd == "jpeg":
    cmd_jpeg(a[0], a[1], float(a[2]))
elif cmd == "near":
    cmd_near(a[0], a[1], a[2], float(a[3]))
elif cmd == "shaded":
    cmd_shaded(a[0], *[int(v) for v in a[1:9]], *[int(v, 0) for v in a[9:11]], *[float(v) for v in a[11:14]],
               int(a[14]), *[float(v) for v in a[15:18]], int(a[18], 0))
elif cmd == "halftone":
    cmd_halftone(a[0], a[1])
else:
    fail("unknown command")
