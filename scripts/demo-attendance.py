#!/usr/bin/python3
"""Turns on the demo's run-time attendance transfer the first time: each punch the live event
list shows is appended at once to the day's attendance text (DATA_FOLDER/YYYYMMDD.txt), with
the card holder's name after the default items. Settings already there are left as they are.
Usage: demo-attendance.py REGISTRY_FILE"""
import os
import sys

path = sys.argv[1]
lines = open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []
sections = {}
order = []
current = None
for line in lines:
    if line.startswith("[") and line.endswith("]"):
        current = line[1:-1]
        sections.setdefault(current, [])
        order.append(current)
    elif current is not None and line:
        sections[current].append(line)
settings = sections.setdefault("Settings", [])
if "Settings" not in order:
    order.append("Settings")
names = {l.split("=", 1)[0].lower() for l in settings if "=" in l}
if "att_chk_immtext" not in names:
    settings.append("ATT_CHK_IMMTEXT=d:1")
    if "att_rec_order7" not in names:
        settings.append("ATT_REC_ORDER7=d:10")
    with open(path + ".tmp", "w", encoding="utf-8") as fh:
        for s in order:
            fh.write("[%s]\n" % s)
            for l in sections[s]:
                fh.write(l + "\n")
            fh.write("\n")
    os.replace(path + ".tmp", path)
