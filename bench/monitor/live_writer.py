#!/usr/bin/python3
"""Appends events to today's day file at a steady rate, as a busy site's communication server
does, for the live list's lag figure (bench/monitor/LiveTailBench.cpp); with --socket, inserts
them as `Eventlog` rows of the database instead (SQL mode).

The records are the stand-in's (tests/peers/standin/events.py: access, egress, power-on), each
with its sequence number (uint32, bytes 86-89) and the wall-clock time of its write
(nanoseconds since 1970, uint64, bytes 70-77), bytes that the client does not read. One write
per record with O_APPEND, as the server appends. A writer that falls behind its schedule writes
the records that are due at once and says so at the end.

In SQL mode a row carries only what the table holds, so the sequence number plus one goes into
the last three bytes of LOG_BUFFER (record bytes 31-33, read by no event of these kinds; the
writer's number, --writer, in their top two bits) and the
write times go to --times, one little-endian int64 per record. The rows due at one moment go in
one INSERT through one `mariadb` client kept open, each answered before the next is sent (a
commit costs a disk flush: one a record would fall behind at 1,000 a second on a busy disk).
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

KINDS = [
    {"code": 11, "node": 1, "data": {"11": 0, "12": 1, "15": 0xC0, "17": 0, "18": 1, "19": 1}},
    {"code": 11, "node": 1, "data": {"10": 1, "11": 0, "12": 2, "15": 0x80, "17": 0, "18": 2, "19": 1}},
    {"code": 16, "node": 1, "data": {"19": 1}},
    {"code": 24, "node": 1},
]
# An alarm input of the door's controller: the live list sends its alarm mail.
ALARM = {"code": 17, "node": 1, "data": {"10": 2, "13": 0, "14": 0, "19": 1}}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--folder", help="the server folder (File System Mode)")
    p.add_argument("--socket", help="MariaDB socket (SQL mode)")
    p.add_argument("--database", help="database holding `Eventlog` (SQL mode)")
    p.add_argument("--times", help="SQL mode: file of the write times")
    p.add_argument("--rate", type=float, required=True, help="events a second")
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--alarm-every", type=int, default=0,
                   help="File System Mode: every n-th record an alarm (the live list mails it)")
    p.add_argument("--writer", type=int, default=0,
                   help="SQL mode: this writer's number (0-3) in the top bits of the sequence bytes, so "
                        "the rows of several writers tell apart")
    args = p.parse_args(argv)
    total = int(args.rate * args.seconds)
    sql = None
    times = []
    if args.socket:
        # Each statement is answered before the next goes: the rows due meanwhile go together.
        sql = subprocess.Popen(["mariadb", "--no-defaults", "--socket", args.socket, "-u", "root", "-B", "-N",
                                "--unbuffered", args.database], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    start = time.monotonic()
    behind = 0
    fd = None
    path = None
    seq = 0
    while seq < total:
        due = start + seq / args.rate
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        elif wait < -0.05:
            behind += 1
        now = datetime.datetime.now()
        if sql is not None:
            # Every record due by now, in one statement.
            rows = []
            upto = min(total, max(seq + 1, int((time.monotonic() - start) * args.rate) + 1))
            for s in range(seq, upto):
                desc = dict(KINDS[s % len(KINDS)])
                desc["time"] = now.strftime("%Y-%m-%d %H:%M:%S")
                rec = bytearray(events.record_bytes(desc))
                rec[31:34] = struct.pack("<I", (args.writer << 22) | (s + 1))[:3]
                rows.append((desc, bytes(rec)))
            stamp = time.time_ns()
            sql.stdin.write((events.insert_statement(rows) + " SELECT 1;\n").encode("ascii"))
            sql.stdin.flush()
            sql.stdout.readline()
            times.extend([stamp] * len(rows))
            seq = upto
            continue
        desc = dict(ALARM if args.alarm_every and seq % args.alarm_every == 0 else KINDS[seq % len(KINDS)])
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
        seq += 1
    if fd is not None:
        os.close(fd)
    if sql is not None:
        sql.stdin.close()
        if sql.wait() != 0:
            print("the mariadb client failed", file=sys.stderr)
            return 1
        with open(args.times, "wb") as fh:
            fh.write(struct.pack("<%dq" % len(times), *times))
    print("written %d in %.1f s (%d more than 50 ms late)" % (total, time.monotonic() - start, behind),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
