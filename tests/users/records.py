"""Users-file fixtures written from the record tables with struct, independently of the
client's codec: the 576-byte record, the older 328-byte record and whole files of either.

  records.py layout                      name offset size, one field a line
  records.py sample OUT                  one record with a distinct value in every field
  records.py old OUT N CODEPAGE EXPECT   an older file of N records and the file it becomes
  records.py cards OUT SPEC...           a current file; SPEC is address:site:card[:high], or
                                         address.field=value for one numeric field
  records.py varied OUT BYTES            a current file whose every record differs, cut to BYTES
  records.py fields FILE ADDR...         the numeric fields of stored users, one JSON line each
"""
import struct
import sys

# (name, struct code) in record order; the format is little-endian without padding.
FIELDS = [
    ("pin16", "H"), ("card_code", "H"), ("reserved4", "B"), ("access", "B"), ("door_group", "B"),
    ("end_year2", "B"), ("end_month", "B"), ("end_day", "B"), ("time_zone", "B"), ("level", "B"),
    ("site_code", "H"), ("end_year", "H"), ("employee_no", "40s"), ("name", "64s"), ("relay", "B"),
    ("dep2_low", "B"), ("reserved122", "H"), ("card_high", "I"), ("anti_passback", "B"),
    ("dep1_low", "B"), ("duty_group", "B"), ("gender_bits", "B"), ("stamp_day", "I"),
    ("stamp_time", "I"), ("begin_year", "H"), ("begin_month", "B"), ("begin_day", "B"),
    ("birth_year", "H"), ("birth_month", "B"), ("birth_day", "B"), ("reserved148", "16s"),
    ("citizen", "40s"), ("alias", "40s"), ("tel1", "40s"), ("tel2", "40s"), ("email", "80s"),
    ("postal_address", "120s"), ("pin32", "I"), ("reserved528", "16s"), ("car_plate", "32s"),
]
FORMAT = "<" + "".join(code for _, code in FIELDS)
assert struct.calcsize(FORMAT) == 576

OLD_FIELDS = [
    ("pin16", "H"), ("card_code", "H"), ("bytes4", "8s"), ("site_code", "H"), ("end_year", "H"),
    ("employee_no", "20s"), ("name", "32s"), ("relay", "B"), ("dep2_low", "B"), ("reserved122", "H"),
    ("card_high", "I"), ("bytes128", "4s"), ("stamp_day", "I"), ("stamp_time", "I"),
    ("begin_year", "H"), ("begin_month", "B"), ("begin_day", "B"), ("birth_year", "H"),
    ("birth_month", "B"), ("birth_day", "B"), ("reserved148", "16s"), ("citizen", "20s"),
    ("alias", "20s"), ("tel1", "20s"), ("tel2", "20s"), ("email", "40s"), ("postal_address", "60s"),
    ("pin32", "I"), ("reserved528", "16s"), ("car_plate", "16s"),
]
OLD_FORMAT = "<" + "".join(code for _, code in OLD_FIELDS)
assert struct.calcsize(OLD_FORMAT) == 328


def offsets(fields):
    out, off = [], 0
    for name, code in fields:
        size = struct.calcsize("<" + code)
        out.append((name, off, size))
        off += size
    return out


