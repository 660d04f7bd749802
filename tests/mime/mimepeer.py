#!/usr/bin/python3
"""Python's email package as the independent reader of what the message library writes.

Output is one "key hex" line per fact (values as UTF-8 bytes in hex), so the C++ tests
need no JSON reader.

  mimepeer.py message FILE      facts about a message file: defects, headers, tree, bodies, parts
  mimepeer.py dates TS...       email.utils.format_datetime of each moment in the local zone (TZ)
  mimepeer.py addresses         one address text per stdin line -> getaddresses() of it
"""
import hashlib
import sys
from datetime import datetime
from email import message_from_bytes, policy, utils


def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    sys.stdout.write("%s %s\n" % (key, value.hex()))


def tree(part):
    if part.is_multipart():
        return "%s(%s)" % (part.get_content_type(), ",".join(tree(p) for p in part.iter_parts()))
    return part.get_content_type()


def message(path):
    with open(path, "rb") as f:
        msg = message_from_bytes(f.read(), policy=policy.default)
    defects = []
    for part in msg.walk():
        defects.extend(type(d).__name__ for d in part.defects)
    out("defects", " ".join(defects))
    for name in ("Subject", "From", "To", "Cc", "Bcc", "Date", "MIME-Version"):
        if msg[name] is not None:
            out("header." + name, str(msg[name]))
    for name in ("From", "To", "Cc"):
        if msg[name] is not None:
            out("addresses." + name,
                "\n".join("%s\t%s" % (a.display_name, a.addr_spec) for a in msg[name].addresses))
    out("tree", tree(msg))
    for kind in ("plain", "html"):
        body = msg.get_body((kind,))
        if body is not None:
            out("body." + kind, body.get_content())
    n = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        out("part.%d.type" % n, part.get_content_type())
        out("part.%d.cte" % n, part.get("Content-Transfer-Encoding", ""))
        out("part.%d.filename" % n, part.get_filename() or "")
        payload = part.get_payload(decode=True) or b""
        out("part.%d.sha256" % n, hashlib.sha256(payload).hexdigest())
        n += 1
    out("parts", str(n))


def dates(stamps):
    for ts in stamps:
        out(ts, utils.format_datetime(datetime.fromtimestamp(int(ts)).astimezone()))


def addresses():
    for i, line in enumerate(sys.stdin.read().split("\n")):
        if line:
            found = [a for _, a in utils.getaddresses([line]) if a]
            out(str(i), ",".join(found))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "message":
        message(sys.argv[2])
    elif cmd == "dates":
        dates(sys.argv[2:])
    elif cmd == "addresses":
        addresses()
    else:
        sys.exit("unknown command " + cmd)
