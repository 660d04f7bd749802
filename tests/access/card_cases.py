#!/usr/bin/python3
"""Users files for the user card download and what a controller must hold afterwards, from the
record and frame tables with struct, independently of the client.

  card_cases.py write SCENARIO FOLDER        users.usr (50,000 records) and users.usranti
  card_cases.py check FOLDER MODEL CAP DUMP  the controller's 9001 dump (JSON file) against the
                                             stored users, anti-passback map and "Site" file
  card_cases.py checksql FOLDER MODEL CAP DUMP ROWS
                                             the same against the users of SQL mode as the
                                             mariadb client printed them (ROWS, tab-separated:
                                             address, mode, flags hex, level, PIN, zone, group,
                                             end "y m d", card)
  card_cases.py frames84 FOLDER NODE CAP     0x84 batch frames (door group 0 users) as hex
  card_cases.py frames29 FOLDER NODE CAP     0x29 batch frames (layout B) of the first pass
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "users"))
import records  # noqa: E402

REC = 576
USERS = 50000
LAYOUT_A = (12, 13, 15, 17, 19)
SITE_ENTRIES = {3: 200, 4: 200, 7: 200, 8: 200, 9: 48, 0: 100, 1: 100, 2: 100, 5: 100, 6: 100}


def user(u, **kw):
    v = records.default_values()
    v.update(pin16=1000 + u, card_code=0x100 + u, site_code=0x50 + u % 7, access=0x40 | ((u % 3) << 6) | 0x04,
             door_group=0, time_zone=u % 64, level=u % 4, end_year=2030, end_month=6, end_day=u % 28 + 1,
             card_high=(u << 16) | (u + 1), pin32=1000 + u)
    v.update(kw)
    return records.pack(v)


def scenario(name):
    if name == "twenty":      # every fifth of users 0-99, and a filler user without access at 3
        out = {u: user(u) for u in range(0, 100, 5)}
        out[3] = user(3, access=0)
        return out
    if name == "grouped":     # users 0-3: door groups 0, 2, 3, 2
        return {u: user(u, door_group=g) for u, g in enumerate((0, 2, 3, 2))}
    if name == "linked":      # users 0-2: door groups 2, 3, 4 (the test gives the groups' links)
        return {u: user(u, door_group=g) for u, g in enumerate((2, 3, 4))}
    if name == "own":         # users 0-4: door groups 255, 255, 2, 255, 255 (the test gives the sets)
        return {u: user(u, door_group=g) for u, g in enumerate((255, 255, 2, 255, 255))}
    if name == "all":         # every address valid (the benchmark's 50,000 users)
        return {u: user(u) for u in range(USERS)}
    if name == "sixteen":
        return {u: user(u) for u in range(16)}
    if name == "last":
        return {99: user(99)}
    if name == "cards":
        return {0: user(0, card_high=0x00010002, site_code=3, card_code=4)}
    if name == "sites":       # 201 site codes; every reserved byte names entry 0x77
        return {u: user(u, site_code=1000 + u, reserved4=0x77) for u in range(201)}
    if name == "mixed":       # valid users with gaps, users without access between them
        out = {u: user(u) for u in range(0, 300) if u % 4 in (0, 1) or u == 299}
        for u in (2, 6, 7):
            out[u] = user(u, access=0x00)
        return out
    raise SystemExit("unknown scenario " + name)


def write(name, folder):
    body = bytearray(records.DEFAULT * USERS)
    for u, rec in scenario(name).items():
        body[u * REC:(u + 1) * REC] = rec
    with open(os.path.join(folder, "users.usr"), "wb") as fh:
        fh.write(body)
    with open(os.path.join(folder, "users.usranti"), "wb") as fh:
        fh.write(bytes((i * 37 + 11) & 0xFF for i in range(6250)))


def stored(folder):
    with open(os.path.join(folder, "users.usr"), "rb") as fh:
        data = fh.read()
    names = [n for n, _ in records.FIELDS]
    return lambda u: dict(zip(names, struct.unpack_from(records.FORMAT, data, u * REC)))


def valid(r):
    return r["access"] >> 6 != 0


def record84(u, r):
    high = r["card_high"]
    pin = r["pin32"] if (r["pin32"] & 0xFFFF) == r["pin16"] and r["pin32"] <= 99999999 else r["pin16"]
    return struct.pack(">5HIBBH4B4x", u, high >> 16, high & 0xFFFF, r["site_code"], r["card_code"], pin,
                       r["access"], r["time_zone"], 0xFFFF, r["end_year"] % 100, r["end_month"], r["end_day"],
                       (r["level"] << 6) | (r["time_zone"] & 0x3F))


def packed(y, m, d):
    return ((y % 100) << 9) | ((m & 15) << 5) | (d & 31)


def frames84(folder, node, cap):
    get = stored(folder)
    users = [u for u in range(cap) if valid(get(u))]
    out = []
    for i in range(0, len(users), 8):
        batch = users[i:i + 8]
        out.append(struct.pack("BBBB", node, 0x84, 0, len(batch)) + b"".join(record84(u, get(u)) for u in batch))
    return out


def site_index(table, code, reserved):
    """The entry the reserved byte names when it holds the code, else the first entry holding
    it, else the first free entry (code 0), else the reserved byte when it names an entry of
    the table, else entry 0."""
    if reserved < len(table) and table[reserved] == code:
        return reserved
    if code in table:
        return table.index(code)
    if 0 in table:
        i = table.index(0)
        table[i] = code
        return i
    return reserved if reserved < len(table) else 0


def frames29(folder, node, cap):
    # Model 5: layout B, 100 site entries, no door group 255.
    get = stored(folder)
    table, out, u = [0] * 100, [], 0
    while u < cap:
        if not valid(get(u)):
            u += 1
            continue
        body, k = b"", 0
        while u + k < cap and k < 12:
            r = get(u + k)
            idx = site_index(table, r["site_code"], r["reserved4"])
            body += struct.pack(">HHBBB3BBB", r["pin16"], r["card_code"], idx, r["access"],
                                r["door_group"], r["end_year"] % 100, r["end_month"], r["end_day"], r["time_zone"],
                                r["level"])
            k += 1
        out.append(struct.pack(">BBHB", node, 0x29, u, k) + body)
        u += k
    return out


def sql_rows(path):
    """The users as SQL mode keeps them, in the record's field names."""
    users = {}
    with open(path) as fh:
        for line in fh:
            if not line.strip():
                continue
            addr, mode, flags, level, pin, zone, group, end, card = line.rstrip("\n").split("\t")
            flags = bytes.fromhex(flags or "0000").ljust(2, b"\0")
            card = int(card) if card not in ("", "NULL") else 0xFFFFFFFFFFFFFFFF
            y, m, d = (int(x) for x in end.split())
            v = records.default_values()
            v.update(access=((int(mode) & 3) << 6) | (flags[0] & 0x3F), anti_passback=flags[1], level=int(level),
                     pin32=int(pin), pin16=int(pin) & 0xFFFF, time_zone=int(zone), door_group=int(group),
                     end_year=y, end_month=m, end_day=d, card_high=card >> 32, site_code=(card >> 16) & 0xFFFF,
                     card_code=card & 0xFFFF)
            users[int(addr)] = v
    empty = {name: (b"" if code.endswith("s") else 0) for name, code in records.FIELDS}
    return lambda u: users.get(u, empty)


