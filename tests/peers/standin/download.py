"""What the stand-in controllers keep of a download: the clock, holidays, door groups, the
initial card status, the anti-passback map, erases, batches of users, the site-code table and
the model-10 dates. Users go into the same memory["users"] entries that users.py keeps.

Frame positions count from the node byte; multi-byte numbers are high byte first."""

import struct

import users

DONE = 1
DONE_EXT = 4

# Anti-passback map in controller memory (memory write 0x20): base address by model.
APB_BASE = {9: 0x1480, 10: 0x2100, 11: 0x2100, 16: 0x2100, 20: 0x6100, 21: 0x6100}
APB_BLOCK = {9: 16, 10: 32, 11: 32, 16: 32, 20: 32, 21: 32}
MAX_APB_FRAMES = 59
M9_USERS = (0x0080, 0x1480)      # model 9: 25 users of 5 bytes in each 128-byte block
M9_SITE = (0x0020, 0x0080)       # model 9: 48 site codes
DATES_BASE = 0x3900              # model 10: begin and end date of each user, 4 bytes


def frame_of(f):
    return users.frame_of(f)


def mem(node, key, default):
    return node.memory.setdefault(key, default)


def counted(node, key):
    c = node.memory.setdefault("counts", {})
    c[key] = c.get(key, 0) + 1


def apb_put(node, offset, data):
    m = mem(node, "apb", {})
    for i, v in enumerate(data):
        m[offset + i] = v


# -- access rules ----------------------------------------------------------------------------

