#!/usr/bin/python3
"""The demo's camera: points the "Video Capture" window's first camera at the demo MJPEG
camera (tests/monitor/mjpeg_server.py) watching door 1 of node 1, unless a camera is set.

usage: demo-camera.py REGISTRY_FILE URL
"""
import os
import sys


def esc(t):
    for a, b in (("\\", "\\\\"), ("=", "\\="), ("[", "\\["), ("]", "\\]")):
        t = t.replace(a, b)
    return t


def main():
    path, url = sys.argv[1:3]
    values, section = {}, None
    try:
        for line in open(path, encoding="utf-8"):
            line = line.rstrip("\n")
            if line.startswith("["):
                section = line[1:-1]
                values.setdefault(section, {})
            elif "=" in line and section:
                k, v = line.split("=", 1)
                values[section][k] = v
    except FileNotFoundError:
        pass
    cam = values.setdefault("IPCAM0", {})
    if cam.get("Access", "s:").startswith("s:http://127.0.0.1:") or not cam.get("Access"):
        cam.update({"Access": "s:" + esc(url), "Title": "s:Entrance camera", "Node": "d:1", "Door": "d:1"})
        values.setdefault("IPCAM", {})["IPCAM_NUMs"] = "d:1"
    with open(path + ".tmp", "w", encoding="utf-8") as fh:
        for s, kv in values.items():
            fh.write("[%s]\n" % s)
            for k, v in kv.items():
                fh.write("%s=%s\n" % (k, v))
            fh.write("\n")
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
