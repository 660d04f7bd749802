#!/usr/bin/python3
"""Independent reader and writer of binary difference files, for the tests.

Difference file: 11-byte signature "BinDiff0001", then four big-endian 32-bit numbers (old
length, old byte sum, updated length, updated byte sum; sums modulo 2^32), then a tag stream
ending with 0x0F. A tag's low nibble is its kind, its high nibble the top of a length:
short = nibble + 1; medium = nibble*256 + 1 byte + 0x11; long = nibble*65536 + 2 bytes + 0x1011.
Kinds 0/1/2 insert (short/medium/long) followed by the bytes; kinds 3..11 copy from the old
file with a 2-byte (3..5), 3-byte (6..8) or 4-byte (9..11) absolute offset after the length.

  apply OLD DIFF OUT          rebuild; OUT is written only when everything checks
  build OLD SCRIPT DIFF NEW   write a difference from a JSON script of items, and the file it makes
  dump DIFF                   print the header and the items as JSON

A script is a list of ["insert", length, seed] (bytes from a seeded generator) or
["copy", offset, length]; "form" in an item ("short"/"medium"/"long") is checked, not chosen.
"""
import json
import random
import struct
import sys

SIGNATURE = b"BinDiff0001"
HEADER = ">11sIIII"
HEADER_SIZE = struct.calcsize(HEADER)  # 27
MAX_SHORT, MAX_MEDIUM, MAX_LONG = 16, 4112, 1052688


class Bad(Exception):
    pass


def length_form(n):
    if n <= MAX_SHORT:
        return 0
    if n <= MAX_MEDIUM:
        return 1
    return 2


def encode_length(kind_base, n):
    form = length_form(n)
    if form == 0:
        return bytes([((n - 1) << 4) | kind_base])
    if form == 1:
        v = n - 0x11
        return bytes([((v >> 8) << 4) | (kind_base + 1), v & 0xFF])
    v = n - 0x1011
    return bytes([((v >> 16) << 4) | (kind_base + 2)]) + struct.pack(">H", v & 0xFFFF)


def offset_width(offset):
    if offset < 0x10000:
        return 2
    if offset < 0x1000000:
        return 3
    return 4


def insert_items(data):
    out = bytearray()
    for i in range(0, len(data), MAX_LONG):
        part = data[i:i + MAX_LONG]
        out += encode_length(0, len(part)) + part
    return bytes(out)


def copy_items(offset, n):
    out = bytearray()
    while n > 0:
        part = min(n, MAX_LONG)
        width = offset_width(offset)
        base = {2: 3, 3: 6, 4: 9}[width]
        out += encode_length(base, part) + offset.to_bytes(width, "big")
        offset += part
        n -= part
    return bytes(out)


def parse(diff):
    """Header numbers and the list of items (kind, nibble, length, offset, data slice)."""
    if len(diff) < HEADER_SIZE:
        raise Bad("Incorrect difference header")
    sig, old_len, old_sum, new_len, new_sum = struct.unpack(HEADER, diff[:HEADER_SIZE])
    if sig != SIGNATURE:
        raise Bad("Incorrect difference header")
    items = []
    pos = HEADER_SIZE
    ended = False
    while pos < len(diff):
        tag = diff[pos]
        pos += 1
        kind, nibble = tag & 0x0F, tag >> 4
        if kind == 15:
            ended = True
            break
        if kind > 11:
            raise Bad("Unknown tag in diff file - possibly created by a more recent BinDiff")
        form = kind % 3 if kind < 3 else (kind - 3) % 3
        if form == 0:
            n = nibble + 1
        elif form == 1:
            if pos + 1 > len(diff):
                raise Bad("cut short")
            n = nibble * 256 + diff[pos] + 0x11
            pos += 1
        else:
            if pos + 2 > len(diff):
                raise Bad("cut short")
            n = nibble * 65536 + struct.unpack(">H", diff[pos:pos + 2])[0] + 0x1011
            pos += 2
        item = {"kind": kind, "nibble": nibble, "length": n}
        if kind < 3:
            if pos + n > len(diff):
                raise Bad("cut short")
            item["data"] = (pos, pos + n)
            pos += n
        else:
            width = 2 + (kind - 3) // 3
            if pos + width > len(diff):
                raise Bad("cut short")
            item["offset"] = int.from_bytes(diff[pos:pos + width], "big")
            pos += width
        items.append(item)
    return (old_len, old_sum, new_len, new_sum), items, ended, len(diff) - pos


def apply(old, diff):
    (old_len, old_sum, new_len, new_sum), items, ended, _ = parse(diff)
    if len(old) != old_len or sum(old) % 2**32 != old_sum:
        raise Bad("Original file is not the file the diff was created with.")
    out = bytearray()
    for it in items:
        if it["kind"] < 3:
            a, b = it["data"]
            out += diff[a:b]
        else:
            o, n = it["offset"], it["length"]
            if o + n > len(old):
                raise Bad("copy beyond the old file")
            out += old[o:o + n]
    if not ended or len(out) != new_len or sum(out) % 2**32 != new_sum:
        raise Bad("CRC failure : New derived file is corrupt.")
    return bytes(out)


def build(old, script):
    new = bytearray()
    stream = bytearray()
    for entry in script:
        if entry[0] == "insert":
            data = random.Random(entry[2]).randbytes(entry[1])
            stream += insert_items(data)
            new += data
        else:
            offset, n = entry[1], entry[2]
            if offset + n > len(old):
                raise Bad("script copies beyond the old file")
            stream += copy_items(offset, n)
            new += old[offset:offset + n]
    stream.append(0x0F)
    head = struct.pack(HEADER, SIGNATURE, len(old), sum(old) % 2**32, len(new), sum(new) % 2**32)
    return head + bytes(stream), bytes(new)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    try:
        if argv[1] == "apply":
            result = apply(read(argv[2]), read(argv[3]))
            with open(argv[4], "wb") as f:
                f.write(result)
        elif argv[1] == "build":
            with open(argv[3]) as f:
                script = json.load(f)
            diff, new = build(read(argv[2]), script)
            with open(argv[4], "wb") as f:
                f.write(diff)
            with open(argv[5], "wb") as f:
                f.write(new)
            kinds = sorted({it["kind"] for it in parse(diff)[1]})
            print(json.dumps({"kinds": kinds}))
        elif argv[1] == "dump":
            header, items, ended, trailing = parse(read(argv[2]))
            for it in items:
                it.pop("data", None)
            print(json.dumps({"header": header, "items": items, "ended": ended, "trailing": trailing}))
        else:
            raise Bad("unknown command " + argv[1])
    except Bad as e:
        print(str(e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
