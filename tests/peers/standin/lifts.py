"""Lift floors and memory of the stand-in controllers, and frames passed on by a via node.

Each node keeps memory["floors"]: user address (decimal text) -> the 8 mask bytes (hex) that
0x47 wrote and 0x48 reads; memory["mem"] (shared with the memory write 0x20 of users.py):
16-bit address -> byte, read by 0x12; memory["mem32"]: 32-bit address -> byte, written by 0xA5
and read by 0xA4. A via node keeps memory["via"]: target node -> the same keys for the
controller behind it, plus "port" (the bus port of the last 0x30 frame). Frame positions
count from the node byte; multi-byte numbers are high byte first. Read replies carry one
byte (the count asked, low byte) before the data, so the data begin at reply byte 4."""

import struct

FOUR_BYTE_FLOOR_MODELS = (5, 15, 17, 19)
WRITE_DONE = 1
WRITE_DONE_EXT = 4
DATA = 3


def frame_of(f):
    return bytes([f.node_number, f.cmd]) + f.data


class Target:
    """The memory of one controller: a node's, or a target's behind a via node."""

    def __init__(self, memory, model):
        self.memory = memory
        self.model = model


def mem_write(t, key, start, data, mask):
    mem = t.memory.setdefault(key, {})
    for i, b in enumerate(data):
        mem[str((start + i) & mask)] = b


def mem_read(t, key, start, n, mask):
    mem = t.memory.get(key, {})
    return bytes(int(mem.get(str((start + i) & mask), 0)) for i in range(n))


