#!/usr/bin/python3
"""Loopback peers for the socket library tests. Prints "PORT <n>" once listening, then serves.

modes:
  echo                 echo every connection's bytes back until it closes
  send <text>          send text (Python escapes allowed) and close
  sendhold <text>      send text and keep the connection open until the client closes
  hold                 accept and read nothing, keep connections open
  reset [text]         accept, send text when given, then close with a reset (SO_LINGER 0)
  paced <bytes> <pieces> <seconds>  send that many pattern bytes in equal pieces, one piece each
                       <seconds> (the first at once), then close
  backlog              listen with a full queue: never accept (connects beyond the queue hang)
  source <bytes> <seed> send that many pseudo-random bytes, print the sha256 on stderr, close
  sink                 read until EOF, then print "SHA <hex> <count>" on stdout
  readline             read until EOF, print the received bytes as hex on stdout
  child                 connect to argv[2] (a port), then print "FD <fd> PID <pid>" and wait
  http-answer <text>   answer each HTTP request with text (Python escapes; "{n}" becomes the
                       request's number from 1) and close; prints "REQUEST <hex of the head>"
  tls-proxy <port>     forward one connection to 127.0.0.1:<port>; when it ends print
                       "APPDATA <n> <length>..." for the client's TLS application-data records
  tls-close <cert> <key>  TLS server: read until the client's end, print "CLEAN" (close notify) or
                       "RAGGED" (plain close); after a clean end send "bye" and its own close notify
  hold-port <port>     listen on that port of every address (0.0.0.0), keep callers waiting
  pending-caller <port> connect, print "LOCAL <own port>", then how the connection ended:
                       "DATA <text>" (then "EOF" or "RESET"), "EOF" or "RESET"
  echo-client <port> <count>  open count connections one after another; each sends "ping <i>" and
                       prints "OK <i>" when it comes back, "CLOSED <i>" when the server closes or
                       resets it; then "DONE", and the connections stay open until stdin closes
  lines <where> <plain|tls> [cert key] [first]  one connection, as server ("server": prints
                       PORT, accepts one; a TLS server needs cert and key) or client
                       ("client:<port>"; TLS without a certificate check). A client sends first (Python escapes) with the last bytes of its
                       handshake, in one write. Each stdin line is then sent (Python escapes);
                       parts split by "|" go as TLS records of their own, all in one write; a
                       line that starts with "HALF " sends only the first half of its bytes, the
                       rest going before the next line's. Prints "SENT" after each
  drip-hello <port> <seconds>  connect and send a TLS client hello one byte at a time, one each
                       <seconds> while the server keeps the connection; then "CLOSED <bytes sent>"
  caller <port> [hold] [send <text>] [expect <n>] [tls] [small]  connect (small: with a 4 KB
                       receive buffer), print "LOCAL <own port>"; tls: then the TLS handshake
                       (no certificate check); send text when asked; with hold read nothing until
                       a stdin line comes (a number there is the n to expect); then read,
                       printing "GOT <n>" once n bytes came, and "EOF" or "RESET" at the end,
                       then "TOTAL <bytes received>"
  connect-many <port> <n>  open n connections, print "CONNECTED <n>", hold them until stdin closes
  echo-tls <plain|tls> [cert key]  echo every connection's bytes back (TLS with the certificate)
  flood <plain|tls> [cert key]  accept one; send pattern bytes without pause until the client goes
  slow-sink <plain|tls> [cert key] [small]  accept one (small: with a 4 KB receive buffer); read
                       nothing until a stdin line comes, then read until the end and print
                       "SHA <hex> <count>"
  unwrap-sink <plain|tls> [cert key]  accept one; read nothing until a stdin line comes; TLS: read
                       until the TLS stream ends and print "TLS <hex> <count> CLEAN" (close
                       notify) or "TLS <hex> <count> FAULT:<reason>", then after a clean end go on
                       in clear; read until the end and print "PLAIN <hex> <count>"
  drip-answer <plain|tls> [cert key] <seconds>  accept one; TLS: take the client hello, then send
                       the answer one byte each <seconds>; plain: hold. Prints "CLOSED <bytes sent>"
                       when the client has gone
"""
import hashlib
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time


def listener(backlog=16):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    print("PORT", s.getsockname()[1], flush=True)
    return s


def pattern(count, seed):
    out = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    while len(out) < count:
        block = hashlib.sha256(block).digest()
        out += block * 64
    return bytes(out[:count])


def serve(s, handler):
    while True:
        c, _ = s.accept()
        threading.Thread(target=handler, args=(c,), daemon=True).start()


