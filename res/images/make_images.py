#!/usr/bin/python3
"""Draws the program's icons, cursors and animations (run by hand after a change; the
outputs are kept next to this script and compiled into the program as Qt resources)."""
import math
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
S = 32  # icon size; drawn at 4x and scaled down for smooth edges
K = 4


def canvas():
    return Image.new("RGBA", (S * K, S * K), (0, 0, 0, 0))


def done(img):
    return img.resize((S, S), Image.LANCZOS)


def p(*xy):
    return [v * K for v in xy]


def check(d):
    d.line(p(6, 17, 13, 24, 26, 8), fill=(20, 140, 40, 255), width=5 * K, joint="curve")


def cross(d):
    d.line(p(8, 8, 24, 24), fill=(200, 30, 30, 255), width=5 * K)
    d.line(p(24, 8, 8, 24), fill=(200, 30, 30, 255), width=5 * K)


def document(d, lines=True, fill=(250, 250, 250, 255)):
    d.rectangle(p(7, 4, 25, 28), fill=fill, outline=(60, 60, 60, 255), width=K * 2)
    if lines:
        for y in (10, 15, 20):
            d.line(p(11, y, 21, y), fill=(40, 80, 170, 255), width=K * 2)


def disk(d, plus=False):
    d.rectangle(p(5, 5, 27, 27), fill=(40, 80, 170, 255), outline=(20, 40, 90, 255), width=K)
    d.rectangle(p(10, 5, 22, 13), fill=(230, 230, 230, 255))
    d.rectangle(p(9, 18, 23, 27), fill=(250, 250, 250, 255))
    if plus:
        d.line(p(24, 18, 24, 30), fill=(20, 150, 40, 255), width=3 * K)
        d.line(p(18, 24, 30, 24), fill=(20, 150, 40, 255), width=3 * K)


def calendar(d):
    d.rectangle(p(5, 7, 27, 27), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K * 2)
    d.rectangle(p(5, 7, 27, 12), fill=(200, 40, 40, 255))
    for x in (10, 16, 22):
        for y in (16, 21):
            d.rectangle(p(x - 1, y - 1, x + 1, y + 1), fill=(60, 60, 60, 255))


def key(d):
    d.ellipse(p(4, 10, 14, 20), outline=(190, 150, 20, 255), width=3 * K)
    d.line(p(14, 15, 28, 15), fill=(190, 150, 20, 255), width=3 * K)
    d.line(p(24, 15, 24, 21), fill=(190, 150, 20, 255), width=3 * K)
    d.line(p(20, 15, 20, 20), fill=(190, 150, 20, 255), width=3 * K)


def door(d, open_=False):
    d.rectangle(p(8, 4, 24, 28), fill=(150, 90, 40, 255), outline=(80, 50, 20, 255), width=K * 2)
    d.ellipse(p(19, 15, 22, 18), fill=(240, 210, 60, 255))
    if open_:
        d.polygon(p(24, 4, 30, 8, 30, 30, 24, 28), fill=(60, 60, 60, 255))


def pencil(d):
    d.line(p(7, 25, 24, 8), fill=(230, 170, 30, 255), width=6 * K)
    d.polygon(p(4, 28, 6, 21, 11, 26), fill=(60, 60, 60, 255))


def arrow_in(d):
    d.rectangle(p(4, 8, 20, 24), outline=(60, 60, 60, 255), width=K * 2)
    d.line(p(28, 16, 14, 16), fill=(30, 120, 200, 255), width=4 * K)
    d.polygon(p(10, 16, 17, 10, 17, 22), fill=(30, 120, 200, 255))


def refresh(d):
    d.arc(p(6, 6, 26, 26), start=30, end=320, fill=(30, 140, 60, 255), width=4 * K)
    d.polygon(p(22, 3, 28, 11, 19, 12), fill=(30, 140, 60, 255))


