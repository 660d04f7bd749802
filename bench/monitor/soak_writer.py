#!/usr/bin/python3
"""Writes a whole day of the stand-in's events in minutes, for the soak run
(bench/monitor/SoakBench.cpp): the records of one day spread evenly over it, then those of the
next day at the same pace, each written when the client's injected clock has reached its time.

The clock is a list of points (seconds of CLOCK_MONOTONIC since --start-ns, local wall seconds
since 1970) joined by straight lines and continued past the last point at the last pace; the
client's clock is built from the same points, so both sides agree on "now" without talking.

Each record carries its number plus one in bytes 31-33 (the end of LOG_BUFFER, read by no event
of these kinds). File System Mode appends the records due at one moment to the day file with one
write (O_APPEND), as the server appends; SQL mode inserts them as `Eventlog` rows in one INSERT
through one `mariadb` client kept open, and also appends them to a day file of --copy folder, so
that the attendance check reads the same records in both modes.
"""
import argparse
import datetime
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers",
                                "standin"))
import events  # noqa: E402

# Access on two readers, egress, a punch with the exception bit, power-on, a punch of another
# code: attendance punches (codes 11, 4, 9) with each duty key, and events that are not.
KINDS = [
    {"code": 11, "node": 1, "data": {"11": 0, "12": 1, "13": 0x00, "15": 0xC0, "17": 0, "18": 1, "19": 1}},
    {"code": 11, "node": 2, "data": {"10": 1, "11": 0, "12": 2, "13": 0x20, "15": 0x80, "17": 0, "18": 2, "19": 2}},
    {"code": 16, "node": 1, "data": {"19": 1}},
    {"code": 4, "node": 1, "data": {"11": 0, "12": 3, "13": 0x40, "15": 0x81, "19": 1}},
    {"code": 24, "node": 2},
    {"code": 9, "node": 2, "data": {"11": 0, "12": 4, "13": 0xE0, "15": 0x40, "19": 2}},
]
EPOCH = datetime.datetime(1970, 1, 1)


def sim_seconds(points, real):
    """The clock's local wall seconds at `real` seconds after the start."""
    for (r0, s0), (r1, s1) in zip(points, points[1:]):
        if real <= r1:
            return s0 + (real - r0) * (s1 - s0) / (r1 - r0)
    (r0, s0), (r1, s1) = points[-2], points[-1]
    return s1 + (real - r1) * (s1 - s0) / (r1 - r0)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--start-ns", type=int, required=True, help="CLOCK_MONOTONIC of the clock's start")
    p.add_argument("--points", required=True, help="real:wall,real:wall,... (seconds)")
    p.add_argument("--records", type=int, required=True, help="records of the first day")
    p.add_argument("--day", type=float, required=True, help="the first day's 00:00:00, wall seconds")
    p.add_argument("--spread", type=float, default=86390.0, help="seconds of the day the records fill")
    p.add_argument("--until", type=float, required=True, help="wall seconds: the last record's time")
    p.add_argument("--folder", help="the server folder (File System Mode)")
    p.add_argument("--socket", help="MariaDB socket (SQL mode)")
    p.add_argument("--database", help="database holding `Eventlog` (SQL mode)")
    p.add_argument("--copy", help="SQL mode: folder of the day files of the same records")
    p.add_argument("--summary", required=True, help="file for 'first-day-records next-day-records'")
    args = p.parse_args(argv)
    points = [tuple(float(x) for x in pt.split(":")) for pt in args.points.split(",")]
    step = args.spread / args.records
    sql = None
    if args.socket:
        # Each statement is answered before the next goes: the rows due meanwhile go together.
        sql = subprocess.Popen(["mariadb", "--no-defaults", "--socket", args.socket, "-u", "root", "-B", "-N",
                                "--unbuffered", args.database], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    folder = args.copy if sql is not None else args.folder
    seq = 0
    counts = {}

    def due_of(n):
        # The first day's records end at --spread; the next day's start at its midnight.
        return args.day + n * step if n < args.records else args.day + 86400.0 + (n - args.records) * step

    while True:
        now = sim_seconds(points, (time.monotonic_ns() - args.start_ns) / 1e9)
        batch = []
        while True:
            due = due_of(seq)
            if due > now or due > args.until:
                break
            dt = EPOCH + datetime.timedelta(seconds=due)
            desc = dict(KINDS[seq % len(KINDS)])
            desc["time"] = dt.strftime("%Y-%m-%d %H:%M:%S")
            rec = bytearray(events.record_bytes(desc))
            rec[31:34] = struct.pack("<I", seq + 1)[:3]
            batch.append((dt.date(), desc, bytes(rec)))
            seq += 1
        # One write per day file touched, one statement per batch.
        for day in sorted({b[0] for b in batch}):
            name = os.path.join(folder, "%04d%02d%02d.msg" % (day.year, day.month, day.day))
            fd = os.open(name, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                os.write(fd, b"".join(b[2] for b in batch if b[0] == day))
            finally:
                os.close(fd)
            counts[day] = counts.get(day, 0) + sum(1 for b in batch if b[0] == day)
        if sql is not None and batch:
            sql.stdin.write((events.insert_statement([(b[1], b[2]) for b in batch]) + " SELECT 1;\n").encode("ascii"))
            sql.stdin.flush()
            sql.stdout.readline()
        if due_of(seq) > args.until:
            break
        time.sleep(0.05)
    if sql is not None:
        sql.stdin.close()
        if sql.wait() != 0:
            print("the mariadb client failed", file=sys.stderr)
            return 1
    days = sorted(counts)
    with open(args.summary, "w", encoding="ascii") as fh:
        fh.write("%d %d\n" % (counts.get(days[0], 0) if days else 0, counts.get(days[1], 0) if len(days) > 1 else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
