#!/usr/bin/python3
"""The demo's project file and backup folder: "Demo.set" in the data folder names the demo's own
paths (File > Project File.. > Load) (first run only), and "backup/" beside the data folder is
the backup dialog's folder (File > BackUp), unless the operator chose another one there.
Usage: demo-project.py DEMO_FOLDER [SETTINGS_FILE]"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_settings import esc, load, save  # noqa: E402

demo = os.path.abspath(sys.argv[1])
data = os.path.join(demo, "data") + "/"
os.makedirs(os.path.join(demo, "backup"), exist_ok=True)
target = os.path.join(data, "Demo.set")
if not os.path.exists(target):
    values = [os.path.join(demo, "server") + "/", data] + [data + n for n in (
        "Default.usr", "Default.grp", "Default.zon", "Default.hol", "Default.wrkName", "Default.dor",
        "Default.acc", "Default.sly")]
    sizes = [260, 260] + [772] * 8
    body = b"".join(struct.pack("<%ds" % n, v.encode("utf-16-le")[:n - 2]) for v, n in zip(values, sizes))
    with open(target + ".tmp", "wb") as f:
        f.write(body)
    os.replace(target + ".tmp", target)

# The backup dialog proposes its stored folder, and the data folder where none is stored (which it
# refuses to back up into): the demo's own folder is stored instead, also over that proposal.
if len(sys.argv) > 2:
    values = load(sys.argv[2])
    files = values.setdefault("Files", {})
    key = next((k for k in files if k.lower() == "backup"), "Backup")
    current = files.get(key, "")
    stored = current[2:] if current.startswith("s:") else ""
    if stored.rstrip("/") in ("", esc(data).rstrip("/"), esc(data + "/").rstrip("/")):
        files[key] = "s:" + esc(os.path.join(demo, "backup") + "/")
        save(sys.argv[2], values)
