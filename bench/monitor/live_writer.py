#!/usr/bin/python3
"""Appends events to today's day file at a steady rate, as a busy site's communication server
does, for the live list's lag figure (bench/monitor/LiveTailBench.cpp).

The records are the stand-in's (tests/peers/standin/events.py: access, egress, power-on), each
with its sequence number (uint32, bytes 86-89) and the wall-clock time of its write
(nanoseconds since 1970, uint64, bytes 70-77), bytes that the client does not read. One write
per record with O_APPEND, as the server appends. A writer that falls behind its schedule writes
the records that are due at once and says so at the end.
"""
import argparse
import datetime
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers",
                                "standin"))
import events  # noqa: E402

KINDS = [
    {"code": 11, "node": 1, "data": {"11": 0, "12": 1, "15": 0xC0, "17": 0, "18": 1, "19": 1}},
    {"code": 11, "node": 1, "data": {"10": 1, "11": 0, "12": 2, "15": 0x80, "17": 0, "18": 2, "19": 1}},
    {"code": 16, "node": 1, "data": {"19": 1}},
    {"code": 24, "node": 1},
]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--folder", required=True, help="the server folder")
    p.add_argument("--rate", type=float, required=True, help="events a second")
    p.add_argument("--seconds", type=float, required=True)
    args = p.parse_args(argv)
    total = int(args.rate * args.seconds)
    start = time.monotonic()
    behind = 0
    fd = None
    path = None
    for seq in range(total):
        due = start + seq / args.rate
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        elif wait < -0.05:
            behind += 1
        now = datetime.datetime.now()
        desc = dict(KINDS[seq % len(KINDS)])
        desc["time"] = now.strftime("%Y-%m-%d %H:%M:%S")
        rec = bytearray(events.record_bytes(desc))
        struct.pack_into("<I", rec, 86, seq)
        name = os.path.join(args.folder, "%04d%02d%02d.msg" % (now.year, now.month, now.day))
        if name != path:
            if fd is not None:
                os.close(fd)
            fd = os.open(name, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            path = name
        struct.pack_into("<Q", rec, 70, time.time_ns())
        os.write(fd, bytes(rec))
    if fd is not None:
        os.close(fd)
    print("written %d in %.1f s (%d more than 50 ms late)" % (total, time.monotonic() - start, behind),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