def utf16(text, width):
    """A text field of width bytes: at most width/2 - 1 characters, zero-filled."""
    return text[: width // 2 - 1].encode("utf-16-le").ljust(width, b"\0")


def default_values():
    v = {name: (b"" if code.endswith("s") else 0) for name, code in FIELDS}
    v.update(end_year=2079, end_month=12, end_day=31, begin_year=2020, begin_month=2, begin_day=5,
             birth_year=2000, birth_month=1, birth_day=1)
    return v


def pack(values):
    return struct.pack(FORMAT, *[values[name] for name, _ in FIELDS])


DEFAULT = pack(default_values())


def sample():
    v = default_values()
    v.update(pin16=0x1234, card_code=0xBEEF, reserved4=0x11, access=0x65, door_group=7, end_year2=30,
             end_month=6, end_day=30, time_zone=5, level=9, site_code=0x0102, end_year=2030,
             employee_no=utf16("E-1001", 40), name=utf16("陳大文 Chan", 64), relay=1, dep2_low=44,
             reserved122=0x2222, card_high=0x0A0B0C0D, anti_passback=1, dep1_low=45, duty_group=12,
             gender_bits=0x51, stamp_day=(2026 * 12 + 3) * 31 + 2 - 31, stamp_time=10 * 3600 + 5 * 60 + 7,
             begin_year=2021, begin_month=3, begin_day=4, birth_year=1990, birth_month=7, birth_day=8,
             reserved148=bytes(range(1, 17)), citizen=utf16("A123456789", 40), alias=utf16("Dave", 40),
             tel1=utf16("+886-2-1234", 40), tel2=utf16("0912-345-678", 40),
             email=utf16("dave@example.org", 80), postal_address=utf16("1 Main Road, Taipei", 120),
             pin32=0x11234, reserved528=bytes(range(100, 116)), car_plate=utf16("ABC-123", 32))
    return pack(v)


def old_text(raw, codepage):
    raw = raw.split(b"\0", 1)[0]
    try:
        return raw.decode(codepage)
    except UnicodeDecodeError:
        return raw[:-1].decode(codepage)


def old_record(i, codepage):
    """Old record i and the current record it becomes."""
    if codepage == "cp950":
        names = ["陳大文", "林小美", "王" * 16]          # the last fills 32 bytes without a NUL
        name_bytes = names[i % 3].encode("cp950")[:32]
        if i % 7 == 0:                                 # a lead byte cut off at the field's end
            name_bytes = ("李" * 15 + "a").encode("cp950") + "陳".encode("cp950")[:1]
    else:
        name_bytes = ("Zoë Müller %05d" % i).encode("cp1252")
        if i % 5 == 0:
            name_bytes = b"X" * 32                     # full field, no NUL
    old = dict(pin16=i & 0xFFFF, card_code=(i * 7) & 0xFFFF, bytes4=bytes([0x80 | (i % 4) << 6 | 3, 1, 2, 3, 4, 5, 6, 7]),
               site_code=i % 100, end_year=2030 + i % 10, employee_no=("EMP%06d" % i).encode(), name=name_bytes,
               relay=i % 2, dep2_low=i % 256, reserved122=0x0102, card_high=i * 3, bytes128=bytes([1, i % 256, 3, 0x40]),
               stamp_day=i * 11, stamp_time=i * 13, begin_year=2001, begin_month=2, begin_day=3,
               birth_year=1980, birth_month=4, birth_day=5, reserved148=bytes(range(16)),
               citizen=b"C" * 20, alias=("al%d" % i).encode(), tel1=b"0123456789", tel2=b"",
               email=("u%d@example.org" % i).encode(), postal_address=("Road %d" % i).encode() * 1,
               pin32=(i & 0xFFFF) + 65536 * (i % 3), reserved528=bytes([i % 256] * 16), car_plate=b"PLATE-%d" % (i % 1000))
    raw = struct.pack(OLD_FORMAT, *[old[name] for name, _ in OLD_FIELDS])
    b4 = old["bytes4"]
    new = default_values()
    new.update(pin16=old["pin16"], card_code=old["card_code"], reserved4=b4[0], access=b4[1], door_group=b4[2],
               end_year2=b4[3], end_month=b4[4], end_day=b4[5], time_zone=b4[6], level=b4[7],
               site_code=old["site_code"], end_year=old["end_year"], relay=old["relay"], dep2_low=old["dep2_low"],
               reserved122=old["reserved122"], card_high=old["card_high"], anti_passback=old["bytes128"][0],
               dep1_low=old["bytes128"][1], duty_group=old["bytes128"][2], gender_bits=old["bytes128"][3],
               stamp_day=old["stamp_day"], stamp_time=old["stamp_time"], begin_year=2001, begin_month=2,
               begin_day=3, birth_year=1980, birth_month=4, birth_day=5, reserved148=old["reserved148"],
               pin32=old["pin32"], reserved528=old["reserved528"])
    for name, width in (("employee_no", 40), ("name", 64), ("citizen", 40), ("alias", 40), ("tel1", 40),
                        ("tel2", 40), ("email", 80), ("postal_address", 120), ("car_plate", 32)):
        new[name] = utf16(old_text(old[name], codepage), width)
    return raw, pack(new)


def main():
    cmd = sys.argv[1]
    if cmd == "layout":
        for name, off, size in offsets(FIELDS):
            print(name, off, size)
    elif cmd == "sample":
        open(sys.argv[2], "wb").write(sample())
    elif cmd == "old":
        out, n, codepage, expect = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
        with open(out, "wb") as fo, open(expect, "wb") as fe:
            for i in range(n):
                raw, new = old_record(i, codepage)
                fo.write(raw)
                fe.write(new)
            fe.write(DEFAULT * (50000 - n))
    elif cmd == "cards":
        data = bytearray(DEFAULT * 50000)
        named = {name: off for name, off, _ in offsets(FIELDS)}
        codes = dict(FIELDS)
        for item in sys.argv[3:]:
            if "=" in item:
                where, value = item.split("=")
                addr, name = where.split(".")
                struct.pack_into("<" + codes[name], data, int(addr) * 576 + named[name], int(value))
                continue
            parts = [int(x) for x in item.split(":")]
            addr, site, card = parts[:3]
            high = parts[3] if len(parts) > 3 else 0
            off = addr * 576
            struct.pack_into("<H", data, off + 2, card)
            struct.pack_into("<H", data, off + 12, site)
            struct.pack_into("<I", data, off + 124, high)
            data[off + 5] = 0x40
        open(sys.argv[2], "wb").write(data)
    elif cmd == "varied":
        data = b"".join(varied(i) for i in range(min(50000, (int(sys.argv[3]) + 575) // 576)))
        open(sys.argv[2], "wb").write(data[: int(sys.argv[3])])
    elif cmd == "fields":
        import json
        data = open(sys.argv[2], "rb").read()
        for a in sys.argv[3:]:
            values = struct.unpack_from(FORMAT, data, int(a) * 576)
            print(json.dumps({name: v for (name, code), v in zip(FIELDS, values) if not code.endswith("s")},
                             sort_keys=True))


def varied(i):
    """Record i: distinct texts and numbers; every seventh carries only the 16-bit PIN."""
    v = default_values()
    pin = i * 1999
    v.update(pin16=pin & 0xFFFF, card_code=(i * 7) & 0xFFFF, access=(i % 4) << 6 | 0x05, door_group=i % 256,
             time_zone=i % 64, level=i % 64, site_code=i % 1000, card_high=i * 3, name=utf16("User %05d" % i, 64),
             employee_no=utf16("E%05d" % i, 40), email=utf16("u%d@example.org" % i, 80),
             pin32=0 if i % 7 == 0 else pin, reserved148=bytes([i % 256] * 16))
    return pack(v)


main()
