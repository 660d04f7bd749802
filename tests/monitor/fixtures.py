#!/usr/bin/python3
"""Expected bytes for the event monitor's tests, built with struct from the record layout.

  rebuilt DESC_JSON REC_INDEX   the record the reader must rebuild from an `Eventlog` row
  record DESC_JSON              a day-file record (hex)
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


def main():
    cmd = sys.argv[1]
    if cmd == "rebuilt":
        sys.stdout.write(rebuilt(json.loads(sys.argv[2]), int(sys.argv[3])).hex())
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