def serve_more(mode):
    s = listener()
    if mode == "http-answer":
        answer = sys.argv[2].encode("latin-1").decode("unicode_escape").encode("latin-1")
        count = 0
        while True:
            c, _ = s.accept()
            head = b""
            while b"\r\n\r\n" not in head:
                d = c.recv(4096)
                if not d:
                    break
                head += d
            count += 1
            print("REQUEST", head.hex(), flush=True)
            c.sendall(answer.replace(b"{n}", str(count).encode()))
            c.close()
    elif mode == "tls-proxy":
        c, _ = s.accept()
        up = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
        sizes = []

        # Either side may close or reset its connection at any time (the client disconnects as
        # soon as it has its answer): forwarding then just ends.
        def back():
            try:
                while True:
                    d = up.recv(65536)
                    if not d:
                        break
                    c.sendall(d)
                c.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        t = threading.Thread(target=back, daemon=True)
        t.start()
        pending = b""
        while True:
            try:
                d = c.recv(65536)
                if d:
                    up.sendall(d)
            except OSError:
                d = b""
            if not d:
                break
            pending += d
            while len(pending) >= 5:
                kind, length = pending[0], struct.unpack(">H", pending[3:5])[0]
                if len(pending) < 5 + length:
                    break
                if kind == 23:
                    sizes.append(length)
                pending = pending[5 + length:]
        try:
            up.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        print("APPDATA", len(sizes), *sizes, flush=True)
        t.join(5)
    elif mode == "tls-close":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        c, _ = s.accept()
        conn = ctx.wrap_socket(c, server_side=True, suppress_ragged_eofs=False)
        clean = False
        try:
            while conn.recv(65536):
                pass
            clean = True
        except (ssl.SSLError, OSError):
            pass
        print("CLEAN" if clean else "RAGGED", flush=True)
        if clean:
            try:
                conn.sendall(b"bye")
                conn.unwrap()
            except (ssl.SSLError, OSError):
                pass
        print("DONE", flush=True)
        time.sleep(30)


def tls_object(ctx, server_side, c):
    """An SSLObject over memory BIOs on c, its handshake done; records go out when flushed."""
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(inc, out, server_side=server_side)
    while True:
        try:
            obj.do_handshake()
            return obj, inc, out
        except ssl.SSLWantReadError:
            pending = out.read()
            if pending:
                c.sendall(pending)
            d = c.recv(65536)
            if not d:
                raise ConnectionResetError("closed during the handshake")
            inc.write(d)


def lines_mode():
    where, kind = sys.argv[2], sys.argv[3]
    rest = sys.argv[4:]
    cert = key = None
    if kind == "tls" and where == "server":
        cert, key, rest = rest[0], rest[1], rest[2:]
    first = rest[0].encode("latin-1").decode("unicode_escape").encode("latin-1") if rest else b""
    if where == "server":
        s = listener()
        c, _ = s.accept()
    else:
        c = socket.create_connection(("127.0.0.1", int(where.split(":")[1])))
    obj = out = None
    if kind == "tls":
        if where == "server":
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
        else:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
        obj, _, out = tls_object(ctx, where == "server", c)
        if first:
            obj.write(first)
        c.sendall(out.read())
    elif first:
        c.sendall(first)
    print("READY", flush=True)
    held = b""
    for text in sys.stdin:
        text = text.rstrip("\n")
        half = text.startswith("HALF ")
        if half:
            text = text[5:]
        parts = text.encode("latin-1").decode("unicode_escape").encode("latin-1").split(b"|")
        if obj:
            for part in parts:
                obj.write(part)
            data = held + out.read()
        else:
            data = held + b"".join(parts)
        held = b""
        if half:
            data, held = data[:len(data) // 2], data[len(data) // 2:]
        c.sendall(data)
        print("SENT", flush=True)


def drip_hello():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    out = ssl.MemoryBIO()
    obj = ctx.wrap_bio(ssl.MemoryBIO(), out, server_side=False)
    hello = b""
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        hello = out.read()
    interval = float(sys.argv[3])
    c = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    print("CONNECTED", flush=True)
    sent = 0
    try:
        while True:
            if sent < len(hello):
                c.sendall(hello[sent:sent + 1])
                sent += 1
            # Waits for the server's answer or its end, a byte's interval at most.
            ready, _, _ = select.select([c], [], [], interval)
            if ready and not c.recv(65536):
                break
    except OSError:
        pass
    print("CLOSED", sent, flush=True)


def caller_mode():
    port, args = int(sys.argv[2]), sys.argv[3:]
    hold, send, expect, tls, small = False, b"", None, False, False
    i = 0
    while i < len(args):
        if args[i] == "hold":
            hold = True
        elif args[i] == "tls":
            tls = True
        elif args[i] == "small":
            small = True
        elif args[i] == "send":
            i += 1
            send = args[i].encode("latin-1").decode("unicode_escape").encode("latin-1")
        elif args[i] == "expect":
            i += 1
            expect = int(args[i])
        i += 1
    c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if small:
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(("127.0.0.1", port))
    if send and not tls:
        c.sendall(send)
    print("LOCAL", c.getsockname()[1], flush=True)
    try:
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            c = ctx.wrap_socket(c)
            if send:
                c.sendall(send)
    except (ssl.SSLError, OSError):
        print("RESET", flush=True)
        return
    if hold:
        told = sys.stdin.readline().strip()
        if told.isdigit():
            expect = int(told)
    got = 0
    try:
        while True:
            d = c.recv(1 << 20)
            if not d:
                print("EOF", flush=True)
                break
            before, got = got, got + len(d)
            if expect is not None and before < expect <= got:
                print("GOT", got, flush=True)
    except (ConnectionResetError, ssl.SSLError):
        print("RESET", flush=True)
    print("TOTAL", got, flush=True)


def connect_many():
    port, n = int(sys.argv[2]), int(sys.argv[3])
    conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(n)]
    print("CONNECTED", len(conns), flush=True)
    sys.stdin.read()