def floors_write(t, user, data):
    floors = t.memory.setdefault("floors", {})
    per = 4 if len(data) == 4 else 8
    for i in range(len(data) // per):
        old = bytes.fromhex(floors.get(str(user + i), "00" * 8))
        new = data[i * per:(i + 1) * per] + old[per:]
        floors[str(user + i)] = new.hex().upper()


def floors_read(t, user, n):
    floors = t.memory.get("floors", {})
    per = 4 if t.model in FOUR_BYTE_FLOOR_MODELS else 8
    out = b""
    for i in range(n // per):
        out += bytes.fromhex(floors.get(str(user + i), "00" * 8))[:per]
    return out


def memory_frame(t, b):
    """A memory or floor frame (node byte first) against a target: (code, data) or None."""
    if len(b) < 2:
        return None
    cmd = b[1]
    if cmd == 0x20 and len(b) >= 5 and len(b) == 5 + b[4]:
        start, n = struct.unpack_from(">HB", b, 2)
        mem_write(t, "mem", start, b[5:5 + n], 0xFFFF)
        return WRITE_DONE_EXT, b""
    if cmd == 0x12 and len(b) == 5:
        start, n = struct.unpack_from(">HB", b, 2)
        return DATA, bytes([n]) + mem_read(t, "mem", start, n, 0xFFFF)
    if cmd == 0xA5 and len(b) >= 8:
        addr, n = struct.unpack_from(">IH", b, 2)
        if len(b) != 8 + n:
            return None
        mem_write(t, "mem32", addr, b[8:8 + n], 0xFFFFFFFF)
        return WRITE_DONE_EXT, b""
    if cmd == 0xA4 and len(b) == 8:
        addr, n = struct.unpack_from(">IH", b, 2)
        return DATA, bytes([n & 0xFF]) + mem_read(t, "mem32", addr, n, 0xFFFFFFFF)
    if cmd == 0x47 and len(b) >= 5 and len(b) == 5 + b[4]:
        user, n = struct.unpack_from(">HB", b, 2)
        if n == 0 or (n != 4 and n % 8):
            return None
        floors_write(t, user, b[5:5 + n])
        return WRITE_DONE, b""
    if cmd == 0x48 and len(b) == 5:
        user, n = struct.unpack_from(">HB", b, 2)
        return DATA, bytes([n]) + floors_read(t, user, n)
    return None


def via_target(f, target):
    return Target(f.node.memory.setdefault("via", {}).setdefault(str(target), {}), None)


# Inner frames passed on are dispatched by their command byte: handlers registered for it (the
# door command 0x21 below, the readers of readers.py) are tried in order, and one that answers
# None leaves the frame to the next; memory and floor frames nobody took go to the target's
# memory. The lift frames here never carry 0x21.
inner_handlers = {}


def register_inner(cmd, handler):
    inner_handlers.setdefault(cmd, []).append(handler)


def passed_on(f, inner, port=None):
    cmd = inner[1] if len(inner) >= 2 else None
    for h in inner_handlers.get(cmd, []):
        r = h(f, inner, port)
        if r is not None:
            return r
    if cmd == 0x21 or len(inner) < 2:
        return 0, b""
    t = via_target(f, inner[0])
    if port is not None:
        t.memory["port"] = port
    r = memory_frame(t, inner)
    if r is None:
        return 0, b""
    return r


def wrap23(m, f):
    b = frame_of(f)
    if len(b) < 3 or len(b) != 3 + b[2]:
        return 0, b""
    return passed_on(f, b[3:])


def wrap30(m, f):
    b = frame_of(f)
    if len(b) < 7:
        return 0, b""
    port = b[2]
    n, = struct.unpack_from(">H", b, 5)
    if len(b) != 7 + n:
        return 0, b""
    return passed_on(f, b[7:], port)


def direct(m, f):
    r = memory_frame(Target(f.node.memory, f.model), frame_of(f))
    if r is None:
        return 0, b""
    return r


# -- anti-passback -----------------------------------------------------------------------------
# memory["apb_states"]: user address (decimal text) -> 0 outside, 1 inside, 2 undetermined; users
# never set have the fixture's "apb_states" entry, else its "apb_default" (0 when absent).
# Resets make users outside.

def apb_state(node, user):
    kept = node.memory.get("apb_states", {}).get(str(user))
    if kept is None:
        kept = node.desc.get("apb_states", {}).get(str(user), node.desc.get("apb_default", 0))
    return int(kept)


def apb_set(node, user, state):
    node.memory.setdefault("apb_states", {})[str(user)] = state


def apb_bitmap(node, first_byte, count, flag):
    want = 1 if flag == 0 else 2
    out = bytearray()
    for i in range(first_byte, first_byte + count):
        v = 0
        for j in range(8):
            if apb_state(node, 8 * i + j) == want:
                v |= 1 << j
        out.append(v)
    return bytes(out)


def apb_write13(m, f):
    b = frame_of(f)
    user, = struct.unpack_from(">H", b, 2)
    if b[4] > 2:
        return 0, b""
    apb_set(f.node, user, b[4])
    f.user_entry = {"apb": {str(user): b[4]}, "lot": b[5]}
    return WRITE_DONE, b""


def apb_8a(m, f):
    b = frame_of(f)
    if b[2] == 1 and len(b) == 7:
        user = int.from_bytes(b[3:6], "big")
        if b[6] > 2:
            return 0, b""
        apb_set(f.node, user, b[6])
        f.user_entry = {"apb": {str(user): b[6]}}
        return WRITE_DONE_EXT, b""
    if b[2] == 0 and len(b) == 9:
        first = int.from_bytes(b[3:6], "big")
        count, = struct.unpack_from(">H", b, 6)
        return DATA, apb_bitmap(f.node, first, count, b[8])
    return 0, b""


def apb_read13(m, f):
    b = frame_of(f)
    first, count, flag = struct.unpack_from(">HBB", b, 2)
    return DATA, bytes([count]) + apb_bitmap(f.node, first, count, flag)


def apb_reset_all(m, f):
    f.node.memory["apb_states"] = {}
    f.node.desc["apb_states"] = {}
    f.node.desc["apb_default"] = 0
    return WRITE_DONE, b""


def apb_reset_range(m, f):
    b = frame_of(f)
    first, last = struct.unpack_from(">HH", b, 3)
    for u in range(first, last + 1):
        apb_set(f.node, u, 0)
    return WRITE_DONE_EXT, b""


def fixture_data(key):
    def handle(m, f):
        text = f.node.desc.get(key)
        return (DATA, bytes.fromhex(text)) if text is not None else (0, b"")
    return handle


# -- doors, readers and outputs ---------------------------------------------------------------
# memory["doors"]: reader (decimal text; 17 and 18 the Wiegand ports, "1" the door of a
# single-door controller) -> {"armed", "released", "last"}; a door is open when the fixture's
# "door_open" lists its reader. memory["outputs"]: bits 0-3 for outputs 1-4 (0x21 by mask
# 0x10 << k); the fixture's "inputs" are the input bits that 0x13 reports. memory["free_door"]:
# the start and end minutes of the last free-door window (0x5C).

def door(node, reader):
    return node.memory.setdefault("doors", {}).setdefault(str(reader), {"armed": False, "released": False})


def door_open(node, reader):
    return reader in node.desc.get("door_open", [])


def act(node, reader, code):
    d = door(node, reader)
    if code == 0x80:
        d["armed"] = True
    elif code == 0x81:
        d["armed"] = False
    elif code in (0x82, 0x84):
        d["released"] = True
    elif code == 0x83:
        d["released"] = False
    if code:
        d["last"] = code


def reader_byte(node, reader):
    d = door(node, reader)
    return (0x10 if d["armed"] else 0) | (0x40 if d["released"] else 0) | (1 if door_open(node, reader) else 0)


def passed_reader(f, inner, port):
    """0x21 to reader inner[0] behind the node (0x23 or 0x30): the reader's byte at reply byte 5."""
    if len(inner) != 3:
        return None
    reader = inner[0]
    act(f.node, reader, inner[2])
    return DATA, bytes([0, 0, reader_byte(f.node, reader)])


register_inner(0x21, passed_reader)


def status_bytes(node):
    """Reply bytes 3-10 of a direct 0x21: by model, as each family reports its doors."""
    out = bytearray(8)
    if node.model == 22:
        d17, d18 = door(node, 17), door(node, 18)
        out[7] = (1 if d17["armed"] else 0) | (2 if d18["armed"] else 0)
        out[3] = (0 if d17["released"] else 1) | (0 if d18["released"] else 0x10)
        out[2] = (2 if door_open(node, 17) else 0) | (8 if door_open(node, 18) else 0)
    elif node.model == 18:
        d = door(node, 1)
        out[7] = 1 if d["armed"] else 0
        out[3] = 1 if d["released"] else 0
        out[2] = 8 if door_open(node, 1) else 0
    else:
        out[2] = reader_byte(node, 1)
    return bytes(out)


def direct21(m, f):
    b = frame_of(f)
    if len(b) == 6:
        # Outputs (the Wiegand ports of a reader controller, the outputs of a 160E).
        on, mask = b[2], b[5]
        outputs = f.node.memory.get("outputs", 0)
        bits = (mask >> 4) & 0x0F
        f.node.memory["outputs"] = (outputs | bits) if on else (outputs & ~bits)
        for k, reader in ((0, 17), (1, 18)):
            door(f.node, reader)["released"] = bool(f.node.memory["outputs"] & (1 << k))
        return WRITE_DONE, b""
    if len(b) == 3:
        act(f.node, 17 if f.model == 22 else 1, b[2])
        return DATA, status_bytes(f.node)
    if len(b) == 4 and f.model == 22:
        act(f.node, {0: 17, 1: 18}.get(b[3], 17), b[2])
        f.node.memory["selector"] = b[3]
        return DATA, status_bytes(f.node)
    return 0, b""


def io13(m, f):
    outputs = f.node.memory.get("outputs", 0)
    return DATA, bytes([0, 0, 0, (outputs & 0x0F) << 4, int(f.node.desc.get("inputs", 0)) & 0x0F])


def t3f(m, f):
    d = door(f.node, 1)
    return DATA, bytes([0, (0x10 if d["armed"] else 0) | (0x20 if d["released"] else 0) | (1 if door_open(f.node, 1) else 0)])


def t24(m, f):
    b = frame_of(f)
    code = {(1, 1): 0x80, (1, 0): 0x81, (0, 1): 0x84, (0, 0): 0x82, (0, 2): 0x83}.get((b[2], b[3]))
    if code is None:
        return 0, b""
    act(f.node, 1, code)
    f.node.memory["last_24"] = [b[2], b[3]]
    return WRITE_DONE, b""


def free5c(m, f):
    b = frame_of(f)
    start, end = struct.unpack_from(">HH", b, 3)
    f.node.memory["free_door"] = [start, end]
    return WRITE_DONE, b""


def register_lifts(model, FrameHandler):
    plain = lambda f: f.kind == "frame"
    for cmd, name in ((0x47, "floor_write"), (0x48, "floor_read"), (0xA4, "memory_read32")):
        model.register(FrameHandler(cmd, name, match=plain, handle=direct))
    # 0xA5 with n = 136 is the download's anti-passback map, not floor memory.
    model.register(FrameHandler(0xA5, "memory_write32", match=lambda f: plain(f) and f.length != 136, handle=direct))
    model.register(FrameHandler(0x12, "memory_read", match=lambda f: plain(f) and f.length == 5, handle=direct))
    # 0x23 with n = 9 is the clock of the models that take it so.
    model.register(FrameHandler(0x23, "pass_through", match=lambda f: plain(f) and f.length != 9, handle=wrap23))
    model.register(FrameHandler(0x30, "bus_pass_through", match=plain, handle=wrap30))
    m13 = lambda n: (lambda f: plain(f) and f.length == n and f.model == 13)
    m22 = lambda n, sub: (lambda f: plain(f) and f.length == n and f.model == 22 and f.sub() == sub)
    model.register(FrameHandler(0x2E, "apb_write", match=m13(6), handle=apb_write13))
    model.register(FrameHandler(0x8A, "apb_write", match=m22(7, 1), handle=apb_8a))
    model.register(FrameHandler(0x8A, "apb_read", match=m22(9, 0), handle=apb_8a))
    model.register(FrameHandler(0x1A, "apb_read", match=m13(7), handle=apb_read13))
    model.register(FrameHandler(0x27, "apb_reset", match=m13(2), handle=apb_reset_all))
    model.register(FrameHandler(0x86, "apb_reset", match=m22(8, 1), handle=apb_reset_range))
    length = lambda n: (lambda f: plain(f) and f.length == n)
    model.register(FrameHandler(0x21, "door_or_output", match=plain, handle=direct21))
    model.register(FrameHandler(0x13, "io_status", match=length(2), handle=io13))
    model.register(FrameHandler(0x3F, "door_status", match=length(2), handle=t3f))
    model.register(FrameHandler(0x24, "door_command", match=length(4), handle=t24))
    model.register(FrameHandler(0x5C, "free_door", match=length(7), handle=free5c))
    model.register(FrameHandler(0x5A, "wg_doors", match=lambda f: length(2)(f) and "wg_doors" in f.node.desc,
                                handle=fixture_data("wg_doors")))
    model.register(FrameHandler(0x15, "readers", match=lambda f: length(2)(f) and "readers" in f.node.desc,
                                handle=fixture_data("readers")))
    model.register(FrameHandler(0x12, "readers", match=lambda f: length(3)(f) and f.sub() == 0x81 and "readers" in f.node.desc,
                                handle=fixture_data("readers")))
    model.register(FrameHandler(0x14, "counts", match=lambda f: plain(f) and f.length == 2 and "counts" in f.node.desc,
                                handle=fixture_data("counts")))


def dump(node):
    return {"floors": node.memory.get("floors", {}), "mem32": node.memory.get("mem32", {}),
            "via": node.memory.get("via", {}), "apb_states": node.memory.get("apb_states", {}),
            "apb_default": int(node.desc.get("apb_default", 0)), "doors": node.memory.get("doors", {}),
            "outputs": node.memory.get("outputs", 0), "free_door": node.memory.get("free_door"),
            "last_24": node.memory.get("last_24"), "selector": node.memory.get("selector")}
