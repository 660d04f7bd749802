"""User memory of the stand-in controllers: the frames that write, read and compare one user.

Each node keeps memory["users"]: user address (decimal text) -> the fields the frames carried,
as sent, under one set of names so that a read answers whatever form wrote the user, and
memory["mem"]: address (decimal text) -> byte, written by the memory write 0x20. Frame
positions count from the node byte; multi-byte numbers are high byte first."""

import struct

LAYOUT_A = (12, 13, 15, 17, 19)

WRITE_DONE = 1       # 0x33, 0x29, 0x57, 0x4D
WRITE_DONE_EXT = 4   # 0x83, 0x8B, 0x89, 0x20, 0x88, 0x2E, 0x2B
DATA = 3             # 0x12, 0x24, 0x1D, 0x87


def users_of(node):
    return node.memory.setdefault("users", {})


def keep(f, addr, fields):
    """Merge the fields into the user's entry and show that entry in the log line."""
    entry = users_of(f.node).setdefault(str(addr), {})
    entry.update(fields)
    f.user_entry = {str(addr): dict(entry)}


def frame_of(f):
    """The n bytes from the node byte on."""
    return bytes([f.node_number, f.cmd]) + f.data


def w33(m, f):
    if f.kind != "frame" or f.length != 19:
        return 0, b""
    b = frame_of(f)
    addr, = struct.unpack_from(">H", b, 2)
    if f.model in LAYOUT_A:
        pin, card, site, access, group, yy, mo, dd, zone, level, _, apb = struct.unpack_from(">3H9B", b, 4)
        fields = {"layout": "A"}
    else:
        site, pin, card, reserved, access, group, yy, mo, dd, zone, level, apb = struct.unpack_from(">3H9B", b, 4)
        fields = {"layout": "B", "reserved": reserved}
    fields.update(pin16=pin, card=card, site=site, access=access, group=group,
                  end=[yy, mo, dd], zone=zone, level=level, apb=apb)
    keep(f, addr, fields)
    return WRITE_DONE, b""


def w29(m, f):
    # One record per user (count k): layout A 13 bytes; layout B 12 bytes, or 13 when the level
    # comes twice, as the single-user form sends it.
    b = frame_of(f)
    if f.kind != "frame" or f.length < 5:
        return 0, b""
    first, k = struct.unpack_from(">HB", b, 2)
    body = f.length - 5
    if k == 0 or body % k:
        return 0, b""
    r = body // k
    if (f.model in LAYOUT_A and r != 13) or (f.model not in LAYOUT_A and r not in (12, 13)):
        return 0, b""
    for i in range(k):
        at = 5 + i * r
        if f.model in LAYOUT_A:
            pin, card, site, access, group, yy, mo, dd, zone, level = struct.unpack_from(">3H7B", b, at)
            fields = {"pin16": pin, "card": card, "site": site, "access": access, "group": group}
        else:
            pin, card, third, access, fourth, yy, mo, dd, zone, level = struct.unpack_from(">2H8B", b, at)
            if r == 13:   # record byte 4, access, door bit ... level twice
                fields = {"pin16": pin, "card": card, "reserved": third, "access": access,
                          "door_bit": fourth == 0xFF, "level2": b[at + 12]}
            else:         # site index, access, door group
                fields = {"pin16": pin, "card": card, "site_index": third, "access": access, "group": fourth}
        fields.update(end=[yy, mo, dd], door_zone=zone, level=level)
        keep(f, first + i, fields)
    return WRITE_DONE, b""


def w57(m, f):
    if f.kind != "frame" or f.length != 22:
        return 0, b""
    b = frame_of(f)
    addr, = struct.unpack_from(">H", b, 2)
    mask, = struct.unpack_from("<H", b, 4)   # low byte first in this frame
    keep(f, addr, {"mask": mask, "set_zones": list(b[6:22])})
    return WRITE_DONE, b""


