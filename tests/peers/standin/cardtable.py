"""Controllers that keep their users themselves and are read a range at a time: the card-table
read 0x5D (four 10-byte records of the node's site table, the table 0x26 writes), the begin-date
read 0x2B (n = 6) from the user's stored begin date, and, for a node whose fixture says
"card_table": true, the 0x1D read that gives the user's card-table entry in place of the site
code. Frame positions count from the node byte; multi-byte numbers are high byte first."""

import struct

import users

DATA = 3
TABLE_ENTRIES = 200


def site_table(node):
    return node.memory.setdefault("site", {})


def r5d(m, f):
    b = users.frame_of(f)
    first, count = b[2], b[3]
    if count != 4:
        return 0, b""
    table = site_table(f.node)
    out = bytes([first])
    for i in range(4):
        out += struct.pack(">H8x", int(table.get(str(first + i), 0)) & 0xFFFF)
    return DATA, out


def r2b(m, f):
    u = users.user_at(f)
    yy, month, day = u.get("begin", [0, 0, 0])
    return DATA, bytes([yy & 0xFF, month & 0xFF, day & 0xFF])


def entry_of(node, u):
    if "site_index" in u:
        return u["site_index"] & 0xFF
    site = u.get("site")
    for k, v in sorted(site_table(node).items(), key=lambda kv: int(kv[0])):
        if v == site and int(k) < TABLE_ENTRIES:
            return int(k)
    return 0xFF


def r1d_indexed(m, f):
    u = users.user_at(f)
    end = u.get("end", [0, 0, 0])
    data = struct.pack(">BHHBBB3BBB", 1, u.get("pin16", 0), u.get("card", 0), entry_of(f.node, u),
                       users.mode_access(u), u.get("group", 0), *end, u.get("zone", 0), u.get("level", 0))
    return DATA, data


def register_cardtable(model, FrameHandler):
    plain = lambda n: (lambda f: f.kind == "frame" and f.length == n)
    indexed = lambda f: users.is_read(f) and f.node is not None and bool(f.node.desc.get("card_table"))
    begin_read = lambda f: plain(6)(f) and f.data[2:4] == b"\x00\x01"
    for cmd, name, handle, match in (
            (0x5D, "card_table", r5d, plain(4)),
            (0x2B, "begin_read", r2b, begin_read),
            (0x1D, "user_read", r1d_indexed, indexed)):
        model.register(FrameHandler(cmd, name, match=match, handle=handle))


def preset(node, c):
    """Site-table entries a test sets: {"site": {"entry": code}}."""
    for k, v in (c.get("site") or {}).items():
        site_table(node)[str(int(k))] = int(v) & 0xFFFF