def listing(d):
    for y in (8, 15, 22):
        d.rectangle(p(5, y, 9, y + 4), fill=(40, 80, 170, 255))
        d.line(p(12, y + 2, 27, y + 2), fill=(60, 60, 60, 255), width=3 * K)


def clock(d):
    d.ellipse(p(4, 4, 28, 28), fill=(250, 250, 250, 255), outline=(40, 80, 170, 255), width=3 * K)
    d.line(p(16, 16, 16, 8), fill=(40, 40, 40, 255), width=2 * K)
    d.line(p(16, 16, 22, 19), fill=(40, 40, 40, 255), width=2 * K)


def card(d):
    d.rounded_rectangle(p(3, 8, 29, 25), radius=3 * K, fill=(60, 130, 200, 255), outline=(30, 60, 110, 255), width=K)
    d.ellipse(p(6, 12, 13, 19), fill=(250, 230, 200, 255))
    for y in (13, 18):
        d.line(p(16, y, 26, y), fill=(250, 250, 250, 255), width=2 * K)


def shield(d, ok=True):
    c = (30, 140, 60, 255) if ok else (200, 110, 20, 255)
    d.polygon(p(16, 3, 27, 8, 25, 20, 16, 29, 7, 20, 5, 8), fill=c, outline=(40, 40, 40, 255))
    if ok:
        d.line(p(11, 16, 15, 20, 22, 11), fill=(255, 255, 255, 255), width=3 * K)
    else:
        d.line(p(11, 11, 21, 21), fill=(255, 255, 255, 255), width=3 * K)
        d.line(p(21, 11, 11, 21), fill=(255, 255, 255, 255), width=3 * K)


def folder(d):
    d.polygon(p(3, 9, 12, 9, 14, 12, 29, 12, 29, 27, 3, 27), fill=(235, 190, 60, 255), outline=(140, 100, 20, 255))
    d.line(p(3, 15, 29, 15), fill=(140, 100, 20, 255), width=K)


def copy(d):
    d.rectangle(p(4, 3, 19, 21), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K * 2)
    d.rectangle(p(12, 10, 27, 29), fill=(250, 250, 250, 255), outline=(40, 80, 170, 255), width=K * 2)


def paste(d):
    d.rectangle(p(5, 6, 23, 29), fill=(190, 140, 70, 255), outline=(100, 70, 30, 255), width=K)
    d.rectangle(p(10, 3, 18, 8), fill=(120, 120, 120, 255))
    d.rectangle(p(13, 12, 28, 29), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K * 2)


def camera(d):
    d.rounded_rectangle(p(3, 10, 29, 27), radius=2 * K, fill=(70, 70, 80, 255))
    d.rectangle(p(10, 6, 18, 10), fill=(70, 70, 80, 255))
    d.ellipse(p(11, 13, 21, 23), fill=(150, 200, 250, 255), outline=(250, 250, 250, 255), width=K)


def app(d):
    d.rounded_rectangle(p(3, 3, 29, 29), radius=5 * K, fill=(30, 90, 160, 255))
    door(d)


def person(d):
    d.ellipse(p(11, 4, 21, 14), fill=(60, 110, 180, 255))
    d.pieslice(p(5, 15, 27, 39), start=180, end=360, fill=(60, 110, 180, 255))


def printer(d):
    d.rectangle(p(9, 4, 23, 12), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K)
    d.rounded_rectangle(p(3, 11, 29, 23), radius=2 * K, fill=(110, 110, 120, 255))
    d.rectangle(p(9, 19, 23, 28), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K)


def search(d):
    d.ellipse(p(4, 4, 20, 20), fill=(210, 230, 250, 255), outline=(50, 50, 60, 255), width=3 * K)
    d.line(p(18, 18, 28, 28), fill=(50, 50, 60, 255), width=4 * K)