def w83(m, f):
    b = frame_of(f)
    if f.kind == "frame" and f.length == 13:
        addr, site, card, pin = struct.unpack_from(">4H", b, 2)
        mode, zone, mask = b[10], b[11], b[12]
        keep(f, addr, {"form": "short", "site": site, "card": card, "pin16": pin, "mode": mode & 3,
                       "apb": 1 if mode & 0x80 else 0, "zone": zone, "mask": mask})
        return WRITE_DONE_EXT, b""
    if f.kind == "frame" and f.length == 29 and b[2] == 0x01:
        addr, high, site, card, pin, access, zone, mask, yy, mo, dd, lz, apb = \
            struct.unpack_from(">HIHHIBBH5B", b, 3)
        keep(f, addr, {"form": "long", "card_high": high, "site": site, "card": card, "pin32": pin,
                       "pin16": pin & 0xFFFF, "access": access, "zone": zone, "mask": mask,
                       "end": [yy, mo, dd], "level": lz >> 6, "zone2": lz & 0x3F,
                       "apb": 1 if apb & 0x80 else 0})
        return WRITE_DONE_EXT, b""
    return 0, b""


def w8b(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 35 or b[2] != 0x57 or b[32:35] != b"\xff\xff\xff":
        return 0, b""
    addr = int.from_bytes(b[3:6], "big")
    high, site, card, pin, access, zone, mask = struct.unpack_from(">IHHIBBH", b, 6)
    keep(f, addr, {"form": "period", "card_high": high, "site": site, "card": card, "pin32": pin,
                   "pin16": pin & 0xFFFF, "access": access, "zone": zone, "mask": mask,
                   "begin": list(b[22:25]), "start": list(b[25:27]), "end": list(b[27:30]),
                   "stop": list(b[30:32])})
    return WRITE_DONE_EXT, b""


def w89(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 24 or b[2] != 0x01 or b[6:8] != b"\x00\x01":
        return 0, b""
    addr = int.from_bytes(b[3:6], "big")
    keep(f, addr, {"set_zones": list(b[8:24])})
    return WRITE_DONE_EXT, b""


def w20(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length < 5 or f.length != 5 + b[4]:
        return 0, b""
    start, count = struct.unpack_from(">HB", b, 2)
    mem = f.node.memory.setdefault("mem", {})
    for i in range(count):
        mem[str((start + i) & 0xFFFF)] = b[5 + i]
    f.user_entry = {"mem": {str(start + i): b[5 + i] for i in range(count)}}
    return WRITE_DONE_EXT, b""


def w4d(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 18 or b[4] != 1:
        return 0, b""
    addr, = struct.unpack_from(">H", b, 2)
    d16, d17 = b[16], b[17]
    month = (d17 & 7) | (8 if d16 & 2 else 0)
    keep(f, addr, {"alias": b[5:16].hex().upper(), "begin": [d16 >> 2, month, d17 >> 3],
                   "begin_flag": d16 & 1})
    return WRITE_DONE, b""


def w2e(m, f):
    b = frame_of(f)
    if f.kind != "ext" or f.length != 22 or b[2] != 0 or b[5] != 1:
        return 0, b""
    addr, = struct.unpack_from(">H", b, 3)
    keep(f, addr, {"alias": b[6:22].hex().upper()})
    return WRITE_DONE_EXT, b""


def w2b(m, f):
    b = frame_of(f)
    if f.kind != "ext" or f.length != 9 or b[4:6] != b"\x00\x01":
        return 0, b""
    addr, = struct.unpack_from(">H", b, 2)
    keep(f, addr, {"begin": list(b[6:9])})
    return WRITE_DONE_EXT, b""


def w88(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 15 or b[2] != 1 or b[5:7] != b"\x00\x01":
        return 0, b""
    addr, = struct.unpack_from(">H", b, 3)
    keep(f, addr, {"begin": list(b[7:10]), "end": list(b[10:13])})
    return WRITE_DONE_EXT, b""


def fixture_bytes(node, key):
    text = node.desc.get(key)
    return bytes.fromhex(text) if text is not None else None


def status24(m, f):
    return DATA, fixture_bytes(f.node, "status")


def info12(m, f):
    return DATA, fixture_bytes(f.node, "info")


# The information read 0x12 (n = 2) of a controller whose fixture gives no "info": what its
# model answers. Models 3, 4, 13: data byte 1 is 3, bytes 5-20 the 16 door numbers, byte 24 the
# kind byte (0: no car park). Models 5-8, 12, 15, 17, 19: data byte 1 has the high nibble 1,
# byte 3 is the status door. Every door is the controller's own node.
INFO_DOOR_LIST = (3, 4, 13)
INFO_STATUS_DOOR = (5, 6, 7, 8, 12, 15, 17, 19)


def info12_of_model(m, f):
    data = bytearray(25)
    if f.model in INFO_DOOR_LIST:
        data[1] = 3
        data[5:21] = bytes([f.node_number]) * 16
    else:
        data[1] = 0x10
        data[3] = f.node_number
    return DATA, bytes(data)


def doors12(m, f):
    return DATA, fixture_bytes(f.node, "door_list")


def user_at(f):
    b = frame_of(f)
    addr, = struct.unpack_from(">H", b, 2)
    return users_of(f.node).get(str(addr), {})


def mode_access(u):
    return u.get("access", (u.get("mode", 0) & 3) << 6)


def r1d(m, f):
    u = user_at(f)
    end = u.get("end", [0, 0, 0])
    data = struct.pack(">BHHHBB3BBB", 1, u.get("pin16", 0), u.get("card", 0), u.get("site", 0),
                       mode_access(u), u.get("group", 0), *end, u.get("zone", 0), u.get("level", 0))
    return DATA, data


def r87(m, f):
    # Long form: 27 data bytes, so the reply's length byte is 29.
    u = user_at(f)
    high = u.get("card_high", 0)
    end = u.get("end", [0, 0, 0])
    data = struct.pack(">BHHHHIBBH3BB6x", 1, high >> 16, high & 0xFFFF, u.get("site", 0), u.get("card", 0),
                       u.get("pin32", u.get("pin16", 0)), mode_access(u), u.get("zone", 0) & 0x3F,
                       u.get("mask", 0), *end, u.get("level", 0))
    return DATA, data


def is_read(f):
    return f.kind == "frame" and f.length == 5 and f.data[2] == 1


def register_users(model, FrameHandler):

    def has(key):
        return lambda f: f.node is not None and key in f.node.desc

    plain = lambda n: (lambda f: f.kind == "frame" and f.length == n)
    ext = lambda n: (lambda f: f.kind == "ext" and f.length == n)
    for cmd, name, handle, match in (
            (0x33, "user_write", w33, plain(19)),
            (0x29, "user_doors", w29, lambda f: f.kind == "frame" and f.length >= 17),
            (0x57, "user_door_set", w57, plain(22)),
            (0x83, "user_write", w83, lambda f: f.kind == "frame" and f.length in (13, 29)),
            (0x8B, "user_period", w8b, plain(35)),
            (0x89, "user_zones", w89, plain(24)),
            (0x20, "memory_write", w20,
             lambda f: f.kind == "frame" and f.length >= 5 and f.length == 5 + f.data[2]),
            (0x4D, "user_name", w4d, plain(18)),
            (0x2E, "user_alias", w2e, ext(22)),
            (0x2B, "user_begin", w2b, ext(9)),
            (0x88, "user_dates", w88, plain(15)),
            (0x1D, "user_read", r1d, is_read),
            (0x87, "user_read", r87, is_read),
            (0x24, "status", status24, lambda f: f.length == 2 and has("status")(f)),
            (0x12, "info", info12_of_model,
             lambda f: f.kind == "frame" and f.length == 2 and f.model in INFO_DOOR_LIST + INFO_STATUS_DOOR),
            (0x12, "info", info12, lambda f: f.kind == "frame" and f.length == 2 and has("info")(f)),
            (0x12, "door_list", doors12,
             lambda f: f.kind == "frame" and f.length == 3 and f.data[0] == 5 and has("door_list")(f))):
        model.register(FrameHandler(cmd, name, match=match, handle=handle))


def dump(node):
    return {"users": users_of(node), "mem": node.memory.get("mem", {})}


def preset(node, c):
    """Merge fields into stored users (and bytes into mem), as a test sets up a difference."""
    for addr, fields in (c.get("users") or {}).items():
        users_of(node).setdefault(str(int(addr)), {}).update(fields)
    for addr, v in (c.get("mem") or {}).items():
        node.memory.setdefault("mem", {})[str(int(addr))] = int(v) & 0xFF