def tls_args():
    """(kind, server context or None, the arguments after them)."""
    kind, rest = sys.argv[2], sys.argv[3:]
    if kind != "tls":
        return kind, None, rest
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(rest[0], rest[1])
    return kind, ctx, rest[2:]


def echo_tls():
    _, ctx, _ = tls_args()
    s = listener()

    def h(c):
        try:
            conn = ctx.wrap_socket(c, server_side=True) if ctx else c
            with conn:
                while True:
                    d = conn.recv(65536)
                    if not d:
                        return
                    conn.sendall(d)
        except (ssl.SSLError, OSError):
            pass
    serve(s, h)


def flood():
    _, ctx, _ = tls_args()
    s = listener()
    c, _ = s.accept()
    block = pattern(1 << 16, "flood")
    try:
        conn = ctx.wrap_socket(c, server_side=True) if ctx else c
        while True:
            conn.sendall(block)
    except (ssl.SSLError, OSError):
        pass


def slow_sink():
    _, ctx, rest = tls_args()
    s = listener()
    if "small" in rest:  # taken over by the accepted socket
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c, _ = s.accept()
    conn = ctx.wrap_socket(c, server_side=True) if ctx else c
    sys.stdin.readline()
    h = hashlib.sha256()
    n = 0
    try:
        while True:
            d = conn.recv(1 << 20)
            if not d:
                break
            h.update(d)
            n += len(d)
    except (ssl.SSLError, OSError):
        pass
    print("SHA", h.hexdigest(), n, flush=True)


def unwrap_sink():
    _, ctx, _ = tls_args()
    s = listener()
    c, _ = s.accept()
    rest = b""
    if ctx:
        # Memory BIOs: the bytes behind the close notify stay ours to read in clear.
        inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(inc, out, server_side=True)
        while True:
            try:
                obj.do_handshake()
                break
            except ssl.SSLWantReadError:
                c.sendall(out.read())
                d = c.recv(65536)
                if not d:
                    print("TLS - 0 FAULT:EOF", flush=True)
                    return
                inc.write(d)
        c.sendall(out.read())
        sys.stdin.readline()
        h, n, end = hashlib.sha256(), 0, None
        while end is None:
            try:
                d = obj.read(1 << 20)
                if not d:
                    end = "CLEAN"
                    break
                h.update(d)
                n += len(d)
                continue
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLZeroReturnError:
                end = "CLEAN"
                break
            except ssl.SSLError as e:
                end = "FAULT:" + str(e.reason or type(e).__name__).replace(" ", "_")
                break
            try:
                d = c.recv(1 << 20)
            except OSError:
                d = b""
            if not d:
                end = "FAULT:EOF"
                break
            inc.write(d)
        print("TLS", h.hexdigest(), n, end, flush=True)
        if end != "CLEAN":
            return
        rest = inc.read()
    else:
        sys.stdin.readline()
    h, n = hashlib.sha256(rest), len(rest)
    try:
        while True:
            d = c.recv(1 << 20)
            if not d:
                break
            h.update(d)
            n += len(d)
    except OSError:
        pass
    print("PLAIN", h.hexdigest(), n, flush=True)


