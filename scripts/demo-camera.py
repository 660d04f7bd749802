#!/usr/bin/python3
"""The demo's camera: points the "Video Capture" window's first camera at the demo MJPEG
camera (tests/monitor/mjpeg_server.py) watching door 1 of node 1, unless a camera is set.

usage: demo-camera.py REGISTRY_FILE URL
"""
import sys

from demo_settings import esc, load, save


def main():
    path, url = sys.argv[1:3]
    values = load(path)
    cam = values.setdefault("IPCAM0", {})
    if cam.get("Access", "s:").startswith("s:http://127.0.0.1:") or not cam.get("Access"):
        cam.update({"Access": "s:" + esc(url), "Title": "s:Entrance camera", "Node": "d:1", "Door": "d:1"})
        values.setdefault("IPCAM", {})["IPCAM_NUMs"] = "d:1"
    save(path, values)


if __name__ == "__main__":
    main()
