"""Fixtures for the attendance export tests, written from the record layouts alone.

Commands (arguments after the command are JSON):
  events OUT LIST     100-byte event records, concatenated (a day file)
  users OUT DICT      a users file: {address: {"emp": .., "name": .., ...}}, 576-byte records
  line OUT CP EXPR    the Python expression EXPR (a %-formatted text), CR LF added, encoded in
                      code page CP (unknown characters become "?"), appended to OUT
"""
import json
import struct
import sys


def event(e):
    r = bytearray(100)
    y, mo, d = e["date"]
    h, mi, s = e["time"]
    r[1] = e.get("code", 11)
    r[2] = e.get("node", 1)
    r[3:10] = bytes([s, mi, h, e.get("weekday", 3), d, mo, y - 2000])
    r[10] = e.get("b10", 0)
    struct.pack_into(">H", r, 11, e.get("user", 0))
    r[13] = e.get("b13", 0)
    r[14] = e.get("b14", 0)
    r[15] = e.get("b15", 0)
    r[16] = e.get("b16", 0)
    card = e.get("card", 0)
    struct.pack_into(">H", r, 17, card >> 16)
    r[19] = e.get("door", 3)
    struct.pack_into(">H", r, 56, card & 0xFFFF)
    if "value" in e:
        struct.pack_into(">HH", r, 62, e["value"], e.get("check", e["value"] ^ 0xFFFF))
    r[83], r[84], r[85] = e.get("recdate", (0, 0, 0))
    r[92] = e.get("area", 1)
    r[98] = e.get("type", 1)
    return bytes(r)


def text(r, off, chars, s):
    b = s.encode("utf-16-le")[: (chars - 1) * 2]
    r[off: off + len(b)] = b


def user(u):
    r = bytearray(576)
    text(r, 16, 20, u.get("emp", ""))
    text(r, 56, 32, u.get("name", ""))
    text(r, 164, 20, u.get("citizen", ""))
    text(r, 204, 20, u.get("alias", ""))
    text(r, 404, 60, u.get("address", ""))
    text(r, 544, 16, u.get("plate", ""))
    dep1 = u.get("dep1", 0)
    dep2 = u.get("dep2", 0)
    r[129] = dep1 & 0xFF
    r[121] = dep2 & 0xFF
    r[131] = ((dep1 >> 8) & 3) << 6 | ((dep2 >> 8) & 3) << 4
    r[130] = u.get("duty", 0)
    return bytes(r)


def main():
    cmd, out = sys.argv[1], sys.argv[2]
    if cmd == "events":
        with open(out, "wb") as f:
            for e in json.loads(sys.argv[3]):
                f.write(event(e))
    elif cmd == "users":
        users = {int(k): v for k, v in json.loads(sys.argv[3]).items()}
        n = max(users) + 1 if users else 0
        with open(out, "wb") as f:
            for a in range(n):
                f.write(user(users.get(a, {})))
    elif cmd == "line":
        with open(out, "ab") as f:
            f.write((eval(sys.argv[4]) + "\r\n").encode("cp%s" % sys.argv[3], errors="replace"))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
