"""An MJPEG camera on 127.0.0.1 for the camera window's tests: every client gets a
multipart/x-mixed-replace stream of JPEG pictures (PIL), 642x480, about 20 a second. The colour
of each picture is read from the control file (an "R G B" line) when one is given, else it
changes with the picture number.

Prints "PORT n" first. It runs until its input ends, or for good with --forever.
usage: mjpeg_server.py [--forever] [CONTROL_FILE]
"""
import io
import socketserver
import sys
import threading
import time

from PIL import Image

FOREVER = "--forever" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--forever"]
CONTROL = ARGS[0] if ARGS else None
W, H = 642, 480


def colour(n):
    if CONTROL:
        try:
            with open(CONTROL) as f:
                return tuple(int(v) for v in f.read().split()[:3])
        except (OSError, ValueError):
            pass
    return ((n * 40) % 256, (n * 90) % 256, (n * 150) % 256)


def jpeg(rgb):
    out = io.BytesIO()
    Image.new("RGB", (W, H), rgb).save(out, "JPEG", quality=90)
    return out.getvalue()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n")
        n = 0
        try:
            while True:
                data = jpeg(colour(n))
                self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(data))
                self.wfile.write(data + b"\r\n")
                self.wfile.flush()
                n += 1
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        if FOREVER:
            threading.Event().wait()
        sys.stdin.read()  # ends when the test closes our input
    finally:
        server.shutdown()
