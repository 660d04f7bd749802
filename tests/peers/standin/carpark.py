"""The car park of the stand-in controllers: the allowed stay, the over-stay alert switch and
the table of parked cars (entry k is car-park user 10000 + k: station and minutes, 255 minutes
a free entry), read and written by extended frames; and the gate opening of an alert.

A node's fixture may describe its car park under "carpark":
  {"allowed": 15, "alert": 0, "entries": {"12": [2, 30]},
   "fail_block": 256   (that table block answers with a failure code),
   "short_block": 0}   (that table block answers with too few bytes)
Frame positions count from the node byte; the reply data starts with the sub-command byte."""

DATA = 3
WRITE_DONE_EXT = 4
SUB = 0xF1


def state(node):
    cp = node.memory.get("carpark")
    if cp is None:
        desc = node.desc.get("carpark", {})
        cp = {"allowed": int(desc.get("allowed", 15)), "alert": int(desc.get("alert", 0)) & 1,
              "table": [[0, 255] for _ in range(512)], "gates": []}
        for k, (station, minutes) in desc.get("entries", {}).items():
            cp["table"][int(k)] = [int(station) & 0xFF, int(minutes) & 0xFF]
        node.memory["carpark"] = cp
    return cp


def is_ext(n, sub_at=None, sub=None):
    return lambda f: (f.kind == "ext" and f.length == n and len(f.data) == n - 2
                      and (sub_at is None or f.data[sub_at] == sub))


def read_settings(m, f):
    if f.data[0] != SUB or f.data[1] != 0:
        return 0, b""
    cp = state(f.node)
    return DATA, bytes([SUB, cp["allowed"], cp["alert"]])


def read_block(m, f):
    if f.data[0] != SUB or f.data[1] != 1 or f.data[4:6] != b"\x01\x00":
        return 0, b""
    start = (f.data[2] << 8) | f.data[3]
    if start + 256 > 512:
        return 0, b""
    desc = f.node.desc.get("carpark", {})
    if desc.get("fail_block") == start:
        return 0, b""
    cp = state(f.node)
    body = bytearray([SUB])
    for k in range(start, start + 256):
        body += bytes(cp["table"][k])
    if desc.get("short_block") == start:
        return DATA, bytes(body[:100])
    return DATA, bytes(body)


def write_settings(m, f):
    if f.data[0] != SUB or f.data[1] != 0:
        return 0, b""
    cp = state(f.node)
    cp["allowed"] = f.data[2]
    cp["alert"] = f.data[3] & 1
    f.memory_key = "carpark_settings"
    f.node.memory["carpark_settings"] = {"allowed": cp["allowed"], "alert": cp["alert"]}
    return WRITE_DONE_EXT, b""


def open_gate(m, f):
    # node, 0x30, 1 or 2 (gate below 9 or not), 0, 0x64, 0, 3, gate, 0x21, 0x84, 0
    d = f.data
    if d[1:5] != b"\x00\x64\x00\x03" or d[6:9] != b"\x21\x84\x00" or d[0] != (1 if d[5] < 9 else 2):
        return 0, b""
    cp = state(f.node)
    cp["gates"].append(d[5])
    f.memory_key = "carpark_gates"
    f.node.memory["carpark_gates"] = list(cp["gates"])
    return DATA, bytes([4])


def register_carpark(model, FrameHandler):
    for cmd, name, handle, match in (
            (0x12, "carpark_settings", read_settings, is_ext(4, 0, SUB)),
            (0x12, "carpark_table", read_block, is_ext(8, 0, SUB)),
            (0x20, "carpark_write", write_settings, is_ext(6, 0, SUB)),
            (0x30, "carpark_gate", open_gate, is_ext(11))):
        model.register(FrameHandler(cmd, name, match=match, handle=handle))