# Icon resource ids and what they show.
ICONS = {
    1032: check, 1050: cross, 1036: document, 1048: calendar, 1055: key, 1056: key, 1057: person,
    1060: check, 1061: lambda d: door(d, True), 1065: disk, 1066: lambda d: disk(d, True),
    1067: pencil, 1068: arrow_in, 1069: refresh, 1070: listing, 1071: clock, 1072: card,
    1073: person, 1074: door, 1075: printer, 1683: lambda d: shield(d, False), 1684: shield,
    1687: folder, 1701: copy, 1702: paste, 1704: folder, 1706: camera, 1722: app, 1726: search,
}


def cursors():
    # 23460: a pointing hand for links; 23461: the same hand struck through (disabled link).
    for cid, struck in ((23460, False), (23461, True)):
        img = Image.new("RGBA", (32 * K, 32 * K), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        hand = p(8, 1, 12, 1, 12, 10, 20, 11, 22, 13, 22, 24, 18, 29, 10, 29, 4, 19, 6, 16, 8, 18)
        d.polygon(hand, fill=(255, 255, 255, 255), outline=(0, 0, 0, 255))
        d.line(hand + hand[:2], fill=(0, 0, 0, 255), width=K)
        if struck:
            d.line(p(2, 28, 28, 2), fill=(200, 30, 30, 255), width=3 * K)
        img.resize((32, 32), Image.LANCZOS).save(os.path.join(HERE, "cursors", f"{cid}.png"))


def animation(path, size, frames, draw):
    imgs = []
    for i in range(frames):
        img = Image.new("RGBA", (size[0] * K, size[1] * K), (0, 0, 0, 0))
        draw(ImageDraw.Draw(img), i, frames)
        imgs.append(img.resize(size, Image.LANCZOS))
    imgs[0].save(path, save_all=True, append_images=imgs[1:], duration=100, loop=0, disposal=2,
                 transparency=0)


def search_frame(d, i, n):
    # A magnifier circling over a document: the wait animation of the connection dialog.
    d.rectangle(p(14, 4, 34, 30), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K)
    for y in (10, 15, 20, 25):
        d.line(p(18, y, 30, y), fill=(40, 80, 170, 255), width=K)
    a = 2 * math.pi * i / n
    cx, cy = 24 + 8 * math.cos(a), 17 + 7 * math.sin(a)
    d.ellipse(p(cx - 7, cy - 7, cx + 7, cy + 7), outline=(40, 40, 50, 255), width=3 * K)
    d.line(p(cx + 5, cy + 5, cx + 12, cy + 12), fill=(40, 40, 50, 255), width=3 * K)


def spin_frame(d, i, n):
    # Small spinner of dots for buttons (resource 1373).
    for k in range(8):
        a = 2 * math.pi * k / 8
        shade = 40 + int(200 * (((k - i) % 8) / 8))
        cx, cy = 12 + 8 * math.cos(a), 12 + 8 * math.sin(a)
        d.ellipse(p(cx - 2.5, cy - 2.5, cx + 2.5, cy + 2.5), fill=(shade, shade, 255, 255))


def filecopy_frame(d, i, n):
    # A sheet flying from one folder to the other: the backup dialog's copy animation.
    for x in (4, 44):
        d.rectangle(p(x, 14, x + 16, 30), fill=(240, 200, 90, 255), outline=(150, 110, 30, 255), width=K)
        d.rectangle(p(x, 11, x + 7, 14), fill=(240, 200, 90, 255), outline=(150, 110, 30, 255), width=K)
    t = i / max(n - 1, 1)
    x = 10 + 34 * t
    y = 14 - 10 * math.sin(math.pi * t)
    d.rectangle(p(x, y, x + 9, y + 12), fill=(250, 250, 250, 255), outline=(60, 60, 60, 255), width=K)
    for k in range(3):
        d.line(p(x + 2, y + 3 + 3 * k, x + 7, y + 3 + 3 * k), fill=(40, 80, 170, 255), width=K)


def check_boxes(path):
    """Bitmap 23280: three 13-pixel check boxes (unchecked, checked, indeterminate) on magenta,
    the colour the list takes as transparent. Drawn pixel by pixel: no smoothing may blend a
    colour into the magenta."""
    img = Image.new("RGB", (39, 13), (255, 0, 255))
    d = ImageDraw.Draw(img)
    tick = [(3, 5), (3, 6), (3, 7), (4, 6), (4, 7), (4, 8), (5, 7), (5, 8), (5, 9), (6, 6), (6, 7), (6, 8),
            (7, 5), (7, 6), (7, 7), (8, 4), (8, 5), (8, 6), (9, 3), (9, 4), (9, 5)]
    for i, (face, mark) in enumerate([((255, 255, 255), None), ((255, 255, 255), (0, 0, 0)),
                                      ((192, 192, 192), (128, 128, 128))]):
        x = 13 * i
        d.rectangle((x, 0, x + 12, 12), fill=face, outline=(128, 128, 128))
        d.line((x + 1, 1, x + 11, 1), fill=(64, 64, 64))
        d.line((x + 1, 1, x + 1, 11), fill=(64, 64, 64))
        if mark:
            for (tx, ty) in tick:
                d.point((x + tx, ty), fill=mark)
    img.save(path)


def acknowledge_picture(path, alarm):
    """The picture of an acknowledgement dialog: a red bell for an alarm, an amber sign for an
    error, on a light panel."""
    w, h = 160, 96
    img = Image.new("RGB", (w * K, h * K), (236, 236, 236))
    d = ImageDraw.Draw(img)
    if alarm:
        d.pieslice((50 * K, 14 * K, 110 * K, 74 * K), 180, 360, fill=(200, 30, 30))
        d.rectangle((50 * K, 44 * K, 110 * K, 70 * K), fill=(200, 30, 30))
        d.rectangle((42 * K, 68 * K, 118 * K, 76 * K), fill=(160, 20, 20))
        d.ellipse((72 * K, 76 * K, 88 * K, 90 * K), fill=(160, 20, 20))
    else:
        d.polygon([(80 * K, 10 * K), (130 * K, 88 * K), (30 * K, 88 * K)], fill=(230, 160, 20))
        d.rectangle((76 * K, 34 * K, 84 * K, 66 * K), fill=(40, 40, 40))
        d.rectangle((76 * K, 72 * K, 84 * K, 80 * K), fill=(40, 40, 40))
    img.resize((w, h), Image.LANCZOS).save(path)


# The program's icon at the desktop's sizes, installed under share/icons/hicolor (cmake/Install.cmake).
APP_ID = "com.korvane.DorielClient"
APP_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def app_icons(folder):
    global K
    keep = K
    for size in APP_ICON_SIZES:
        K = max(4, size * 4 // S)  # drawn at four times the size at least
        img = canvas()
        app(ImageDraw.Draw(img))
        out = os.path.join(folder, f"{size}x{size}", "apps")
        os.makedirs(out, exist_ok=True)
        img.resize((size, size), Image.LANCZOS).save(os.path.join(out, f"{APP_ID}.png"))
    K = keep


def main():
    for sub in ("icons", "cursors", "avi"):
        os.makedirs(os.path.join(HERE, sub), exist_ok=True)
    for iid, fn in ICONS.items():
        img = canvas()
        fn(ImageDraw.Draw(img))
        done(img).save(os.path.join(HERE, "icons", f"{iid}.png"))
    cursors()
    os.makedirs(os.path.join(HERE, "bitmaps"), exist_ok=True)
    check_boxes(os.path.join(HERE, "bitmaps", "23280.png"))
    animation(os.path.join(HERE, "avi", "Search.gif"), (48, 34), 12, search_frame)
    animation(os.path.join(HERE, "avi", "1373.gif"), (24, 24), 8, spin_frame)
    animation(os.path.join(HERE, "avi", "FileCopy.gif"), (64, 34), 10, filecopy_frame)
    acknowledge_picture(os.path.join(HERE, "icons", "1679.png"), True)
    acknowledge_picture(os.path.join(HERE, "icons", "1678.png"), False)
    app_icons(os.path.join(HERE, "hicolor"))


if __name__ == "__main__":
    main()
