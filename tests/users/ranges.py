"""Range transfers with readers, checked independently of the client's builders and codec:
frames built with struct from the frame position tables, users files written and read with the
record table of records.py.

  ranges.py frames            stdin: JSON list of frame descriptions; prints one HEX per description (n bytes
                              from the node byte on)
  ranges.py write FILE        stdin: JSON {address: {field: value}}; a users file of 50,000
                              zero records with these fields set (see records.FIELDS)
  ranges.py read FILE ADDR..  prints JSON {address: {field: value}} (byte fields as hex)
  ranges.py mem HEX ADDR..    the reader memory dump: prints JSON {user: [card, pin, byte 4]}
                              of the 5-byte records of these users, and "sites": the 48 codes

Frame descriptions ({"form": ..., fields}):
  site_read node reader block          record_read node reader user
  record_write node reader user card pin index
  site_write node reader block codes (4)
  status node reader [port]            user_read node reader user [port]
  reader_write node reader slot [port] + user fields, long (bool), mask
  ctl_write node user + user fields, long (bool)
With port the frame goes in the bus form 0x30, else in 0x23. User fields: high, site, card,
pin16, pin32, access, zone, end [yy, mm, dd], level, apb."""
import json
import struct
import sys

import records

SIZE = 576
COUNT = 50000
FIELD_AT = {}
_at = 0
for _name, _code in records.FIELDS:
    FIELD_AT[_name] = (_at, _code)
    _at += struct.calcsize("<" + _code)


def record_address(u):
    return 128 + 5 * u + 3 * (u // 25)


def wrap(node, inner, port=None, value=0x20):
    if port is None:
        return struct.pack(">BBB", node, 0x23, len(inner)) + inner
    return struct.pack(">BBBHH", node, 0x30, port, value, len(inner)) + inner


def pin_sent(s):
    whole, low = s["pin32"], s["pin16"]
    return whole if (whole & 0xFFFF) == low and whole <= 99999999 else low


def frame(s):
    form, node = s["form"], s["node"]
    reader = s.get("reader", 0)
    if form == "site_read":
        return wrap(node, struct.pack(">BBHB", reader, 0x12, 32 + 8 * s["block"], 8))
    if form == "record_read":
        return wrap(node, struct.pack(">BBHB", reader, 0x12, record_address(s["user"]), 5))
    if form == "record_write":
        return wrap(node, struct.pack(">BBHBHHB", reader, 0x20, record_address(s["user"]), 5, s["card"], s["pin"],
                                      s["index"]))
    if form == "site_write":
        return wrap(node, struct.pack(">BBHB4H", reader, 0x20, 32 + 8 * s["block"], 8, *s["codes"]))
    if form == "status":
        return wrap(node, struct.pack(">BB", reader, 0x24), s.get("port"), 0x30)
    if form == "user_read":
        return wrap(node, struct.pack(">BBHB", reader, 0x87, s["user"], 1), s.get("port"))
    apb = 0x80 if s.get("apb") else 0
    yy, mm, dd = s.get("end", [0, 0, 0])
    if form == "reader_write":
        if s["long"]:
            inner = struct.pack(">BBBHIHHIBBBB3BBB3x", reader, 0x83, 1, s["slot"], s["high"], s["site"], s["card"],
                                pin_sent(s), s["access"], s["zone"], 0, s["mask"], yy, mm, dd, s["level"] << 6, apb)
        else:
            mode = (s["access"] >> 6) if s["mask"] else 0
            inner = struct.pack(">BBHHHHBBB", reader, 0x83, s["slot"], s["site"], s["card"], s["pin16"], mode | apb,
                                s["zone"], s["mask"])
        return wrap(node, inner, s.get("port"))
    if form == "ctl_write":
        if s["long"]:
            return struct.pack(">BBBHIHHIBBBB3BBB2x", node, 0x83, 1, s["user"], s["high"], s["site"], s["card"],
                               pin_sent(s), s["access"], s["zone"], 0, 0xFF, yy, mm, dd, s["level"] << 6, apb)
        return struct.pack(">BBHHHHBB", node, 0x83, s["user"], s["site"], s["card"], s["pin16"], s["access"] >> 6,
                           s["zone"])
    raise ValueError(form)


def write_file(path, users):
    with open(path, "wb") as fh:
        fh.truncate(SIZE * COUNT)
        for addr, fields in users.items():
            rec = bytearray(SIZE)
            for name, value in fields.items():
                at, code = FIELD_AT[name]
                if code.endswith("s"):
                    raw = value.encode("utf-16-le")
                    rec[at:at + len(raw)] = raw
                else:
                    struct.pack_into("<" + code, rec, at, value)
            fh.seek(int(addr) * SIZE)
            fh.write(rec)


def read_file(path, addrs):
    out = {}
    with open(path, "rb") as fh:
        for a in addrs:
            fh.seek(a * SIZE)
            values = struct.unpack(records.FORMAT, fh.read(SIZE))
            out[str(a)] = {name: (v.hex() if isinstance(v, bytes) else v)
                           for (name, _), v in zip(records.FIELDS, values)}
    return out


def main(argv):
    if argv[1] == "frames":
        for s in json.load(sys.stdin):
            print(frame(s).hex().upper())
    elif argv[1] == "write":
        write_file(argv[2], json.load(sys.stdin))
    elif argv[1] == "read":
        print(json.dumps(read_file(argv[2], [int(a) for a in argv[3:]])))
    elif argv[1] == "mem":
        mem = bytes.fromhex(argv[2])
        out = {"sites": list(struct.unpack_from(">48H", mem, 32))}
        for u in argv[3:]:
            card, pin, b4 = struct.unpack_from(">HHB", mem, record_address(int(u)))
            out[u] = [card, pin, b4]
        print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
