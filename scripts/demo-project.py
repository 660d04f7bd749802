#!/usr/bin/python3
"""The demo's project file and backup folder: "Demo.set" in the data folder names the demo's own
paths (File > Project File.. > Load), and "backup/" beside the data folder is ready to be chosen
with File Path in the backup dialog (first run only)."""
import os
import struct
import sys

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