def check(folder, model, cap, dump_path, get=None):
    with open(dump_path) as fh:
        dump = json.load(fh)
    get = get or stored(folder)
    bad = []
    users = dump.get("users", {})
    site = {int(k): v for k, v in dump.get("site", {}).items()}
    codes = {get(u)["site_code"] for u in range(cap) if valid(get(u))}
    for u in range(cap):
        if valid(get(u)) and str(u) not in users:
            bad.append("user %d missing" % u)
    for key, d in users.items():
        u = int(key)
        if "dates" in d and u < cap:
            r = get(u)
            want = [packed(r["begin_year"], r["begin_month"], r["begin_day"]),
                    packed(r["end_year"], r["end_month"], r["end_day"])]
            if d["dates"] != want:
                bad.append("user %d dates %r, stored %r" % (u, d["dates"], want))
            if set(d) == {"dates"}:
                continue
        if set(d) == {"dates"}:
            continue   # past the users stored: dates of zero fill the last frame
        if u >= cap:
            bad.append("user %d beyond the capacity" % u)
            continue
        r = get(u)
        end = [r["end_year"] % 100, r["end_month"], r["end_day"]]
        want = {"pin16": r["pin16"], "card": r["card_code"]}
        if "form" not in d or d.get("form") == "m9":
            want["access"] = r["access"] if d.get("form") != "m9" else r["access"] & 0xC0
        if d.get("form") in (None,):
            want.update(end=end, level=r["level"])
            if model in LAYOUT_A:
                want.update(site=r["site_code"], group=r["door_group"], door_zone=r["time_zone"])
            else:
                want.update(group=r["door_group"], door_zone=r["time_zone"])
        elif d.get("form") == "batch":
            want.update(card_high=r["card_high"], site=r["site_code"], access=r["access"], zone=r["time_zone"],
                        mask=0xFFFF, end=end, level=r["level"], zone2=r["time_zone"] & 0x3F)
        elif d.get("form") == "short":
            want.update(site=r["site_code"], mode=r["access"] >> 6, zone=r["time_zone"], mask=0xFF)
        for k, v in want.items():
            if d.get(k) != v:
                bad.append("user %d %s: %r, stored %r" % (u, k, d.get(k), v))
        # Users without access travel only as batch fillers: the controller ignores their index.
        if "site_index" in d and valid(r):
            idx = d["site_index"]
            entries = SITE_ENTRIES.get(model, 0)
            full = len(codes) > entries
            kept = r["reserved4"] if r["reserved4"] < entries else 0
            if site.get(idx) != r["site_code"] and not (full and idx == kept):
                bad.append("user %d site index %d holds %r, stored code %d" % (u, idx, site.get(idx), r["site_code"]))
    block = 16 if model == 9 else 128 if model in (18, 22) else 32
    with open(os.path.join(folder, "users.usranti"), "rb") as fh:
        anti = fh.read().ljust(59 * 128, b"\0")
    # The bits go to the controller's own capacity, which may pass the users stored: at least
    # the stored users' bytes, every byte sent the map's.
    sent = len(dump.get("apb", "")) // 2
    if sent < min((cap + 7) // 8, 59 * block) or dump.get("apb", "") != anti[:sent].hex().upper():
        bad.append("anti-passback bits differ (%d bytes sent)" % sent)
    entries = SITE_ENTRIES.get(model, 0)
    if entries:
        with open(os.path.join(folder, "users.usrSite"), "rb") as fh:
            table = fh.read()
        if len(table) != 3000:
            bad.append("Site file of %d bytes" % len(table))
        for i in range(entries):
            if site.get(i) != struct.unpack_from("<H", table, 12 * i)[0]:
                bad.append("site entry %d: controller %r, file %d" % (i, site.get(i), struct.unpack_from("<H", table, 12 * i)[0]))
    print("\n".join(bad[:20]) if bad else "OK")
    return 1 if bad else 0


def main():
    cmd = sys.argv[1]
    if cmd == "write":
        write(sys.argv[2], sys.argv[3])
    elif cmd == "check":
        sys.exit(check(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
    elif cmd == "checksql":
        sys.exit(check(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sql_rows(sys.argv[6])))
    elif cmd in ("frames84", "frames29"):
        fn = frames84 if cmd == "frames84" else frames29
        print(json.dumps([f.hex().upper() for f in fn(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))]))


if __name__ == "__main__":
    main()