def clock(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 9:
        return 0, b""
    sec, minute, hour, wday, day, month, yy = b[2:9]
    if not (sec < 60 and minute < 60 and hour < 24 and 1 <= wday <= 7 and 1 <= day <= 31 and 1 <= month <= 12):
        return 0, b""
    f.node.memory["clock"] = {"cmd": f.cmd, "time": [hour, minute, sec], "weekday": wday,
                              "date": [yy, month, day]}
    f.memory_key = "clock"
    return DONE, b""


def holidays(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length < 4 or f.model == 9:
        return 0, b""
    start, count = b[2], b[3]
    if f.length != (count + 2) * 2 or start + count > 120:
        return 0, b""
    h = mem(f.node, "holidays", {})
    for i in range(count):
        h[str(start + i)] = [b[4 + 2 * i], b[5 + 2 * i]]
    f.memory_key = "holidays"
    return DONE, b""


def groups_clear(m, f):
    if f.kind != "frame" or f.length != 2:
        return 0, b""
    f.node.memory["groups"] = {}
    counted(f.node, "group_clear")
    return DONE, b""


def group(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 38 or b[3] != 1:
        return 0, b""
    mem(f.node, "groups", {})[str(b[2])] = {"link": b[4], "level": b[5], "doors": b[6:38].hex().upper()}
    return DONE, b""


def ext_start(m, f):
    # node, 0x2E or 0x2B, 0, 0, 0, 0: the start of a run of aliases or begin dates.
    b = frame_of(f)
    if f.kind != "ext" or f.length != 6 or b[2:6] != bytes(4):
        return 0, b""
    counted(f.node, "start%02X" % f.cmd)
    return DONE_EXT, b""


# -- user card download ------------------------------------------------------------------------

def initial_status(m, f):
    if f.length != 2:
        return 0, b""
    counted(f.node, "initial_status")
    return DONE, b""


def apb86(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 135 or b[2] != 0x04 or b[5] != 0:
        return 0, b""
    offset, count = struct.unpack_from(">H", b, 3)[0], b[6]
    if count > 128:
        return 0, b""
    apb_put(f.node, offset, b[7:7 + count])
    counted(f.node, "apb_frames")
    return DONE, b""


def apbA5(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 136 or b[6] != 0:
        return 0, b""
    addr, = struct.unpack_from(">I", b, 2)
    count = b[7]
    if count > 128 or addr < 0x2000:
        return 0, b""
    apb_put(f.node, addr - 0x2000, b[8:8 + count])
    counted(f.node, "apb_frames")
    return DONE, b""


def apb22(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 38 or b[5] != 0x02:
        return 0, b""
    offset, = struct.unpack_from(">H", b, 2)
    count = b[4]
    if count > 32:
        return 0, b""
    apb_put(f.node, offset, b[6:6 + count])
    counted(f.node, "apb_frames")
    return DONE, b""


def drop_users(node, first, last):
    u = users.users_of(node)
    for a in range(first, last + 1):
        u.pop(str(a), None)


def erase84_or_batch(m, f):
    b = frame_of(f)
    if f.kind != "frame":
        return 0, b""
    if f.length == 5 and b[2:5] == bytes(3):
        users.users_of(f.node).clear()
        counted(f.node, "erase")
        return DONE_EXT, b""
    if f.length < 4 or b[2] != 0:
        return 0, b""
    k = b[3]
    if k == 0 or k > 8 or f.length != 4 + 26 * k:
        return 0, b""
    shown = {}
    for i in range(k):
        at = 4 + 26 * i
        (addr, h48, h32, site, card, pin, access, zone, mask, yy, mo, dd, lz) = \
            struct.unpack_from(">5HIBBH4B", b, at)
        if b[at + 22:at + 26] != bytes(4):
            return 0, b""
        users.keep(f, addr, {"form": "batch", "card_high": (h48 << 16) | h32, "site": site, "card": card,
                             "pin32": pin, "pin16": pin & 0xFFFF, "access": access, "zone": zone,
                             "mask": mask, "end": [yy, mo, dd], "level": lz >> 6, "zone2": lz & 0x3F})
        shown.update(f.user_entry)
    f.user_entry = shown
    return DONE, b""


def erase85(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 6:
        return 0, b""
    first, last = struct.unpack_from(">HH", b, 2)
    if last < first:
        return 0, b""
    drop_users(f.node, first, last)
    mem(f.node, "erased", []).append([first, last])
    return DONE_EXT, b""


def erase31(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 5 or b[4] != 0xFA:
        return 0, b""
    first, = struct.unpack_from(">H", b, 2)
    drop_users(f.node, first, first + 249)
    mem(f.node, "erased", []).append([first, first + 249])
    return DONE, b""


def site26(m, f):
    b = frame_of(f)
    if f.kind != "frame" or f.length != 44 or b[3] != 4:
        return 0, b""
    s = mem(f.node, "site", {})
    for i in range(4):
        vals = struct.unpack_from(">5H", b, 4 + 10 * i)
        s[str(b[2] + i)] = vals[0]
    return DONE, b""


def memory_write(m, f):
    """The generic memory write of users.py, then what the written bytes mean on this model."""
    code, data = users.w20(m, f)
    if code == 0:
        return code, data
    b = frame_of(f)
    start, count = struct.unpack_from(">HB", b, 2)
    model = f.model
    node = f.node
    cells = node.memory.get("mem", {})
    end = start + count
    if model in APB_BASE and start >= APB_BASE[model] and start < APB_BASE[model] + MAX_APB_FRAMES * APB_BLOCK[model]:
        apb_put(node, start - APB_BASE[model], b[5:5 + count])
        counted(node, "apb_frames")
    if model == 9 and start < M9_USERS[1] and end > M9_USERS[0]:
        touched = set()
        for a in range(max(start, M9_USERS[0]), min(end, M9_USERS[1])):
            block, within = divmod(a - M9_USERS[0], 128)
            if within < 125:
                touched.add(block * 25 + within // 5)
        for u in sorted(touched):
            at = M9_USERS[0] + 128 * (u // 25) + 5 * (u % 25)
            raw = bytes(cells.get(str(at + i), 0) for i in range(5))
            if raw == bytes(5):
                users.users_of(node).pop(str(u), None)
                continue
            card, pin = struct.unpack(">HH", raw[:4])
            users.users_of(node)[str(u)] = {"form": "m9", "card": card, "pin16": pin,
                                            "site_index": raw[4] & 0x3F, "access": raw[4] & 0xC0}
    if model == 9 and start < M9_SITE[1] and end > M9_SITE[0]:
        s = mem(node, "site", {})
        for i in range((max(start, M9_SITE[0]) - M9_SITE[0]) // 2, (min(end, M9_SITE[1]) - M9_SITE[0]) // 2):
            a = M9_SITE[0] + 2 * i
            s[str(i)] = (cells.get(str(a), 0) << 8) | cells.get(str(a + 1), 0)
    if model == 10 and start >= DATES_BASE:
        for u in range((start - DATES_BASE) // 4, (end - DATES_BASE) // 4):
            a = DATES_BASE + 4 * u
            begin = (cells.get(str(a), 0) << 8) | cells.get(str(a + 1), 0)
            stop = (cells.get(str(a + 2), 0) << 8) | cells.get(str(a + 3), 0)
            users.users_of(node).setdefault(str(u), {})["dates"] = [begin, stop]
    return code, data


def register_download(model, FrameHandler):
    plain = lambda n: (lambda f: f.kind == "frame" and f.length == n)
    ext = lambda n: (lambda f: f.kind == "ext" and f.length == n)
    for cmd, name, handle, match in (
            (0x28, "clock", clock, plain(9)),
            (0x23, "clock", clock, plain(9)),
            (0x2C, "holidays", holidays, lambda f: f.kind == "frame"),
            (0x32, "group_clear", groups_clear, plain(2)),
            (0x2B, "door_group", group, plain(38)),
            (0x2B, "begin_start", ext_start, ext(6)),
            (0x2E, "alias_start", ext_start, ext(6)),
            (0x27, "initial_status", initial_status, plain(2)),
            (0x86, "initial_status", initial_status, plain(2)),
            (0x86, "apb_write", apb86, plain(135)),
            (0xA5, "apb_write", apbA5, plain(136)),
            (0x22, "apb_write", apb22, plain(38)),
            (0x84, "user_batch", erase84_or_batch, lambda f: f.kind == "frame"),
            (0x85, "erase_range", erase85, plain(6)),
            (0x31, "erase_block", erase31, plain(5)),
            (0x26, "site_table", site26, plain(44)),
            (0x20, "memory_write", memory_write,
             lambda f: f.kind == "frame" and f.length >= 5 and f.length == 5 + f.data[2])):
        model.register(FrameHandler(cmd, name, match=match, handle=handle))


def dump(node):
    """Keys added to the 9001 dump."""
    mm = node.memory
    apb = mm.get("apb", {})
    size = (max(apb) + 1) if apb else 0
    return {"clock": mm.get("clock"), "holidays": mm.get("holidays", {}), "timezones": mm.get("timezones", {}),
            "groups": mm.get("groups", {}), "site": mm.get("site", {}), "counts": mm.get("counts", {}),
            "erased": mm.get("erased", []),
            "apb": bytes(apb.get(i, 0) for i in range(size)).hex().upper()}


# -- frame faults ------------------------------------------------------------------------------

def frame_fault(model, kind, raw):
    """A fault the fixture's "frame_faults" put on the nth frame of a command (area and node
    optional): "silence" (the frame is lost, no reply), "close" (the connection closes before
    the frame is taken), "late" (the frame is taken, and its reply's tail comes 50 ms after
    its head), "kill" (the server dies before taking it) or "kill_after" (the server takes it,
    then dies before replying). Returns the action or None."""
    faults = getattr(model, "frame_faults", None)
    if faults is None:
        faults = model.frame_faults = [dict(f, seen=0) for f in model.fixture_faults]
    if kind == "frame":
        area, body = raw[0] & 0x0F, raw[2:]
    else:
        area, body = raw[4] >> 4, raw[6:]
    if len(body) < 2:
        return None
    for f in faults:
        if f.get("cmd") != body[1] or f.get("kind", "frame") != kind:
            continue
        if f.get("area", area) != area or f.get("node", body[0]) != body[0]:
            continue
        f["seen"] += 1
        if f["seen"] == f.get("nth", 1):
            return f.get("action", "silence")
    return None


def split_reply(reply):
    """The late reply: its first three bytes, then the rest after 50 ms."""
    return reply[:3], reply[3:], 0.05