def drip_answer():
    _, ctx, rest = tls_args()
    interval = float(rest[0])
    s = listener()
    c, _ = s.accept()
    sent = 0
    answer = b""
    if ctx:
        inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(inc, out, server_side=True)
        while not answer:
            d = c.recv(65536)
            if not d:
                break
            inc.write(d)
            try:
                obj.do_handshake()
            except ssl.SSLWantReadError:
                pass
            answer = out.read()
    try:
        while True:
            if sent < len(answer):
                c.sendall(answer[sent:sent + 1])
                sent += 1
            ready, _, _ = select.select([c], [], [], interval)
            if ready and not c.recv(65536):
                break
    except OSError:
        pass
    print("CLOSED", sent, len(answer), flush=True)


def main():
    mode = sys.argv[1]
    special = {"lines": lines_mode, "drip-hello": drip_hello, "caller": caller_mode, "connect-many": connect_many,
               "echo-tls": echo_tls, "flood": flood, "slow-sink": slow_sink, "drip-answer": drip_answer,
               "unwrap-sink": unwrap_sink}
    if mode in special:
        return special[mode]()
    if mode == "child":
        c = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
        print("FD", c.fileno(), "PID", os.getpid(), flush=True)
        sys.stdin.read()  # until the test closes our input
        return
    if mode == "pending-caller":
        c = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
        print("LOCAL", c.getsockname()[1], flush=True)
        try:
            while True:
                d = c.recv(65536)
                if not d:
                    print("EOF", flush=True)
                    break
                print("DATA", d.decode("latin-1"), flush=True)
        except ConnectionResetError:
            print("RESET", flush=True)
        return
    if mode == "echo-client":
        port, count = int(sys.argv[2]), int(sys.argv[3])
        print("READY", flush=True)
        conns = []
        for i in range(count):
            c = socket.create_connection(("127.0.0.1", port))
            c.settimeout(10)
            conns.append(c)
            msg = ("ping %d" % i).encode()
            try:
                c.sendall(msg)
                got = b""
                while len(got) < len(msg):
                    d = c.recv(65536)
                    if not d:
                        break
                    got += d
                print(("OK %d" if got == msg else "CLOSED %d") % i, flush=True)
            except (ConnectionResetError, BrokenPipeError, socket.timeout):
                print("CLOSED %d" % i, flush=True)
        print("DONE", flush=True)
        sys.stdin.read()
        return
    if mode == "hold-port":
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("0.0.0.0", int(sys.argv[2])))
        s.listen(4)
        print("PORT", s.getsockname()[1], flush=True)
        time.sleep(3600)
        return
    if mode == "backlog":
        s = listener(0)
        time.sleep(3600)
        return
    if mode in ("http-answer", "tls-proxy", "tls-close"):
        return serve_more(mode)
    data = None
    if mode == "source":  # made before the port is announced, so no read waits on it
        data = pattern(int(sys.argv[2]), sys.argv[3])
    if mode == "paced":
        data = pattern(int(sys.argv[2]), "paced")
    s = listener()
    if mode == "echo":
        def h(c):
            with c:
                while True:
                    d = c.recv(65536)
                    if not d:
                        return
                    c.sendall(d)
        serve(s, h)
    elif mode in ("send", "sendhold"):
        data = sys.argv[2].encode("latin-1").decode("unicode_escape").encode("latin-1")
        def h(c):
            c.sendall(data)
            if mode == "sendhold":
                while c.recv(65536):
                    pass
            c.close()
        serve(s, h)
    elif mode == "hold":
        conns = []
        while True:
            c, _ = s.accept()
            conns.append(c)
    elif mode == "reset":
        data = sys.argv[2].encode("latin-1") if len(sys.argv) > 2 else b""
        def h(c):
            c.sendall(data)
            time.sleep(0.3)  # let the client's connect finish before the reset
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
        serve(s, h)
    elif mode == "paced":
        pieces, interval = int(sys.argv[3]), float(sys.argv[4])
        def h(c):
            step = -(-len(data) // pieces)
            try:
                for at in range(0, len(data), step):
                    if at:
                        # The pause between pieces, cut short when the client goes.
                        ready, _, _ = select.select([c], [], [], interval)
                        if ready and not c.recv(65536):
                            break
                    c.sendall(data[at:at + step])
            except OSError:
                pass
            c.close()
        serve(s, h)
    elif mode == "source":
        def h(c):
            c.sendall(data)
            c.close()
        serve(s, h)
    elif mode == "sink":
        c, _ = s.accept()
        h = hashlib.sha256()
        n = 0
        while True:
            d = c.recv(1 << 20)
            if not d:
                break
            h.update(d)
            n += len(d)
        print("SHA", h.hexdigest(), n, flush=True)
        c.close()
    elif mode == "readline":
        c, _ = s.accept()
        got = b""
        while True:
            d = c.recv(65536)
            if not d:
                break
            got += d
        print("HEX", got.hex(), flush=True)
        c.close()


if __name__ == "__main__":
    main()
