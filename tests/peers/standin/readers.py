"""Readers on a controller's reader bus, reached through the pass-through frames 0x23 (node,
0x23, inner length, inner) and 0x30 (node, 0x30, port, 16-bit value, 16-bit inner length,
inner), which lifts.py unwraps; the inner frame is reader number, reader command, data.

A node's fixture names its readers in "bus": reader number (decimal text) -> {"status": hex
data bytes of the reader's status reply, "read_code": the code of memory-read replies (3 unless
given; some readers answer 2), "capacity": user records (1024 unless given), and what the reader
holds at start: "mem" {address: hex bytes}, "users" {slot: fields}}. Each reader keeps
memory["bus"][reader]:
  "mem"    the H-series reader memory: 48 site codes (2 bytes, high byte first) at 32-127, and
           a 5-byte record per user at 128 + 5u + 3(u // 25) (card code, PIN, bits 6-7 access
           mode and bits 0-5 site index), 1,024 records;
  "users"  slot (decimal text) -> the fields that the reader's user write 0x83 carried;
  "ports"  the bus ports and values of the 0x30 frames it received, in order.
A reader not named in the fixture (or by a 9002 preset) is not there: frames to it fail.

The controller's own user write of the range tool (0x83 with n = 28 or 12) goes into the
node's users memory of users.py, so that its 0x87 read answers it."""

import struct

import lifts
import users

