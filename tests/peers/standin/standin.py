#!/usr/bin/python3
"""Stand-in for the communication server the client talks to.

One TCP listener on loopback. A connection carries three kinds of traffic, told apart by their
first bytes:

  plain controller frame   0xA0|area, n, n bytes (node, command, data)
  extended frame           FF 00 5A A5, area<<4 | len>>8, len & 0xFF, len bytes
  JSON request             a JSON object text with no length prefix and no terminator

Modes:
  model   answers from a site model loaded from a fixture file (see README.md)
  script  plays a script of expected bytes, replies in segments with gaps, silence, closes

Standard library only.
"""
import argparse
import json
import os
import pickle
import signal
import socket
import socketserver
import struct
import sys
import threading
import time

import cardtable
import carpark
import download
import lifts
import readers
import users

EXT_MAGIC = b"\xff\x00\x5a\xa5"
# JSON faults that change the reply rather than replace it.
REPLY_FAULTS = ("half", "oversize", "drip", "slow")
AREAS = 16
NODES = 256
POINTS = 64
NAME_BYTES = 72


# ----------------------------------------------------------------------------------------------
# Hex text: "0x" and two upper-case digits per byte.

def hex_text(data: bytes) -> str:
    return "0x" + data.hex().upper()


def hex_bytes(text: str) -> bytes:
    """Decodes as the protocol does: skip two characters, pairs of 0-9A-F, anything else 0xFF."""
    digits = "0123456789ABCDEF"
    out = bytearray()
    body = text[2:]
    for i in range(0, len(body), 2):
        pair = body[i:i + 2]
        if len(pair) == 2 and pair[0] in digits and pair[1] in digits:
            out.append(digits.index(pair[0]) * 16 + digits.index(pair[1]))
        else:
            out.append(0xFF)
    return bytes(out)


def utf16_field(text: str, size: int) -> bytes:
    raw = text.encode("utf-16-le")[:size - 2]
    return raw + b"\x00" * (size - len(raw))


# ----------------------------------------------------------------------------------------------
# Reading whole messages off a connection.

