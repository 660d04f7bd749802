#!/usr/bin/python3
"""Leaves a card text file in the demo data folder the first time, for the user editor's
Tools Box "Import From Text File": three new card holders in the export's default columns
(address, card, name, PIN, department, door group, zone, employee number; the space
separates the columns, so names are one word), one a line, in the
locale's code page with CR LF.
Usage: demo-cards.py DATA_FOLDER"""
import os
import sys

path = os.path.join(sys.argv[1], "UserCard.txt")
if not os.path.exists(path):
    rows = [
        ("Serial", "Card #", "Name", "PIN", "Dep.", "Group", "Zone", "UserID"),
        ("00020", "00003:00200", "Gus", "2020", "Logistics", "000", "00", "E-0020"),
        ("00021", "00003:00201", "Hana", "2121", "Logistics", "000", "00", "E-0021"),
        ("00022", "00003:00202", "Ivo", "2222", "Sales", "000", "00", "E-0022"),
    ]
    text = "".join(" ".join(f.ljust(w) for f, w in zip(r, (6, 11, 30, 6, 16, 6, 6, 12))).rstrip() + "\r\n"
                   for r in rows)
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(text.encode("cp1252"))
    os.replace(tmp, path)
