#!/usr/bin/python3
"""The stand-in server's event writer: the records the communication server appends to the day's
event file "%04d%02d%02d.msg" of the server folder, or the rows it inserts into `Eventlog`.

Written from the record layout (100 bytes) and the table definition (core/Eventlog.sql), not from
the client's code. Standard library only; rows go in through the `mariadb` command-line client.

A record is described as JSON:
  {"code", "node", "time": "YYYY-MM-DD HH:MM:SS", "data": {"offset": byte, ...} or "buffer": hex
   (LOG_BUFFER, record bytes 10..33), "area", "image", "subnode", "type" (1), "ctl_type", "len",
   "bytes": {"offset": byte} (any record byte), "tm_event" (SQL: the row's TM_EVENT, default time)}

Commands (one JSON object, or a list of them):
  {"op": "append", "records": [...], "from": n, "upto": m, "file": name}
        appends bytes [from, upto) of the records' bytes to the day file of the first record's
        date (or the named file); a split write is two commands.
  {"op": "insert", "records": [...]}     one `Eventlog` row per record (needs --socket, --database)
  {"op": "sleep", "ms": n}
"""
import argparse
import datetime
import json
import os
import random
import struct
import subprocess
import sys
import time

RECORD = 100


def parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def weekday(dt):
    """1 = Sunday .. 7 = Saturday."""
    return (dt.isoweekday() % 7) + 1


def record_bytes(desc):
    rec = bytearray(RECORD)
    dt = parse_time(desc["time"])
    length = int(desc.get("len", 34))
    rec[0] = length
    rec[1] = int(desc.get("code", 11))
    node = int(desc.get("node", 1))
    rec[2] = node
    struct.pack_into("<7B", rec, 3, dt.second, dt.minute, dt.hour, weekday(dt), dt.day, dt.month,
                     dt.year % 100)
    if "buffer" in desc:
        buf = bytes.fromhex(desc["buffer"])[:24]
        rec[10:10 + len(buf)] = buf
    for off, val in desc.get("data", {}).items():
        rec[int(off)] = int(val) & 0xFF
    rec[92] = int(desc.get("area", 0))
    rec[93] = int(desc.get("image", 0))
    rec[96] = node
    rec[97] = int(desc.get("subnode", 0 if length == 22 else 100))
    rec[98] = int(desc.get("type", 1))
    rec[99] = int(desc.get("ctl_type", 0))
    for off, val in desc.get("bytes", {}).items():
        rec[int(off)] = int(val) & 0xFF
    return bytes(rec)


def insert_statement(rows):
    """One INSERT of `Eventlog` rows, each a (description, record bytes) pair."""
    values = []
    for desc, rec in rows:
        tm_event = desc.get("tm_event", desc["time"])
        parse_time(tm_event)
        values.append("('%s', X'%02X', X'%02X', X'%02X', X'%02X', X'%s', X'%02X', X'%02X', %d, X'%02X')" % (
            tm_event, rec[0], rec[1], rec[2], rec[97], rec[10:34].hex().upper(), rec[98], rec[93],
            rec[92] if "area" in desc else 1, rec[99]))
    return ("INSERT INTO `Eventlog` (`TM_EVENT`, `LOG_LEN`, `LOG_CODE`, `CTL_NODE`, `SUB_NODE`, "
            "`LOG_BUFFER`, `LOG_TYPE`, `LOG_IMAGE`, `AREA_CODE`, `CTL_TYPE`) VALUES %s;" % ", ".join(values))


class Writer:
    def __init__(self, folder=None, socket=None, database=None, log=None):
        self.folder = folder
        self.socket = socket
        self.database = database
        self.log_path = log

    def log(self, entry):
        if not self.log_path:
            return
        with open(self.log_path, "a", encoding="utf-8") as fh:
            fh.write(json.dumps(entry, sort_keys=True) + "\n")

    def day_file(self, desc):
        dt = parse_time(desc["time"])
        return os.path.join(self.folder, "%04d%02d%02d.msg" % (dt.year, dt.month, dt.day))

    def append(self, cmd):
        records = cmd["records"]
        data = b"".join(record_bytes(r) for r in records)
        lo = int(cmd.get("from", 0))
        hi = int(cmd.get("upto", len(data)))
        path = os.path.join(self.folder, cmd["file"]) if "file" in cmd else self.day_file(records[0])
        # One write per command with O_APPEND, as the server appends.
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, data[lo:hi])
        finally:
            os.close(fd)
        self.log({"op": "append", "file": os.path.basename(path), "from": lo, "upto": hi,
                  "codes": [int(r.get("code", 11)) for r in records]})

    def insert(self, cmd):
        sql = insert_statement([(desc, record_bytes(desc)) for desc in cmd["records"]])
        subprocess.run(["mariadb", "--socket", self.socket, "-u", "root", self.database],
                       input=sql.encode("utf-8"), check=True)
        self.log({"op": "insert", "rows": len(cmd["records"])})

    def run(self, cmd):
        if isinstance(cmd, list):
            for c in cmd:
                self.run(c)
            return
        op = cmd.get("op")
        if op == "append":
            self.append(cmd)
        elif op == "insert":
            self.insert(cmd)
        elif op == "sleep":
            time.sleep(int(cmd["ms"]) / 1000.0)
        else:
            raise ValueError("unknown op %r" % op)


# A few plain events of the demo site, written live to today's day file.
DEMO_EVENTS = [
    {"code": 11, "node": 1, "data": {"11": 0, "12": 1, "15": 0x80 | 0x40, "17": 0, "18": 1, "19": 1}},
    {"code": 11, "node": 2, "data": {"10": 1, "11": 0, "12": 2, "15": 0x80, "17": 0, "18": 2, "19": 2}},
    {"code": 3, "node": 1, "data": {"17": 0x12, "18": 0x34, "19": 1}},
    {"code": 16, "node": 2, "data": {"19": 2}},
    {"code": 17, "node": 1, "data": {"13": 0, "14": 0x80, "19": 1}},
    {"code": 24, "node": 4},
]


def demo_loop(writer, every_s, count=None):
    """Writes one demo event to today's file every `every_s` seconds (count: how many, or forever)."""
    n = 0
    while count is None or n < count:
        desc = dict(random.choice(DEMO_EVENTS))
        desc["time"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        writer.append({"op": "append", "records": [desc]})
        n += 1
        if count is None or n < count:
            time.sleep(every_s)


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in event writer")
    p.add_argument("--folder", help="the server folder of the day files")
    p.add_argument("--socket", help="MariaDB socket (SQL rows)")
    p.add_argument("--database", help="database holding `Eventlog`")
    p.add_argument("--plan", help="a file of commands (JSON)")
    p.add_argument("--command", help="one command or a list of them (JSON text)")
    p.add_argument("--demo-every", type=float, help="write a demo event every so many seconds")
    p.add_argument("--log", help="JSON-lines log of what was written")
    args = p.parse_args(argv)
    w = Writer(args.folder, args.socket, args.database, args.log)
    if args.plan:
        with open(args.plan, encoding="utf-8") as fh:
            w.run(json.load(fh))
    if args.command:
        w.run(json.loads(args.command))
    if args.demo_every:
        demo_loop(w, args.demo_every)
    return 0


if __name__ == "__main__":
    sys.exit(main())
