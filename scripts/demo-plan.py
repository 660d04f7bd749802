#!/usr/bin/python3
"""The demo site's floor plan: a background picture of the office drawn here, door and output
pictures under PopGra/, and Default.pic with one symbol per door of the demo server's site.
Written only when Default.pic is missing (a plan the user edited is kept). Dorielclient.jpg,
the picture a new plan starts with, is written when it is missing.
Usage: demo-plan.py DATA_FOLDER"""
import os
import struct
import sys

from PIL import Image, ImageDraw

W, H = 800, 520


def u16z(text, units):
    b = text.encode("utf-16-le")[:2 * (units - 1)]
    return b + bytes(2 * units - len(b))


# The rows of the symbol sets in the editor's built-in list, letter "A", size "M".
SETS = {"Door": 7, "Lamp": 13}


def record(area, node, kind, point, set_name, label, x, y, colour=(0, 0, 160), watch=0):
    # The 348-byte symbol record: label below the symbol, third position beside it. The picture
    # name is stored as sites store it, "set\\set_letter_size".
    base = "%s\\%s_A_M" % (set_name, set_name)
    return (struct.pack("<BBHHHII", area, node, kind, 0, 0, point, 0) + u16z(base, 62)
            + bytes([0, 0, 0, watch]) + bytes(colour) + b"\0"
            + struct.pack("<HHH", SETS[set_name], 0, 2)
            + struct.pack("<HHHHHHH", x, y, x - 10, y + 52, x, y, 0) + bytes(4)
            + struct.pack("<ff", 1.0, 0.0) + u16z(label, 42) + u16z("", 42))


def picture(path, draw):
    # Black is the transparent colour: what is not drawn shows the plan beneath.
    img = Image.new("RGB", (40, 40), (0, 0, 0))
    draw(ImageDraw.Draw(img))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, "BMP")


def door(fill, open_):
    def draw(d):
        d.rectangle([6, 2, 33, 37], outline=(60, 40, 20), width=2, fill=(200, 170, 120) if not open_ else (250, 250, 250))
        if open_:
            d.polygon([(8, 4), (24, 10), (24, 38), (8, 36)], fill=fill)
        else:
            d.ellipse([25, 18, 29, 22], fill=(60, 40, 20))
        d.rectangle([0, 0, 39, 1], fill=fill)
    return draw


def lamp(fill):
    def draw(d):
        d.ellipse([8, 4, 31, 27], fill=fill, outline=(90, 90, 90), width=2)
        d.rectangle([14, 28, 25, 36], fill=(120, 120, 120))
    return draw


def background(path):
    img = Image.new("RGB", (W, H), (245, 243, 236))
    d = ImageDraw.Draw(img)
    wall = (70, 70, 80)
    rooms = [((20, 20, 380, 250), "Head office"), ((380, 20, 780, 250), "Server room"),
             ((20, 250, 380, 500), "Lift hall"), ((380, 250, 780, 500), "Warehouse")]
    for (x0, y0, x1, y1), name in rooms:
        d.rectangle([x0, y0, x1, y1], outline=wall, width=4)
        d.text((x0 + 12, y0 + 10), name, fill=(40, 40, 90))
    for x, y in ((200, 250), (380, 140), (600, 250), (380, 380)):
        d.rectangle([x - 22, y - 4, x + 22, y + 4], fill=(245, 243, 236))
    img.save(path, "BMP")


def main():
    data = sys.argv[1]
    start = os.path.join(data, "Dorielclient.jpg")
    if not os.path.exists(start):
        img = Image.new("RGB", (W, H), (245, 243, 236))
        ImageDraw.Draw(img).rectangle([20, 20, W - 20, H - 20], outline=(70, 70, 80), width=4)
        img.save(start, "JPEG", quality=85)
    plan = os.path.join(data, "Default.pic")
    if os.path.exists(plan):
        return
    pop = os.path.join(data, "PopGra")
    picture(os.path.join(pop, "Door", "Door_A_M0.bmp"), door((0, 170, 0), False))
    picture(os.path.join(pop, "Door", "Door_A_M1.bmp"), door((220, 0, 0), True))
    picture(os.path.join(pop, "Door", "Door_A_M2.bmp"), door((255, 120, 0), True))
    picture(os.path.join(pop, "Lamp", "Lamp_A_M0.bmp"), lamp((150, 150, 150)))
    picture(os.path.join(pop, "Lamp", "Lamp_A_M1.bmp"), lamp((255, 220, 0)))
    background(os.path.join(data, "Plan.bmp"))
    door_base, lamp_base = "Door", "Lamp"
    symbols = [
        record(0, 1, 2, 1, door_base, "Front door", 180, 190),
        record(0, 2, 2, 1, door_base, "Back door", 60, 120),
        record(0, 3, 2, 1, door_base, "Server room", 560, 190),
        record(0, 4, 2, 1, door_base, "Lift hall", 180, 330),
        record(0, 4, 5, 1, lamp_base, "Lift power", 300, 330),
        record(1, 1, 2, 1, door_base, "Loading bay", 560, 330),
        record(1, 2, 2, 1, door_base, "Car park gate", 680, 420),
    ]
    with open(plan + ".tmp", "wb") as fh:
        fh.write(struct.pack("<HH", 0x2105, len(symbols)) + u16z("Plan.bmp", 62) + b"".join(symbols))
    os.replace(plan + ".tmp", plan)


if __name__ == "__main__":
    main()
