#!/usr/bin/python3
"""A private X display with a system tray host, for the tests that need a real tray.

Starts Xvfb on a display number the server picks itself (-displayfd), then trayer (a
freedesktop system tray host) on it, waits until the tray manager owns the display's tray
selection, writes the display name (":N") to the given file and stays until it gets SIGTERM
(or its parent ends), then stops trayer and Xvfb.

    xtray.py DISPLAY_FILE
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

WAIT_SECONDS = 60  # generous: a loaded two-core machine starts Xvfb slowly


def tray_owner(display):
    """The window owning the display's system tray selection, or 0."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return 0
    try:
        return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0))
    finally:
        x11.XCloseDisplay(dpy)


def main():
    out_file = sys.argv[1]
    children = []

    def stop(*_):
        for p in reversed(children):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(xvfb)
    os.close(wfd)
    number = b""
    with os.fdopen(rfd, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        print("Xvfb gave no display", file=sys.stderr)
        stop()
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    children.append(subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                      "--height", "32", "--SetDockType", "true", "--expand", "true"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    deadline = time.monotonic() + WAIT_SECONDS
    while not tray_owner(display):
        if time.monotonic() > deadline or any(p.poll() is not None for p in children):
            print("no tray host on " + display, file=sys.stderr)
            stop()
        time.sleep(0.05)
    tmp = out_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(display + "\n")
    os.replace(tmp, out_file)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