WRITE_DONE_EXT = 4
DATA = 3
USERS = 1024
PAGE = 128
MEM_SIZE = PAGE + (USERS // 25 + 1) * PAGE   # 5,376 bytes
LONG_SUBTYPES = tuple(range(0xC0, 0xC7)) + (0xD0,)


def record_address(u):
    return PAGE + 5 * u + 3 * (u // 25)


def bus_of(node):
    return node.memory.setdefault("bus", {})


def reader_of(node, number, create=False):
    """The reader's memory, made on first use when the fixture names it (or create)."""
    bus = bus_of(node)
    key = str(number)
    if key not in bus:
        desc = (node.desc.get("bus") or {}).get(key)
        if desc is None and not create:
            return None
        desc = desc or {}
        bus[key] = {"mem": bytearray(MEM_SIZE), "users": {}, "ports": [],
                    "status": desc.get("status", ""), "read_code": int(desc.get("read_code", DATA)),
                    "capacity": int(desc.get("capacity", USERS))}
        fill(bus[key], desc)
    return bus[key]


def fill(r, desc):
    """Memory bytes ({address: hex}) and user records ({slot: fields}) of a fixture or preset."""
    for addr, text in (desc.get("mem") or {}).items():
        data = bytes.fromhex(text)
        a = int(addr)
        r["mem"][a:a + len(data)] = data
    for slot, fields in (desc.get("users") or {}).items():
        r["users"].setdefault(str(int(slot)), {}).update(fields)


def sub_type(r):
    """Data byte 12 of the reader's status reply, 0 when it is shorter."""
    status = bytes.fromhex(r["status"])
    return status[12] if len(status) > 12 else 0


def on_bus(handler):
    """An inner-frame handler for a reader named on the node's bus; others are left alone."""
    def inner(f, b, port):
        r = reader_of(f.node, b[0])
        if r is None:
            return None
        if port is not None:
            r["ports"].append([port, f.data[1] << 8 | f.data[2]])
        return handler(f, r, b)
    return inner


def status(f, r, b):
    if len(b) != 2:
        return 0, b""
    return DATA, bytes.fromhex(r["status"])


def memory_read(f, r, b):
    if len(b) != 5:
        return 0, b""
    addr, n = struct.unpack_from(">HB", b, 2)
    if addr + n > MEM_SIZE:
        return 0, b""
    return r["read_code"], bytes([n]) + bytes(r["mem"][addr:addr + n])


def memory_write(f, r, b):
    if len(b) < 5 or len(b) != 5 + b[4]:
        return 0, b""
    addr, n = struct.unpack_from(">HB", b, 2)
    if addr + n > MEM_SIZE:
        return 0, b""
    r["mem"][addr:addr + n] = b[5:5 + n]
    return WRITE_DONE_EXT, b""


def user_write(f, r, b):
    # Long form (29 bytes): reader, 0x83, 0x01, slot, card bits 48-63 and 32-47, site, card,
    # 32-bit PIN, access byte, zone, 0, door mask, end yy mm dd, level << 6, anti-passback, 0 0 0.
    # Short form (13 bytes): reader, 0x83, slot, site, card, PIN, mode | anti-passback, zone, mask.
    if len(b) == 29 and b[2] == 0x01:
        slot, high, site, card, pin, access, zone, _, mask, yy, mo, dd, level, apb = \
            struct.unpack_from(">HIHHIBBBB3BBB", b, 3)
        fields = {"form": "long", "card_high": high, "site": site, "card": card, "pin32": pin,
                  "access": access, "zone": zone, "mask": mask, "end": [yy, mo, dd], "level": level >> 6,
                  "apb": 1 if apb & 0x80 else 0}
    elif len(b) == 13:
        slot, site, card, pin = struct.unpack_from(">4H", b, 2)
        fields = {"form": "short", "site": site, "card": card, "pin16": pin, "mode": b[10] & 3,
                  "apb": 1 if b[10] & 0x80 else 0, "zone": b[11], "mask": b[12]}
    else:
        return 0, b""
    if slot >= r["capacity"]:
        return 0, b""
    r["users"][str(slot)] = fields
    f.user_entry = {"bus": {str(b[0]): {str(slot): fields}}}
    return WRITE_DONE_EXT, b""


def user_read(f, r, b):
    # Short reply (length byte 11): count, site, card, PIN, mode 0-3, zone. Long reply (length
    # byte 29): count, card bits 48-63 and 32-47, site, card, PIN, access byte, zone, door mask,
    # end yy mm dd, level, padding. The long one comes from readers whose status sub-type keeps
    # long records.
    if len(b) != 5 or b[4] != 1:
        return 0, b""
    slot, = struct.unpack_from(">H", b, 2)
    if slot >= r["capacity"]:
        return 0, b""
    u = r["users"].get(str(slot), {})
    access = u.get("access", (u.get("mode", 0) & 3) << 6)
    if sub_type(r) in LONG_SUBTYPES:
        high = u.get("card_high", 0)
        pin = u.get("pin32", u.get("pin16", 0))
        return DATA, struct.pack(">BHHHHIBBB3BB7x", 1, high >> 16, high & 0xFFFF, u.get("site", 0),
                                 u.get("card", 0), pin, access, u.get("zone", 0) & 0x3F, u.get("mask", 0),
                                 *u.get("end", [0, 0, 0]), u.get("level", 0))
    return DATA, struct.pack(">BHHHBB", 1, u.get("site", 0), u.get("card", 0),
                             u.get("pin32", u.get("pin16", 0)) & 0xFFFF, access >> 6, u.get("zone", 0) & 0x3F)


def controller_write(m, f):
    # The controller's own 0x83 of the range tool. Long (n = 28): node, 0x83, 0x01, address,
    # card bits 48-63 and 32-47, site, card, 32-bit PIN, access byte, zone, 0, door mask, end yy
    # mm dd, level << 6, anti-passback, 0 0. Short (n = 12): node, 0x83, address, site, card, PIN,
    # mode, zone.
    b = users.frame_of(f)
    if f.length == 28 and b[2] == 0x01:
        addr, high, site, card, pin, access, zone, _, mask, yy, mo, dd, level, apb = \
            struct.unpack_from(">HIHHIBBBB3BBB", b, 3)
        users.keep(f, addr, {"form": "range_long", "card_high": high, "site": site, "card": card, "pin32": pin,
                             "pin16": pin & 0xFFFF, "access": access, "zone": zone, "mask": mask,
                             "end": [yy, mo, dd], "level": level >> 6, "apb": 1 if apb & 0x80 else 0})
        return WRITE_DONE_EXT, b""
    if f.length == 12:
        addr, site, card, pin = struct.unpack_from(">4H", b, 2)
        users.keep(f, addr, {"form": "range_short", "site": site, "card": card, "pin16": pin, "mode": b[10] & 3,
                             "zone": b[11]})
        return WRITE_DONE_EXT, b""
    return 0, b""


_inner_registered = False


def register_readers(model, FrameHandler):
    global _inner_registered
    if not _inner_registered:   # module state: once however many models a process makes
        _inner_registered = True
        for cmd, handler in ((0x24, status), (0x12, memory_read), (0x20, memory_write), (0x83, user_write),
                             (0x87, user_read)):
            lifts.register_inner(cmd, on_bus(handler))
    model.register(FrameHandler(0x83, "range_user_write", handle=controller_write,
                                match=lambda f: f.kind == "frame" and f.length in (12, 28)))


def dump(node):
    return {"bus": {k: {"mem": bytes(r["mem"]).hex().upper(), "users": r["users"], "ports": r["ports"]}
                    for k, r in bus_of(node).items()}}


def preset(node, c):
    """c["bus"]: reader -> {"mem": {address: hex bytes}, "users": {slot: fields}, "status": hex,
    "read_code": n, "capacity": n}; a reader not there yet is put on the bus."""
    for key, desc in (c.get("bus") or {}).items():
        r = reader_of(node, int(key), create=True)
        fill(r, desc)
        for k in ("status",):
            if k in desc:
                r[k] = desc[k]
        for k in ("read_code", "capacity"):
            if k in desc:
                r[k] = int(desc[k])
