"""A scripted SMTP server on loopback: exact replies, silence, stalls.

Prints "PORT n" first; then "C: <line>" for every command line it reads and "DATA <hex>" for
message data (unstuffing left to the test: the bytes are as they came, up to the end line).

usage: scripted.py SCRIPT.json
SCRIPT: {"conns": [CONN, ...]}, the last one serving every later connection. CONN:
  "greeting": text sent on accept (null: never say anything),
  "replies": {"EHLO": [text, ...], ...} by the command's first word, upper case; the last text of
             a list repeats; a missing command gets "250 OK\r\n"; DATA defaults to "354 go\r\n"
             and the end of data to "250 queued\r\n" (key "."),
  "stall_data": true: after the DATA reply, read nothing more,
  "drop_data": "mid": close the connection after the first piece of message data (prints
             "DROP mid"); "end": take the whole message (its DATA line printed), then close
             without the reply to its end,
  "flood": "line": a greeting line that never ends ("220 " and then "x" without end); "lines":
             continuation lines without end ("220-flood" again and again); either goes on until
             the client leaves, then prints "FLOODED <bytes sent>",
  "tls": [cert, key]: TLS from the first byte,
  "starttls": [cert, key]: a STARTTLS that the reply lets go ahead (2xx; "220 go ahead" by
             default) turns the connection to TLS (prints "TLS ON", or "TLSFAIL <why>"),
  "drip_tls": {"after": "accept" or "starttls", "every": seconds, "bytes": n}: a handshake that
             never ends: takes the client's hello (on accept, or after the STARTTLS go-ahead),
             then sends the head of a 16 KB handshake record and what follows one byte every
             `every` seconds; prints "DRIP LEFT <bytes sent>" when the client leaves first, or
             "DRIP END" after n bytes (and closes),
  "reset": "COMMAND": instead of the reply to that command, reset the connection (RST; prints
             "RESET <command>"),
  "late": {"COMMAND": seconds, ...}: the reply to that command comes so many seconds late
             ("greeting" for the greeting); prints "LATE <command>" once it went out.
"bind": the address to listen on (127.0.0.1 when absent).
Every chunk of bytes that arrives in clear is printed as well, "RAW <hex>", so a test can tell
what crossed the wire unprotected.
"""
import json
import select
import socket
import ssl
import struct
import sys
import threading
import time


def say(text):
    print(text, flush=True)


DEFAULTS = {"DATA": "354 go\r\n", ".": "250 queued\r\n", "QUIT": "221 bye\r\n",
            "EHLO": "250-peer.test\r\n250 SIZE 1000000\r\n", "STARTTLS": "220 go ahead\r\n"}


def receive(conn, state):
    chunk = conn.recv(65536)
    if chunk and not state["tls"]:
        say("RAW " + chunk.hex())
    return chunk


def flood(conn, kind):
    head, piece = (b"220 ", b"x" * 65536) if kind == "line" else (b"220-", b"220-flood\r\n" * 6000)
    sent = 0
    try:
        conn.sendall(head)
        sent += len(head)
        while True:
            conn.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    say("FLOODED %d" % sent)


def client_left(conn, seconds, kept=None):
    """Waits up to seconds; True when the client closed its side meanwhile. What the client
    sends meanwhile goes to kept (a bytearray) when given."""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return False
        readable, _, _ = select.select([conn], [], [], left)
        if not readable:
            return False
        try:
            chunk = conn.recv(65536)
        except OSError:
            return True
        if not chunk:
            return True
        if kept is not None:
            kept += chunk


def drip(conn, plan):
    """A TLS handshake record that arrives one byte at a time."""
    conn.recv(65536)  # the client's hello
    record = b"\x16\x03\x03\x40\x00" + b"\x02" + b"\x00" * (plan["bytes"] + 16)
    for sent in range(plan["bytes"]):
        try:
            conn.sendall(record[sent:sent + 1])
        except OSError:
            say("DRIP LEFT %d" % sent)
            return
        if client_left(conn, plan["every"]):
            say("DRIP LEFT %d" % (sent + 1))
            return
    say("DRIP END")


