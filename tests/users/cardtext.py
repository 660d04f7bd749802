"""Card text file peer, written from the file's column table with struct and codecs,
independently of the client's writer.

  cardtext.py users OUT                       a users file with the export test's users
  cardtext.py export USERS OUT START END SEP  the default export of START..END (SEP: 0..3)
  cardtext.py dump USERS ADDR...              one JSON object of fields per address
  cardtext.py cards OUT CARD...               as records.py cards
  cardtext.py departments OUT LEVEL NAME...   a department file: the names from slot 0 on, then
                                              the defaults of the level
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
import importlib.util

_module = importlib.util.spec_from_file_location("records", os.path.join(os.path.dirname(__file__), "records.py"))
records = importlib.util.module_from_spec(_module)
sys.argv, _argv = [sys.argv[0], "none"], sys.argv   # records.py runs main() on import
_module.loader.exec_module(records)
sys.argv = _argv

SEPARATORS = {0: " ", 1: ",", 2: ";", 3: "\t"}
DEP1 = ["Dep_%02d" % i for i in range(500)]
DEP2 = ["Dep2nd_%02d" % i for i in range(500)]


def text(raw):
    return raw.decode("utf-16-le").split("\0", 1)[0]


def unpack(data, addr):
    vals = struct.unpack_from(records.FORMAT, data, addr * 576)
    return {name: v for (name, _), v in zip(records.FIELDS, vals)}


def build_users(out):
    data = bytearray(records.DEFAULT * 50000)

    def put(addr, **kw):
        v = records.default_values()
        for k, x in kw.items():
            if k in ("name", "employee_no", "citizen", "alias", "tel1", "tel2", "postal_address", "car_plate"):
                width = dict((n, struct.calcsize("<" + c)) for n, c in records.FIELDS)[k]
                x = records.utf16(x, width)
            v[k] = x
        data[addr * 576:(addr + 1) * 576] = records.pack(v)

    put(100, name="Zoë, Smith,", pin16=12345678 & 0xFFFF, pin32=12345678, card_code=345, site_code=12,
        access=0xA4 | 0x08, door_group=3, time_zone=5, level=7, employee_no="E-100", car_plate="AB-1234",
        dep1_low=2, begin_year=2024, begin_month=5, begin_day=1, end_year=2030, end_month=12, end_day=31,
        alias="Zed", citizen="A123", postal_address="1 Main Road", tel1="+886 2 1234")
    put(101, name="Li Wei", pin16=1234, pin32=1234, card_code=65534, site_code=1, access=0x40,
        door_group=255, employee_no="E-101")
    put(150, name="Ångström", pin16=7, pin32=0x10007, access=0xC0 | 0x20 | 0x10, dep1_low=44,
        gender_bits=0x40, level=63, anti_passback=1)
    put(200, name="x" * 31, employee_no="y" * 19, card_code=1, site_code=0, access=0x01)
    open(out, "wb").write(data)


def export(users, out, start, end, sep_code):
    data = open(users, "rb").read()
    sep = SEPARATORS[sep_code]
    titles = [("Serial #", 6), ("Card #", 11), ("Name", 30), ("PIN", 6), ("Dep.", 16), ("Group", 6),
              ("Zone", 6), ("UserID", 12), ("Car #", 16), ("Level", 6), ("Begin", 10), ("Expiry", 10),
              None, ("Alias", 20), ("VISA_ID", 20), ("Address", None), ("TEL#1", 20)]
    head = []
    for t in titles:
        if t is None:
            continue
        name, width = t
        head.append("_<" + name.ljust(40) + ">_" if width is None else name.ljust(width))
    lines = [sep.join(head)]
    for a in range(start, end + 1):
        u = unpack(data, a)
        pin = "%08d  " % u["pin32"] if u["pin32"] > 9999 and (u["pin32"] & 0xFFFF) == u["pin16"] else "%04d  " % u["pin16"]
        dep1 = u["dep1_low"] | ((u["gender_bits"] >> 6) & 3) << 8
        fields = [
            "%05d " % a,
            "%05d:%05d" % (u["site_code"], u["card_code"]),
            text(u["name"]).ljust(30),
            pin,
            (DEP1[dep1] if dep1 < 500 else "").ljust(16),
            "%03d   " % u["door_group"],
            "%02d    " % u["time_zone"],
            text(u["employee_no"]).ljust(12),
            text(u["car_plate"]).ljust(16),
            "%02d    " % u["level"],
            "%04d%02d%02d  " % (u["begin_year"], u["begin_month"], u["begin_day"]),
            "%04d%02d%02d%s " % (u["end_year"], u["end_month"], u["end_day"], "Y" if u["access"] & 4 else "N"),
            text(u["alias"]).ljust(20),
            text(u["citizen"]).ljust(20),
            text(u["postal_address"]).ljust(40),
            text(u["tel1"]).ljust(20),
        ]
        for i, f in enumerate(fields):
            visible = f.rstrip(" \t\r\n")
            if visible and visible[-1] == sep:
                fields[i] = visible[:-1] + "_" + f[len(visible):]
        lines.append(sep.join(fields))
    open(out, "wb").write(("\r\n".join(lines) + "\r\n").encode("cp1252"))


def build_departments(out, level, names):
    names = names + (DEP1 if level == 1 else DEP2)[len(names):]
    open(out, "wb").write(b"".join(records.utf16(n, 64) for n in names))


def dump(users, addrs):
    data = open(users, "rb").read()
    out = {}
    for a in addrs:
        u = unpack(data, a)
        out[a] = {k: (text(v) if isinstance(v, bytes) and k not in ("reserved148", "reserved528") else v)
                  for k, v in u.items() if not k.startswith("reserved")}
    print(json.dumps(out, ensure_ascii=False))


def main():
    cmd = sys.argv[1]
    if cmd == "users":
        build_users(sys.argv[2])
    elif cmd == "export":
        export(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
    elif cmd == "dump":
        dump(sys.argv[2], [int(x) for x in sys.argv[3:]])
    elif cmd == "departments":
        build_departments(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    elif cmd == "cards":
        records.main()
    else:
        sys.exit("unknown command " + cmd)


main()
