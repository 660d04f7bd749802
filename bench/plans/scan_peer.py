#!/usr/bin/python3
"""The raw-protocol peer of plan_scan_bench: the point-range requests (c_cmd 1002) of one scan
pass, one JSON request each on one connection, each reply taken as the client's link takes it
(one read, then more while data turns up within 10 ms), parsed and its status words decoded.
Prints the seconds the requests took.

  scan_peer.py PORT REQUESTS     REQUESTS: lines "area node start end"
"""
import json
import select
import socket
import sys
import time

BUFFER = 0x50000
GATHER = 0.010


def gather(sock):
    data = sock.recv(BUFFER)
    if not data:
        raise SystemExit("server closed")
    while len(data) < BUFFER:
        readable, _, _ = select.select([sock], [], [], GATHER)
        if not readable:
            break
        more = sock.recv(BUFFER - len(data))
        if not more:
            break
        data += more
    return data


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    requests = []
    with open(path) as fh:
        for line in fh:
            a, n, s, e = (int(v) for v in line.split())
            requests.append(json.dumps({"cmd_array": [{"c_cmd": 1002, "Area": a, "Node": n, "StartPp": s, "EndPp": e}],
                                        "l_user": "bench"}, separators=(",", ":")).encode())
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    words = 0
    t0 = time.perf_counter()
    for req in requests:
        sock.sendall(req)
        reply = json.loads(gather(sock))
        for r in reply["resp_array"]:
            for el in r.get("IO_Array") or []:
                raw = bytes.fromhex(el["IOSta"][2:])
                words += len([int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)])
    elapsed = time.perf_counter() - t0
    sock.close()
    if not words:
        raise SystemExit("no status words in the replies")
    print("%.6f" % elapsed)


if __name__ == "__main__":
    main()