def late(conn, plan, what, kept=None):
    delay = plan.get("late", {}).get(what)
    if delay and client_left(conn, delay, kept):
        say("LEFT " + what)
        return False
    return True


def serve(conn, plan):
    replies = {k.upper(): list(v) for k, v in plan.get("replies", {}).items()}
    used = {}

    def reply_for(cmd):
        lst = replies.get(cmd)
        if not lst:
            return DEFAULTS.get(cmd, "250 OK\r\n")
        i = used.get(cmd, 0)
        used[cmd] = i + 1
        return lst[min(i, len(lst) - 1)]

    if plan.get("flood"):
        flood(conn, plan["flood"])
        return
    drips = plan.get("drip_tls")
    if drips and drips.get("after") == "accept":
        drip(conn, drips)
        return
    greeting = plan.get("greeting", "220 peer.test ready\r\n")
    if plan.get("stall_data"):
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if greeting is None:
        time.sleep(3600)
        return
    if not late(conn, plan, "greeting"):
        return
    conn.sendall(greeting.encode("latin-1"))
    state = {"tls": isinstance(conn, ssl.SSLSocket)}
    buf = b""
    while True:
        while b"\n" not in buf:
            chunk = receive(conn, state)
            if not chunk:
                return
            buf += chunk
        line, buf = buf.split(b"\n", 1)
        text = line.rstrip(b"\r").decode("latin-1")
        say("C: " + text)
        cmd = text.split(" ", 1)[0].upper()
        if plan.get("reset") == cmd:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            say("RESET " + cmd)
            return
        answer = reply_for(cmd)
        kept = bytearray()
        if not late(conn, plan, cmd, kept):
            return
        buf += bytes(kept)
        try:
            conn.sendall(answer.encode("latin-1"))
        except OSError:
            return
        if cmd in plan.get("late", {}):
            say("LATE " + cmd)
        if cmd == "STARTTLS" and answer.startswith("2") and drips and drips.get("after") == "starttls":
            drip(conn, drips)
            return
        if cmd == "STARTTLS" and answer.startswith("2") and plan.get("starttls"):
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(plan["starttls"][0], plan["starttls"][1])
            try:
                conn = ctx.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                say("TLSFAIL " + str(e))
                return
            state["tls"] = True
            buf = b""
            say("TLS ON")
            continue
        if cmd == "DATA" and answer.startswith("3"):
            if plan.get("stall_data"):
                time.sleep(3600)
                return
            if plan.get("drop_data") == "mid":
                if not buf:
                    receive(conn, state)
                say("DROP mid")
                return
            while b"\r\n.\r\n" not in b"\r\n" + buf:
                chunk = receive(conn, state)
                if not chunk:
                    return
                buf += chunk
            whole = b"\r\n" + buf
            end = whole.index(b"\r\n.\r\n")
            say("DATA " + whole[2:end + 2].hex())
            buf = whole[end + 5:]
            if plan.get("drop_data") == "end":
                say("DROP end")
                return
            conn.sendall(reply_for(".").encode("latin-1"))
        if cmd == "QUIT":
            return


def main():
    script = json.load(open(sys.argv[1]))
    conns = script["conns"]
    bind = script.get("bind", "127.0.0.1")
    srv = socket.socket(socket.AF_INET6 if ":" in bind else socket.AF_INET)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((bind, 0))
    srv.listen(8)
    say("PORT %d" % srv.getsockname()[1])
    n = 0
    while True:
        conn, _ = srv.accept()
        plan = conns[min(n, len(conns) - 1)]
        n += 1
        say("ACCEPT %d" % n)
        if plan.get("tls"):
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(plan["tls"][0], plan["tls"][1])
            try:
                conn = ctx.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                say("TLSFAIL " + str(e))
                conn.close()
                continue
        threading.Thread(target=lambda c=conn, s=plan: (serve(c, s), c.close()), daemon=True).start()


if __name__ == "__main__":
    main()
