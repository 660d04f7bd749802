#!/usr/bin/python3
"""Expected bytes for the event monitor's tests, built with struct from the record layout.

  rebuilt DESC_JSON REC_INDEX   the record the reader must rebuild from an `Eventlog` row
  record DESC_JSON              a day-file record (hex)
  walk                          one record per line (hex): every controller event code, every
                                remote operation of code 58, every server message, and the
                                I/O module values of server message 54 in each kind and state
"""
import datetime
import json
import struct
import sys


def weekday(dt):
    return dt.isoweekday() % 7 + 1  # 1 = Sunday


def rebuilt(desc, rec_index):
    rec = bytearray(100)
    dt = datetime.datetime.strptime(desc.get("tm_event", desc["time"]), "%Y-%m-%d %H:%M:%S")
    length = int(desc.get("len", 34))
    buf = bytes.fromhex(desc.get("buffer", "")).ljust(24, b"\0")[:24]
    struct.pack_into("<BBB7B24s", rec, 0, length, int(desc.get("code", 11)), int(desc.get("node", 1)),
                     dt.second, dt.minute, dt.hour, weekday(dt), dt.day, dt.month, dt.year % 100, buf)
    struct.pack_into("<Q", rec, 48, rec_index)
    rec[56:66] = buf[11:21]           # record bytes 21-30
    struct.pack_into("<BB2sBBBB", rec, 92, int(desc.get("area", 1)), int(desc.get("image", 0)), b"rq",
                     int(desc.get("node", 1)), 0 if length == 22 else 100, int(desc.get("type", 1)),
                     int(desc.get("ctl_type", 0)))
    return bytes(rec)


def record(code, type_=1, node=3, area=0, data=None, second=0):
    rec = bytearray(100)
    struct.pack_into("<BBB7B", rec, 0, 34, code, node, second, 20, 10, 3, 1, 4, 26)  # 2026-04-01 10:20
    for off, val in (data or {}).items():
        rec[off] = val
    struct.pack_into("<BB2sBBBB", rec, 92, area, 0, b"\0\0", node, 100, type_, 0)
    return bytes(rec)


def walk():
    out = [record(code) for code in range(256)]
    out += [record(58, data={18: op}) for op in range(16)]
    out += [record(0, type_=0, data={10: msg}) for msg in range(256)]
    for kind, states in ((0, 23), (1, 24), (2, 6)):
        for state in range(states + 1):  # one past the last named state
            rec = bytearray(record(0, type_=0, data={10: 54, 11: kind, 14: state}))
            struct.pack_into(">HBf", rec, 12, 7, state, 12.375)  # point 7, state, value (high byte first)
            out.append(bytes(rec))
    return out


def main():
    cmd = sys.argv[1]
    if cmd == "rebuilt":
        sys.stdout.write(rebuilt(json.loads(sys.argv[2]), int(sys.argv[3])).hex())
    elif cmd == "walk":
        sys.stdout.write("\n".join(r.hex() for r in walk()))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