class Conn:
    """Buffered reads with a deadline on one socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def fill(self, timeout=None):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return None
        except OSError:
            chunk = b""
        if chunk:
            self.buf += chunk
        return chunk

    def read_exact(self, n, timeout=30.0):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            chunk = self.fill(left)
            if chunk is None:
                return None
            if chunk == b"":
                return None
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def read_message(self):
        """One frame or JSON request: (kind, bytes) or (None, None) at close."""
        while not self.buf:
            if self.fill(None) in (b"", None):
                return None, None
        first = self.buf[0]
        if first == 0xFF:
            head = self.read_exact(6)
            if head is None:
                return None, None
            if head[:4] != EXT_MAGIC:
                return "bad", head
            length = ((head[4] & 0x0F) << 8) | head[5]
            body = self.read_exact(length)
            if body is None:
                return None, None
            return "ext", head + body
        if 0xA0 <= first <= 0xAF:
            head = self.read_exact(2)
            if head is None:
                return None, None
            body = self.read_exact(head[1])
            if body is None:
                return None, None
            return "frame", head + body
        if first in b"{ \t\r\n":
            decoder = json.JSONDecoder()
            while True:
                text = bytes(self.buf).decode("utf-8", "replace").lstrip()
                if text.endswith("}"):
                    try:
                        _, end = decoder.raw_decode(text)
                        raw = text[:end].encode("utf-8")
                        self.buf.clear()
                        return "json", raw
                    except ValueError:
                        pass
                chunk = self.fill(None)
                if chunk in (b"", None):
                    return None, None
        data = bytes(self.buf)
        self.buf.clear()
        return "bad", data


# ----------------------------------------------------------------------------------------------
# Model mode: a site of areas and nodes.

class Node:
    def __init__(self, number, desc):
        self.number = number
        self.desc = desc
        self.name = desc.get("name", "")
        self.model = int(desc.get("model", 0))
        self.ctl = int(desc.get("ctl", 0))
        self.online = bool(desc.get("online", True))
        self.polled = bool(desc.get("polled", True))
        self.words = [int(desc.get("word_default", 0)) & 0xFFFFFFFF] * POINTS
        for k, v in desc.get("io", {}).items():
            self.words[int(k)] = int(v) & 0xFFFFFFFF
        # Controller memory that the frame handlers keep, by kind and key.
        self.memory = {}


class Area:
    def __init__(self, number, desc):
        self.number = number
        self.name = desc.get("name", "")
        self.flag = int(desc.get("flag", 3))
        self.nodes = {}
        for n in desc.get("nodes", []):
            self.nodes[int(n["node"])] = Node(int(n["node"]), n)
        self.names = bytearray(NAME_BYTES * NODES)
        for n in self.nodes.values():
            self.names[n.number * NAME_BYTES:(n.number + 1) * NAME_BYTES] = utf16_field(n.name, NAME_BYTES)

    def node(self, n):
        return self.nodes.get(n)


SERVER_DEFAULTS = {
    "name": "DorielServer stand-in",
    "ver": "10.2",
    "MemVersion": 0x902,
    "MemSize": 548,
    "AreaNodeSize": 2438336,
    "ServerPath": "/srv/doriel",
    "ClientPath": "/srv/doriel/client",
    "Users": 50000,
    "DutyType": 0,
    "db_used": 0,
}


class FrameHandler:
    """One entry of the controller command table: a command byte, a test that tells it apart
    from others sharing the byte (frame length, model, sub-byte), and what it does."""

    def __init__(self, cmd, name, match=None, handle=None):
        self.cmd = cmd
        self.name = name
        self.match = match or (lambda f: True)
        self.handle = handle or (lambda model, f: (1, b""))


class Frame:
    """A decoded controller frame as the handlers see it."""

    def __init__(self, kind, area, node, cmd, data, length):
        self.kind = kind      # "frame" or "ext"
        self.area = area
        self.node = node      # Node or None
        self.node_number = None
        self.cmd = cmd
        self.data = data      # bytes after the command byte
        self.length = length  # n of a plain frame (node + cmd + data), L of an extended one

    @property
    def model(self):
        return self.node.model if self.node else None

    def sub(self, i=0):
        return self.data[i] if len(self.data) > i else None


# -- access rules ---------------------------------------------------------------------------

TWELVE_ZONE_MODELS = (10, 11, 16, 20)


def register_access_rules(model):
    """Access-rule frames the controllers keep in their memory."""

    def time_zone(m, f):
        # 0x2A, n = 34: zone, the constant 1, link byte (bit 7 holiday), level, then Sunday to
        # Saturday on and off times in minutes, high byte first.
        if f.kind != "frame" or f.length != 34 or len(f.data) != 32 or f.data[1] != 1:
            return 0, b""
        zone = f.data[0]
        limit = 12 if f.node.model in TWELVE_ZONE_MODELS else 64
        if f.node.model == 9 or zone >= limit:
            return 0, b""
        times = struct.unpack(">14H", f.data[4:32])
        f.node.memory.setdefault("timezones", {})[str(zone)] = {
            "link": f.data[2] & 0x7F, "holiday": bool(f.data[2] & 0x80), "level": f.data[3],
            "days": [[times[2 * d], times[2 * d + 1]] for d in range(7)]}
        f.memory_key = "timezones"
        return 1, b""

    model.register(FrameHandler(0x2A, "time_zone", handle=time_zone))


LISTENER = None   # the listening socket, once main has made it


def die():
    """The server killed where it stands: no reply, no orderly close; the kernel drops its
    connections. The listener stops first, so a client that sees its connection end and
    connects again at once finds nobody listening rather than the dying process."""
    if LISTENER is not None:
        try:
            LISTENER.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    os.kill(os.getpid(), signal.SIGKILL)


class Model:
    def __init__(self, fixture, log_path=None, memory_path=None):
        self.lock = threading.Lock()
        self.server = dict(SERVER_DEFAULTS)
        self.server.update(fixture.get("server", {}))
        self.omit = set(fixture.get("omit", []))
        self.areas = [Area(a, {}) for a in range(AREAS)]
        for desc in fixture.get("areas", []):
            a = int(desc["area"])
            self.areas[a] = Area(a, desc)
        self.faults = [dict(f) for f in fixture.get("faults", [])]
        self.log_path = log_path
        self.seq = 0
        self.frame_replies = fixture.get("frame_replies", [])
        self.fixture_faults = fixture.get("frame_faults", [])
        self.handlers = {}
        self.register_defaults()
        self.memory_path = memory_path
        self.load_memory()

    # -- controller memory across a restart -----------------------------------------------
    # Controllers keep their memory while the server is down: with a memory file, what the
    # nodes hold is saved after every frame and preset, and taken back at start.
    def load_memory(self):
        if not self.memory_path or not os.path.exists(self.memory_path):
            return
        with open(self.memory_path, "rb") as fh:
            kept = pickle.load(fh)
        for (a, n), memory in kept.items():
            node = self.areas[a].node(n)
            if node is not None:
                node.memory = memory

    def save_memory(self):
        """Called with the lock held."""
        if not self.memory_path:
            return
        kept = {(a.number, n.number): n.memory for a in self.areas for n in a.nodes.values() if n.memory}
        tmp = self.memory_path + ".tmp"
        with open(tmp, "wb") as fh:
            pickle.dump(kept, fh)
        os.replace(tmp, self.memory_path)

    # -- controller command table ---------------------------------------------------------
    def register(self, handler):
        """Later entries for a byte are tried first, so a specific form can be added over the
        general one."""
        self.handlers.setdefault(handler.cmd, []).insert(0, handler)

    def register_defaults(self):
        def ack(model, f):
            return 1, b""

        for cmd in range(256):
            self.register(FrameHandler(cmd, "cmd%02X" % cmd, handle=ack))
        # Canned replies from the fixture, told apart by the same keys the subsystems' own
        # entries use: command byte, frame kind and length, model and sub-byte.
        register_access_rules(self)
        users.register_users(self, FrameHandler)
        carpark.register_carpark(self, FrameHandler)
        download.register_download(self, FrameHandler)
        # After the download's general forms: a lift controller's own forms are tried first.
        lifts.register_lifts(self, FrameHandler)
        cardtable.register_cardtable(self, FrameHandler)
        readers.register_readers(self, FrameHandler)
        for desc in self.frame_replies:
            self.register(self.canned(desc))

    @staticmethod
    def canned(desc):
        cmd = int(desc["cmd"])
        keys = {k: desc[k] for k in ("kind", "len", "model", "sub") if k in desc}

        def match(f):
            return (("kind" not in keys or f.kind == keys["kind"])
                    and ("len" not in keys or f.length == keys["len"])
                    and ("model" not in keys or f.model == keys["model"])
                    and ("sub" not in keys or f.sub(int(desc.get("sub_at", 0))) == keys["sub"]))

        def handle(model, f):
            return int(desc.get("code", 1)), bytes.fromhex(desc.get("data", ""))
        return FrameHandler(cmd, desc.get("name", "cmd%02X" % cmd), match=match, handle=handle)

    def dispatch(self, frame):
        for h in self.handlers.get(frame.cmd, []):
            if h.match(frame):
                return h
        return None

    # -- log ------------------------------------------------------------------------------
    def log(self, entry):
        with self.lock:
            self.seq += 1
            entry = dict(entry, seq=self.seq)
            if self.log_path:
                with open(self.log_path, "a") as fh:
                    fh.write(json.dumps(entry, sort_keys=True) + "\n")

    # -- frames ---------------------------------------------------------------------------
    def on_frame(self, kind, raw):
        with self.lock:
            fault = download.frame_fault(self, kind, raw)
        if fault in ("silence", "close", "kill"):
            self.log({"kind": kind, "raw": raw.hex().upper(), "fault": fault})
            if fault == "kill":
                die()
            return fault
        out = self.take_frame(kind, raw)
        if fault == "kill_after":
            # The controller took the frame; the server dies before its reply goes out.
            self.log({"kind": kind, "raw": raw.hex().upper(), "fault": fault})
            die()
        return download.split_reply(out) if fault == "late" else out

    def take_frame(self, kind, raw):
        if kind == "frame":
            area = raw[0] & 0x0F
            body = raw[2:]
            length = raw[1]
        else:
            area = raw[4] >> 4
            length = ((raw[4] & 0x0F) << 8) | raw[5]
            body = raw[6:]
        node_number = body[0] if len(body) > 0 else 0
        cmd = body[1] if len(body) > 1 else None
        entry = {"kind": kind, "area": area, "len": length, "node": node_number,
                 "cmd": cmd, "data": body[2:].hex().upper(), "raw": raw.hex().upper()}
        with self.lock:
            node = self.areas[area].node(node_number)
            if cmd is None:
                code, data, name = 0, b"", "short"
            elif node is None or not node.online:
                code, data, name = 0, b"", "offline"
            else:
                frame = Frame(kind, area, node, cmd, body[2:], length)
                frame.node_number = node_number
                h = self.dispatch(frame)
                code, data = h.handle(self, frame)
                name = h.name
                # A handler that keeps controller memory shows what it holds now.
                if getattr(frame, "memory_key", None):
                    entry["memory"] = {frame.memory_key: node.memory.get(frame.memory_key)}
                # User memory: only the entry the frame touched.
                if getattr(frame, "user_entry", None):
                    entry["user"] = frame.user_entry
                self.save_memory()
        entry.update(name=name, code=code)
        self.log(entry)
        reply_body = bytes([node_number, code]) + data
        if kind == "frame":
            return bytes([0xA0 | area, len(reply_body)]) + reply_body
        n = len(reply_body)
        return EXT_MAGIC + bytes([(area << 4) | ((n >> 8) & 0x0F), n & 0xFF]) + reply_body

    # -- JSON -----------------------------------------------------------------------------
    def fault_for(self, req):
        cmds = req.get("cmd_array") if isinstance(req, dict) else None
        if not isinstance(cmds, list):
            return None
        with self.lock:
            for f in self.faults:
                if f.get("times", 1) <= 0:
                    continue
                for c in cmds:
                    if not isinstance(c, dict) or c.get("c_cmd") != f.get("cmd"):
                        continue
                    if "area" in f and c.get("Area") != f["area"]:
                        continue
                    if "node" in f and c.get("Node") != f["node"]:
                        continue
                    if "has" in f and f["has"] not in c:
                        continue
                    f["times"] = f.get("times", 1) - 1
                    return f
        return None

    def on_json(self, raw):
        try:
            req = json.loads(raw)
        except ValueError:
            self.log({"kind": "json", "raw": raw.decode("utf-8", "replace"), "error": "unparsable"})
            return json.dumps({"resp_err": "(0x80000001)request can not be parsed!"}).encode()
        self.log({"kind": "json", "raw": raw.decode("utf-8", "replace"),
                  "cmds": [c.get("c_cmd") for c in req.get("cmd_array") or [] if isinstance(c, dict)]})
        chosen = self.fault_for(req) or {}
        fault = chosen.get("action", "close") if chosen else None
        if fault == "kill":
            die()
        if fault is not None and fault not in REPLY_FAULTS:
            return fault
        if not isinstance(req, dict) or req.get("cmd_array") is None:
            return json.dumps({"resp_err": "(0x80000002)command array can not be null!"}).encode()
        resp = []
        with self.lock:
            for c in req["cmd_array"]:
                if not isinstance(c, dict):
                    continue
                resp.extend(self.answer(c))
        out = json.dumps({"resp_array": resp}, separators=(",", ":")).encode()
        if fault is None:
            return out
        if fault == "half":
            return out[:len(out) // 2]
        if fault == "oversize":
            return out + b" " * int(chosen.get("size", 400000))
        # drip: the reply one byte every every_ms (1), then, when it is through, nothing more;
        # slow: the whole reply after delay_ms.
        return (fault, out, chosen.get("every_ms", 1) / 1000.0 if fault == "drip" else chosen.get("delay_ms", 0) / 1000.0)

    def answer(self, c):
        cmd = c.get("c_cmd")
        fn = {1000: self.cmd1000, 1001: self.cmd1001, 1002: self.cmd1002,
              1006: self.cmd1006, 1007: self.cmd1007, 1010: self.cmd_user, 1011: self.cmd_user,
              9001: self.cmd_dump, 9002: self.cmd_preset}.get(cmd)
        if fn is None:
            return [{"c_cmd": cmd, "c_resp": 5, "c_err": "(0x80000004)Unknow Command"}]
        try:
            return fn(c)
        except (KeyError, TypeError, ValueError, IndexError) as e:
            return [{"c_cmd": cmd, "c_resp": 5, "c_err": "(0x80000005)%s" % e}]

    def cmd1000(self, c):
        r = {"c_cmd": 1000, "c_resp": 3}
        for k, v in self.server.items():
            if k not in self.omit:
                r[k] = v
        return [r]

    # Test-only commands (the client never sends them): a node's user memory, read and preset.
    def test_node(self, c):
        node = self.areas[int(c["Area"])].node(int(c["Node"]))
        if node is None:
            raise ValueError("no such node")
        return node

    def cmd_dump(self, c):
        node = self.test_node(c)
        return [dict(users.dump(node), **download.dump(node), **lifts.dump(node), **readers.dump(node),
                     c_cmd=9001, c_resp=3)]

    def cmd_preset(self, c):
        users.preset(self.test_node(c), c)
        cardtable.preset(self.test_node(c), c)
        readers.preset(self.test_node(c), c)
        self.save_memory()
        return [{"c_cmd": 9002, "c_resp": 3}]

    @staticmethod
    def cmd_user(c):
        # User look-up and update by address, as the server's sample responder answers them.
        cmd = c.get("c_cmd")
        if c.get("addr") is None:
            return [{"c_cmd": cmd, "c_resp": 5, "c_err": "(0x80000003)User Address can not be null!"}]
        r = {"c_cmd": cmd, "c_resp": 3, "addr": c["addr"]}
        if cmd == 1010:
            r.update(name="name completed", tag_id0="0x0000000012345678", tag_id1="0x00000000ABCDEF01")
        else:
            if "name" in c:
                r["name"] = "sample name"
            if "tag_id0" in c:
                r["tag_id0"] = "0x0000000012345678"
        return [r]

    @staticmethod
    def node_range(c):
        s = int(c["Start Node"]) & 0xFF
        e = int(c["End Node"]) & 0xFF
        return s, e

    def cmd1001(self, c):
        a = int(c["Area"])
        area = self.areas[a]
        s, e = self.node_range(c)
        nodes = range(s, e + 1)
        r = {"c_cmd": 1001, "c_resp": 3, "Area": a, "Start Node": s, "End Node": e}

        def node(n):
            return area.node(n)
        if "AreaFlag" in c:
            r["AreaFlag"] = area.flag
        if "AreaName" in c:
            r["AreaName"] = hex_text(utf16_field(area.name, NAME_BYTES))
        if "PollNode" in c:
            r["PollNode"] = "".join("1" if node(n) and node(n).polled else "0" for n in nodes)
        if "Online" in c:
            r["Online"] = "".join("1" if node(n) and node(n).online else "0" for n in nodes)
        if "NetFamily" in c:
            r["NetFamily"] = hex_text(bytes(node(n).model if node(n) else 0 for n in nodes))
        if "CtlCode" in c:
            r["CtlCode"] = hex_text(bytes(node(n).ctl if node(n) else 0 for n in nodes))
        if "NetIdName" in c:
            r["NetIdName"] = hex_text(bytes(area.names[s * NAME_BYTES:(e + 1) * NAME_BYTES]))
        if "IO_Array" in c:
            sp, ep = self.point_range(c)
            r["IO_Array"] = [{"Node": n, "StartPp": sp, "EndPp": ep, "IOSta": self.words_hex(a, n, sp, ep)}
                             for n in nodes]
        return [r]

    @staticmethod
    def point_range(c):
        sp = max(0, min(POINTS - 1, int(c.get("StartPp", 0))))
        ep = max(0, min(POINTS - 1, int(c.get("EndPp", POINTS - 1))))
        return sp, ep

    def words_hex(self, a, n, sp, ep):
        node = self.areas[a].node(n)
        words = node.words if node else [0] * POINTS
        return hex_text(b"".join(words[i].to_bytes(4, "little") for i in range(sp, ep + 1)))

    def cmd1002(self, c):
        # One node's status words StartPp..EndPp.
        a = int(c["Area"])
        n = int(c["Node"]) & 0xFF
        sp, ep = self.point_range(c)
        r = {"c_cmd": 1002, "c_resp": 3, "Area": a, "Node": n, "IO_Array": []}
        if ep >= sp:
            r["IO_Array"].append({"Index": sp, "IOSta": self.words_hex(a, n, sp, ep)})
        return [r]

    def cmd1006(self, c):
        a = int(c["Area"])
        s, e = self.node_range(c)
        block = hex_bytes(c["NetIdName"])
        area = self.areas[a]
        for n in range(s, e + 1):
            rec = block[n * NAME_BYTES:(n + 1) * NAME_BYTES]
            if len(rec) == NAME_BYTES:
                area.names[n * NAME_BYTES:(n + 1) * NAME_BYTES] = rec
        return [{"c_cmd": 1006, "c_resp": 3, "Area": a}]

    def cmd1007(self, c):
        a = int(c["Area"])
        n = int(c["Node"]) & 0xFF
        node = self.areas[a].node(n)
        for el in c.get("IO_Array") or []:
            idx = int(el["Index"])
            data = hex_bytes(el["IOSta"])
            for k in range(len(data) // 4):
                if node and 0 <= idx + k < POINTS:
                    node.words[idx + k] = int.from_bytes(data[4 * k:4 * k + 4], "little")
        return [{"c_cmd": 1007, "c_resp": 3, "Area": a, "Node": n}]


# ----------------------------------------------------------------------------------------------
# Script mode.

class Script:
    """Connections in order, each a list of steps:
      {"expect": "A30401020304"}       bytes (hex) the client must send next
      {"expect_text": "{...}"}         the same as text
      {"send": "hex", "gap_ms": 5}     bytes to send, then a pause
      {"send_text": "..."}             text to send
      {"drip": "hex", "every_ms": 1, "for_ms": 60000}  the bytes again and again with pauses,
                                       until for_ms or until the client closes ("cut" logged)
      {"sleep_ms": 3000}               silence
      {"close": true}                  close the connection
      {"reset": true}                  close it with a reset
      {"expect_close": true, "within_ms": 5000}  the client must close the connection
    A connection beyond the list is closed at once. Results go to the log, one line per step."""

    def __init__(self, desc, log_path):
        self.connections = desc.get("connections", [])
        self.next = 0
        self.lock = threading.Lock()
        self.log_path = log_path

    def log(self, entry):
        with self.lock:
            if self.log_path:
                with open(self.log_path, "a") as fh:
                    fh.write(json.dumps(entry, sort_keys=True) + "\n")

    def take(self):
        with self.lock:
            i = self.next
            self.next += 1
        return i, (self.connections[i] if i < len(self.connections) else None)

    def run(self, sock):
        i, steps = self.take()
        conn = Conn(sock)
        if steps is None:
            self.log({"conn": i, "extra": True})
            return
        for j, step in enumerate(steps):
            entry = {"conn": i, "step": j}
            if "expect" in step or "expect_text" in step:
                want = bytes.fromhex(step["expect"]) if "expect" in step else step["expect_text"].encode()
                got = conn.read_exact(len(want), step.get("within_ms", 30000) / 1000.0)
                entry.update(ok=(got == want), got=(got or b"").hex().upper())
                self.log(entry)
                if got != want:
                    return
            elif "send" in step or "send_text" in step:
                data = bytes.fromhex(step["send"]) if "send" in step else step["send_text"].encode()
                try:
                    sock.sendall(data)
                except OSError:
                    entry.update(ok=False)
                    self.log(entry)
                    return
                if step.get("gap_ms"):
                    time.sleep(step["gap_ms"] / 1000.0)
                entry.update(ok=True)
                self.log(entry)
            elif "drip" in step:
                # The bytes over and over, one send every every_ms, for for_ms or until the
                # client closes the connection ("cut").
                data = bytes.fromhex(step["drip"])
                end = time.monotonic() + step.get("for_ms", 60000) / 1000.0
                sent, cut = 0, False
                while time.monotonic() < end:
                    try:
                        sock.sendall(data)
                    except OSError:
                        cut = True
                        break
                    sent += len(data)
                    time.sleep(step.get("every_ms", 1) / 1000.0)
                entry.update(ok=True, sent=sent, cut=cut)
                self.log(entry)
                if cut:
                    return
            elif "sleep_ms" in step:
                time.sleep(step["sleep_ms"] / 1000.0)
                entry.update(ok=True)
                self.log(entry)
            elif step.get("close"):
                entry.update(ok=True, closed=True)
                self.log(entry)
                return
            elif step.get("reset"):
                # Close with a reset rather than an orderly end.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                entry.update(ok=True, reset=True)
                self.log(entry)
                sock.close()
                return
            elif step.get("expect_close"):
                deadline = time.monotonic() + step.get("within_ms", 10000) / 1000.0
                closed = False
                extra = b""
                while time.monotonic() < deadline:
                    chunk = conn.fill(max(0.01, deadline - time.monotonic()))
                    if chunk == b"":
                        closed = True
                        break
                    if chunk:
                        extra += chunk
                entry.update(ok=closed and not conn.buf, got=bytes(conn.buf).hex().upper())
                self.log(entry)
                return
        # Keep the connection open until the client goes, so a late read sees no close.
        while conn.fill(None) not in (b"", None):
            pass


# ----------------------------------------------------------------------------------------------

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        srv = self.server
        if srv.script is not None:
            srv.script.run(sock)
            return
        model = srv.model
        conn = Conn(sock)
        while True:
            kind, raw = conn.read_message()
            if kind is None:
                return
            if kind == "bad":
                model.log({"kind": "bad", "raw": raw.hex().upper()})
                return
            if kind == "json":
                out = model.on_json(raw)
                if out == "close":
                    return
                if out == "silence":
                    continue
                if isinstance(out, tuple):
                    how, out, pause = out
                    if how == "slow":
                        time.sleep(pause)
                    else:
                        try:
                            for i in range(len(out)):
                                sock.sendall(out[i:i + 1])
                                time.sleep(pause)
                        except OSError:
                            model.log({"kind": "json", "drip_cut": True, "sent": i})
                            return
                        model.log({"kind": "json", "drip_cut": False, "sent": len(out)})
                        continue
                if out == "garbage":
                    out = b"this is not json"
                elif out == "no_resp_array":
                    out = b'{"resp_err":"busy"}'
            else:
                out = model.on_frame(kind, raw)
                if out == "close":
                    return
                if out == "silence":
                    continue
                if isinstance(out, tuple):
                    head, out, gap = out
                    try:
                        sock.sendall(head)
                    except OSError:
                        return
                    time.sleep(gap)
            try:
                sock.sendall(out)
            except OSError:
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in communication server")
    p.add_argument("mode", choices=["model", "script"])
    p.add_argument("file", help="site fixture (model) or script (script), JSON")
    p.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    p.add_argument("--port", type=int, default=0, help="port (0 picks a free one)")
    p.add_argument("--port-file", help="write the port here once listening")
    p.add_argument("--log", help="JSON-lines log of decoded frames, requests or script steps")
    p.add_argument("--memory", help="model mode: keep the controllers' memory in this file across restarts")
    p.add_argument("--events-folder", help="model mode: write live events to today's day file here")
    p.add_argument("--events-every", type=float, default=15.0, help="seconds between live events")
    args = p.parse_args(argv)
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        p.error("the stand-in listens on loopback only")
    with open(args.file, encoding="utf-8") as fh:
        desc = json.load(fh)
    srv = Server((args.host, args.port), Handler)
    global LISTENER
    LISTENER = srv.socket
    srv.script = Script(desc, args.log) if args.mode == "script" else None
    srv.model = Model(desc, args.log, args.memory) if args.mode == "model" else None
    port = srv.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as fh:
            fh.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("stand-in %s mode on %s:%d" % (args.mode, args.host, port), flush=True)
    if args.events_folder and srv.model:
        import events
        writer = events.Writer(args.events_folder, log=args.log)
        threading.Thread(target=events.demo_loop, args=(writer, args.events_every), daemon=True).start()
    try:
        srv.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
