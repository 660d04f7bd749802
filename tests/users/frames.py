"""Controller user frames built with struct from the frame position tables, independently of
the client's builders. Reads one JSON object on stdin (the user's fields and the frame
parameters) and prints "form HEX" lines, HEX being the n bytes from the node byte on.

Fields: node, addr, pin16, pin32, card, site, high (card bits 32-63), reserved, access, group,
end [y, m, d], begin [y, m, d] (full years), zone, level, apb, alias (text, ASCII), mask, mask57,
zones (16), set0, set1, door_bit, door_zone, period [sh, sm, eh, em], flag."""
import json
import struct
import sys


def pin_sent(u):
    whole, low = u["pin32"], u["pin16"]
    return whole if (whole & 0xFFFF) == low and whole <= 99999999 else low


def alias(u, width):
    a = u["alias"].encode("ascii")[:width]
    return bytes(width) if not a else a.ljust(width, b" ")


def packed(y, m, d):
    return ((y % 100) << 9) | ((m & 15) << 5) | (d & 31)


def forms(u):
    n, a = u["node"], u["addr"]
    ey, em, ed = u["end"]
    by, bm, bd = u["begin"]
    ey, by = ey % 100, by % 100
    apb = 1 if u["apb"] else 0
    g255 = u["group"] == 255
    zone1 = ((u["set0"] & 0x3F) | 0x80) if g255 else u["zone"]
    zone2 = (u["set1"] if g255 else u["zone"]) & 0x3F
    date_limits = u["access"] & 4
    out = {
        "33A": struct.pack(">BBHHHHBBBBBBBBB", n, 0x33, a, u["pin16"], u["card"], u["site"], u["access"],
                           u["group"], ey, em, ed, u["zone"], u["level"], 0, apb),
        "33B": struct.pack(">BBHHHHBBBBBBBBB", n, 0x33, a, u["site"], u["pin16"], u["card"], u["reserved"],
                           u["access"], u["group"], ey, em, ed, u["zone"], u["level"], apb),
        "29A": struct.pack(">BBHBHHHBBBBBBB", n, 0x29, a, 1, u["pin16"], u["card"], u["site"], u["access"],
                           u["group"], ey, em, ed, u["door_zone"], u["level"]),
        "29B": struct.pack(">BBHBHHBBBBBBBBB", n, 0x29, a, 1, u["pin16"], u["card"], u["reserved"], u["access"],
                           0xFF if u["door_bit"] else 0xFE, ey, em, ed, u["door_zone"], u["level"], u["level"]),
        "57": struct.pack(">BBH", n, 0x57, a) + struct.pack("<H", u["mask57"]) + bytes(u["zones"]),
        "83short": struct.pack(">BBHHHHBBB", n, 0x83, a, u["site"], u["card"], u["pin16"],
                               (u["access"] >> 6) | (0x80 if apb else 0), u["zone"], u["mask"] & 0xFF),
        "83long": struct.pack(">BBBHIHHIBBHBBBBB3x", n, 0x83, 1, a, u["high"], u["site"], u["card"], pin_sent(u),
                              u["access"], zone1, u["mask"], ey, em, ed, (u["level"] << 6) | zone2,
                              0x80 if apb else 0),
        "8B": struct.pack(">BBB", n, 0x8B, 0x57) + a.to_bytes(3, "big")
        + struct.pack(">IHHIBBH3B2B3B2B", u["high"], u["site"], u["card"], pin_sent(u), u["access"] | 6, zone1,
                      u["mask"], by, bm, bd, u["period"][0], u["period"][1], ey, em, ed, u["period"][2],
                      u["period"][3]) + b"\xff\xff\xff",
        "89": struct.pack(">BBB", n, 0x89, 1) + a.to_bytes(3, "big") + b"\x00\x01"
        + bytes(z & 0x3F for z in u["zones"]),
        "20": struct.pack(">BBHBHH", n, 0x20, 0x3900 + 4 * a, 4, packed(u["begin"][0], bm, bd),
                          packed(u["end"][0], em, ed)),
        "4D": struct.pack(">BBHB", n, 0x4D, a, 1) + alias(u, 11)
        + struct.pack(">BB", (by << 2) | (2 if bm >= 8 else 0) | u["flag"], (bd << 3) | (bm & 7)),
        "2E": struct.pack(">BBBHB", n, 0x2E, 0, a, 1) + alias(u, 16),
        "2B": struct.pack(">BBHBBBBB", n, 0x2B, a, 0, 1, by, bm, bd),
        "88": struct.pack(">BBBHBB", n, 0x88, 1, a, 0, 1)
        + (struct.pack(">6B", by, bm, bd, ey, em, ed) if date_limits else bytes([0, 1, 1, 0x63, 0x0C, 0x1F]))
        + b"\xff\xff",
    }
    return out


def main():
    u = json.load(sys.stdin)
    for name, b in forms(u).items():
        print(name, b.hex().upper())
    return 0


if __name__ == "__main__":
    sys.exit(main())
