#!/usr/bin/python3
"""Scripts for the stand-in's script mode: a model-22 download of the 16 users card_cases.py
writes ("sixteen"), every frame built here with struct, with faults on the way.

  fault_cases.py retry FOLDER    silence on the anti-passback frame, a reply tail 50 ms late on
                                 the erase, a close in the middle of the first batch; each
                                 fault is followed by a new connection that takes the same
                                 bytes again, then the rest
  fault_cases.py cancel FOLDER   node 22 goes silent on its initial status (the operator
                                 cancels); node 23 is then served whole on a new connection
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import card_cases  # noqa: E402

AREA = 1
USERS = 16
STATUS = bytes.fromhex("0000000000000000300A0B0000000000")


def wire(body):
    return (struct.pack("BB", 0xA0 | AREA, len(body)) + body).hex().upper()


def reply(node, code, data=b""):
    return wire(struct.pack("BB", node, code) + data)


def frames(folder, node):
    """(frame, reply) in order: status, initial status, anti-passback, erase, two batches."""
    with open(os.path.join(folder, "users.usranti"), "rb") as fh:
        anti = fh.read()
    count = (USERS + 7) // 8
    apb = struct.pack(">BBBHBB", node, 0x86, 0x04, 0, 0, count) + anti[:count] + bytes(128 - count)
    out = [(struct.pack("BB", node, 0x24), reply(node, 3, STATUS)),
           (struct.pack("BB", node, 0x86), reply(node, 1)),
           (apb, reply(node, 1)),
           (struct.pack(">BBHH", node, 0x85, 0, USERS - 1), reply(node, 4))]
    for f in card_cases.frames84(folder, node, USERS):
        out.append((f, reply(node, 1)))
    return [(wire(f), r) for f, r in out]


def retry(folder):
    f = frames(folder, 22)
    assert len(f) == 6
    c0 = [{"expect": f[0][0]}, {"send": f[0][1]}, {"expect": f[1][0]}, {"send": f[1][1]},
          {"expect": f[2][0]}, {"sleep_ms": 25000}, {"close": True}]
    late = f[3][1]
    c1 = [{"expect": f[2][0]}, {"send": f[2][1]},
          {"expect": f[3][0]}, {"send": late[:6], "gap_ms": 50}, {"send": late[6:]}]
    half = len(f[4][0]) // 2 // 2 * 2
    c2 = [{"expect": f[3][0]}, {"send": f[3][1]}, {"expect": f[4][0][:half]}, {"close": True}]
    c3 = [{"expect": f[4][0]}, {"send": f[4][1]}, {"expect": f[5][0]}, {"send": f[5][1]}]
    return {"connections": [c0, c1, c2, c3]}


def cancel(folder):
    f22, f23 = frames(folder, 22), frames(folder, 23)
    c0 = [{"expect": f22[0][0]}, {"send": f22[0][1]}, {"expect": f22[1][0]}, {"close": True}]
    c1 = []
    for frame, answer in f23:
        c1 += [{"expect": frame}, {"send": answer}]
    return {"connections": [c0, c1]}


if __name__ == "__main__":
    print(json.dumps({"retry": retry, "cancel": cancel}[sys.argv[1]](sys.argv[2])))
