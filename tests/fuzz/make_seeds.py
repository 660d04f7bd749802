#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets that have no writer of ours (tests/fuzz/seeds/<target>/).
Run from anywhere: /usr/bin/python3 tests/fuzz/make_seeds.py. Seeds made by our own writers
(operator_file, odbc_account) are copied from a run of their target over an empty file."""
import base64
import codecs
import json
import os
import struct
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def put(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def selector(encoding, charset):
    """The first byte of a mime_decode input: encoding 1..6 (7bit..uucode), charset 0..25."""
    for b in range(256):
        if 1 + b % 6 == encoding and (b >> 3) % 26 == charset:
            return bytes([b])
    raise ValueError((encoding, charset))


# Content decoders: base64, quoted-printable, uuencode, 8bit, in a few character sets.
put("mime_decode", "base64_utf8", selector(5, 10) + base64.encodebytes("Grüße, 世界\r\n".encode()))
put("mime_decode", "qp_latin1", selector(4, 2) + b"Gr=FC=DFe =\r\nsoft=3D break\r\n")
put("mime_decode", "uu", selector(6, 1) + b"begin 644 a.txt\n" + codecs.encode(b"hello world", "uu").split(b"\n", 1)[1])
put("mime_decode", "big5_8bit", selector(2, 25) + "中文字".encode("big5"))
put("mime_decode", "utf7", selector(1, 9) + b"Hi Mom -+Jjo--!")

# Dates as mail headers carry them.
for i, d in enumerate(["Tue, 03 Jun 2008 11:05:30 +0000", "3 Jun 08 11:05 GMT",
                       "Mon, 1 Jan 1970 00:00:00 -0800 (PST)", "Thu, 31 Dec 2037 23:59:59 EST",
                       "Sun, 29 Feb 2004 12:00 +1400"]):
    put("mime_date", "date%d" % i, d)

# Address lists: display names, comments, groups, routes, encoded words.
for i, a in enumerate(['"Doe, John" <john@example.com>, jane@example.org (Jane)',
                       "Team: a@b.c, <d@e.f>; other@x.y",
                       "=?utf-8?B?5byg5LiJ?= <zhang@example.cn>",
                       "<@relay.example:user@host.example>",
                       "user"]):
    put("mime_address", "list%d" % i, a)

# Address and host-name texts.
for i, n in enumerate(["192.168.1.20", "0x7f.1", "10.1.2", "::ffff:1.2.3.4", "fe80::1",
                       "bücher.example", "xn--bcher-kva.example", " Host.Example.COM.\r\n"]):
    put("net_names", "name%d" % i, n)

# Server replies: the area table (1001) and a point range (1002).
area = {"c_cmd": 1001, "Area": 0, "Start Node": 0, "End Node": 3, "AreaFlag": 1,
        "AreaName": "0x" + "Area0".encode("utf-16-le").hex().upper(),
        "PollNode": "1101", "Online": "1000", "NetFamily": "0x01020304", "CtlCode": "0x0A0B",
        "NetIdName": "0x" + "Door".encode("utf-16-le").hex().upper(),
        "IO_Array": [{"Node": 0, "StartPp": 0, "IOSta": "0x01000000"}, {"StartPp": 2, "IOSta": "0xFF"}]}
points = {"c_cmd": 1002, "Area": 1, "Node": 2, "IO_Array": [{"Index": 0, "IOSta": "0x0102"}, {"IOSta": "0x03"}]}
put("link_json", "area_table", json.dumps({"resp_array": [area]}, separators=(",", ":")))
put("link_json", "point_range", json.dumps({"resp_array": [points, {"c_cmd": 1000, "MemVersion": 2306}]}))
put("link_json", "empty", '{"resp_array":[]}')

# Login.dat of the older plain layouts: 4,800 bytes (ANSI names) and 8,800 bytes (UTF-16 names).
old = bytearray(4800)
struct.pack_into("<20s", old, 0, b"admin")
struct.pack_into("<20s", old, 2000, b"secret")
put("operator_file", "old_plain", bytes(old))
plain = bytearray(8800)
struct.pack_into("<40s", plain, 0, "admin".encode("utf-16-le"))
put("operator_file", "table_plain", bytes(plain))

# Required levels: the 200-byte table, and a short file.
put("required_levels", "default", bytes([0, 10, 20, 63] * 50))
put("required_levels", "short", bytes([1, 2, 3]))


def project(values, size):
    sizes = [260, 260] + [772] * 8
    body = b"".join(struct.pack("<%ds" % n, v.encode("utf-16-le")) for v, n in zip(values, sizes))
    return body[:size]


_paths = ["/srv/events/", "/site/data/", "/site/data/Default.usr", "/site/data/Default.grp",
          "/site/data/Default.zon", "/site/data/Default.hol", "/site/data/Default.wrkName",
          "/site/data/Default.dor", "/site/data/Default.acc", "/site/data/Default.sly"]
put("project_file", "full", project(_paths, 6696))
put("project_file", "older", project(_paths, 5924))

# Text files: the first byte picks the code page (index into the target's list) and the reader.
put("stdio_file", "cp1252_lines", bytes([1]) + "Café;1\r\nNaïve;2\nlast".encode("cp1252"))
put("stdio_file", "cp950_small_buffer", bytes([0x80 | 2]) + "門禁系統\r\n第二行\r\n".encode("big5"))
put("stdio_file", "utf8_mark", bytes([7]) + b"\xef\xbb\xbf" + "Grüße\n".encode())
put("stdio_file", "utf16", bytes([11]) + b"\xff\xfe" + "第一行\r\nline 2\n".encode("utf-16-le"))

# The settings store, in the writer's format.
put("registry_file", "values", "[Settings]\nValue=s:text with \\= and \\n\nCount=d:42\nBig=q:-5000000000\n"
    "Blob=b:00ff10\n[Other\\]Section]\nvalue=s:\n")
put("registry_file", "crlf", "; comment\r\n[Settings]\r\nvalue=d:7\r\n")


def wave(fmt, data):
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


put("wave_file", "pcm16", wave(struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16), b"\x00\x01" * 8))
put("wave_file", "float", wave(struct.pack("<HHIIHHH", 3, 2, 44100, 352800, 8, 32, 0), b"\x00" * 16))
ext = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 48000, 288000, 6, 24, 22, 24, 3) + struct.pack("<H14s", 1, b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
put("wave_file", "extensible", wave(ext, b"\x00" * 12))


def bmp(width, height, bits, compression=0, table=b"", pixels=b"", core=False, masks=b""):
    if core:
        header = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                             len(table) // 4, 0)
    off = 14 + len(header) + len(masks) + len(table)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + header + masks + table + pixels


grey = b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(0, 256, 17))  # 16 entries
put("dib_bmp", "rgb24", bmp(2, 2, 24, pixels=b"\x00\x00\xff\xff\x00\x00\x00\x00" + b"\x00\xff\x00\xff\xff\xff\x00\x00"))
put("dib_bmp", "pal4", bmp(3, 2, 4, table=grey, pixels=b"\x01\x20\x00\x00\x34\x50\x00\x00"))
put("dib_bmp", "rle8", bmp(4, 2, 8, 1, table=grey, pixels=b"\x04\x01\x00\x00\x00\x03\x02\x03\x04\x00\x00\x00\x01"))
put("dib_bmp", "rle4", bmp(4, 2, 4, 2, table=grey, pixels=b"\x04\x12\x00\x00\x00\x02\x01\x02\x03\x34\x00\x01"))
put("dib_bmp", "core8", bmp(2, 1, 8, table=b"\x00\x00\x00\xff\xff\xff", pixels=b"\x00\x01\x00\x00", core=True))
put("dib_bmp", "bitfields16", bmp(2, -1, 16, 3, masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F),
                                   pixels=b"\x00\xf8\xe0\x07"))
# A packed DIB (header, table, bits) with the 2-byte prefix the RLE part of the target uses.
put("dib_bmp", "packed8", struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 8, 0, 4, 0, 0, 2, 0) + grey[:8] + b"\x01\x00\x00\x00")

# Attendance records (first byte: 0 guest status file, 1 car-park replies, 2 report record, 3 salary).
put("attendance_records", "guests", b"\x00" + b"".join(struct.pack("<dii8x", 46146.5, 0, i % 2) for i in range(201)))
put("attendance_records", "guests_short", b"\x00" + bytes(4800))
put("attendance_records", "carpark", b"\x01" + b"\x02" + bytes([0, 0, 0, 3, 0xF1, 3, 1]) +
    b"\x82" + bytes([0, 0, 0, 3, 0xF1]) + bytes([1, 30] * 256) + b"\x82" + bytes([0, 0, 0, 3, 0xF1]) + bytes([2, 255] * 256))
put("attendance_records", "record", b"\x02" + struct.pack("<f4xf6xHHHBB2xH8xHHHHH", 1.5, 3.5, 5, 0, 0, 29, 3, 485,
                                                          720, 780, 1815, 2880, 0xFFFF))
put("attendance_records", "salary", b"\x03" + bytes(400) + struct.pack("<HBBHBBHBB", 0, 5, 5, 2099, 1, 1, 1980, 13, 40))

# Reader replies (first byte: the block size asked; then length byte, node, code, data).
put("reader_replies", "block5", b"\x05" + bytes([8, 5, 2, 5, 0x11, 0x11, 0x22, 0x22, 0xC5]))
put("reader_replies", "status", b"\x08" + bytes([17, 5, 3]) + bytes(12) + b"\xC0\x00\x00")
put("reader_replies", "user_short", b"\x00" + bytes([11, 5, 3, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 2, 7]))
put("reader_replies", "user_long", b"\x00" + bytes([29, 5, 3, 1]) + bytes(range(1, 27)))

# Event records for the decoder (100 bytes, then filter bits, a door selection and the node's model).
def event(code, type_=1, data=(), tail=b"\x00\x00\x00\x00"):
    rec = bytearray(100)
    struct.pack_into("<BBB7B", rec, 0, 34, code, 3, 5, 20, 10, 3, 1, 4, 26)
    for off, val in data:
        rec[off] = val
    rec[96], rec[97], rec[98] = 3, 100, type_
    return bytes(rec) + tail


put("event_decoder", "access", event(11, data=[(12, 5), (15, 0xC0)]))
put("event_decoder", "alarm", event(17, data=[(14, 0x80)], tail=b"\x03\x00\x00\x00"))
put("event_decoder", "module_analog", event(0, 0, [(10, 54), (11, 2), (13, 7), (14, 1)] +
                                            list(enumerate(struct.pack(">f", 12.5), 15))))
put("event_decoder", "io_point", event(54, data=[(12, 7), (13, 4)], tail=b"\x01\x00\x00\x0e"))
put("event_decoder", "text251", event(251, data=[(10, 3)] + list(enumerate("Pump".encode("utf-16-le"), 40))))


# The kept day-file reader: a control byte (how the file changes: 0 grows, 1 rewritten in place,
# 2 replaced, 3 removed and made again), records read before the change, the first content's
# length (16 bits) and the two contents.
def day_change(control, before, first, second):
    return struct.pack("<BBH", control, before, len(first)) + first + second


def day_records(n, code=11):
    return b"".join(event(code, data=[(12, i % 256)])[:100] for i in range(n))


rec3 = day_records(3)
put("event_log_reader", "grows_finishing_a_record", day_change(0, 2, rec3 + day_records(1, 17)[:50],
                                                                day_records(1, 17)[50:] + day_records(2, 20)))
put("event_log_reader", "rewritten_shorter", day_change(1, 3, rec3, day_records(1, 30)))
put("event_log_reader", "replaced_past_a_block", day_change(2, 200, day_records(300), day_records(5, 40)))
put("event_log_reader", "removed_then_made", day_change(3, 1, day_records(2), day_records(2, 50)))


# The users and department files' conversion: a byte picking the file (users, department 1,
# department 2) and form (+0 the bytes as they are, +3 a known length, +6 no file), a byte picking
# the record count and form, one the stray tail, then the leading bytes of the file.
def old_user(name):
    rec = bytearray(328)
    struct.pack_into("<I", rec, 0, 1234)
    struct.pack_into("<20s32s", rec, 16, b"E-17", name.encode("cp1252"))
    return bytes(rec)


def current_user(name):
    rec = bytearray(576)
    struct.pack_into("<I", rec, 0, 1234)
    struct.pack_into("<64s", rec, 56, name.encode("utf-16-le"))
    return bytes(rec)


put("user_files", "users_old_5000", bytes([3, 0, 0]) + old_user("Zoë Müller") + old_user("Ana"))
put("user_files", "users_current_tail", bytes([3, 6, 17]) + current_user("Ana Lima"))
put("user_files", "users_odd_length", bytes([0, 0, 0]) + b"odd bytes")
put("user_files", "users_missing", bytes([6, 0, 0]))
put("user_files", "departments_old", bytes([4, 0, 0]) + b"".join(
    struct.pack("<32s", n.encode("cp1252")) for n in ["R&D", "Sales", "Qualité"]))
put("user_files", "departments2_current_tail", bytes([5, 1, 10]) + b"".join(
    struct.pack("<64s", n.encode("utf-16-le")) for n in ["North", "South"]))
put("user_files", "departments_odd_length", bytes([1, 0, 0]) + b"x" * 100)


# The undo journal beside a store: a byte (1: the target sets the inode and checksum), the store's
# length / 4, then the journal: "DRUNDO01", inode, old length, pieces (offset, count, old bytes), CRC-32.
def undo(inode, length, pieces):
    b = b"DRUNDO01" + struct.pack("<QqI", inode, length, len(pieces))
    for off, old in pieces:
        b += struct.pack("<qI", off, len(old)) + old
    return b + struct.pack("<I", zlib.crc32(b))


whole = undo(0, 40, [(4, b"old-record"), (36, b"tail")])
put("store_undo", "whole", bytes([1, 12]) + whole)
put("store_undo", "grown_file", bytes([1, 16]) + undo(0, 40, [(20, b"x" * 20)]))
put("store_undo", "cut_short", bytes([1, 12]) + whole[:-7])
put("store_undo", "other_inode", bytes([0, 12]) + whole)
# Found by the target: a whole journal whose old length is past the store's end wrote its piece
# there and grew the store.
put("store_undo", "length_past_the_end", bytes([1, 12]) + undo(0, 1 << 40, [(2424836, b"old-record")]))



# The current form: "DRUNDO02", device, inode (both set by the target), old and new length, the
# store's name, then the pieces and CRC-32 as above.
def undo2(length, after, name, pieces):
    b = b"DRUNDO02" + struct.pack("<QQqqH", 0, 0, length, after, len(name)) + name + struct.pack("<I", len(pieces))
    for off, old in pieces:
        b += struct.pack("<qI", off, len(old)) + old
    return b + struct.pack("<I", zlib.crc32(b))


put("store_undo", "v2_whole", bytes([1, 12]) + undo2(40, 48, b"Default.usr", [(4, b"old-record"), (36, b"tail")]))
put("store_undo", "v2_other_name", bytes([1, 12]) + undo2(40, 48, b"Backup.usr", [(4, b"old-record")]))
put("store_undo", "v2_longer_than_after", bytes([1, 16]) + undo2(40, 44, b"Default.usr", [(4, b"old-record")]))
put("store_undo", "v2_name_past_the_end", bytes([1, 12]) + undo2(40, 48, b"Default.usr", [])[:50])
put("store_undo", "committed", bytes([1, 12]))

# The day's count file of the counting doors: a line as written, one past five digits, a torn one.
put("door_count", "line", b"00012 00005 00007")
put("door_count", "wide", b"100000 99999 00001\r\n")
put("door_count", "torn", b"0001")

# Scripts of calls on two messages (mime_calls.cpp): a verb byte, then the verb's arguments; a
# text is a length byte (high bit: a second byte) and its bytes. Verb numbers are the rows of
# kVerbs there.
PARSE, PARSE_HEADER, IMPORT, RESET, RENEW, SWITCH, SET_HEADER, SET_HEADER_EX, DELETE_HEADER, CLEAR_HEADERS, \
    READ_HEADERS, CREATE_PART, CHOOSE_PART, DELETE_PART, SET_TEXT, READ_TEXT, COMPARE, CLEAR_TEXT, ATTACH_DATA, \
    ATTACH_FILE, ENUMERATE, NAME, EXTRACT_ALL, EXTRACT_ONE, EXPORT_READ, EXPORT_FILE, DATES, FILE_TYPE, \
    STORE_OPEN, STORE_CLOSE, STORE_PUT, STORE_REPLACE, STORE_DELETE, STORE_PURGE, STORE_READ, STORE_FIND, \
    STORE_COPY, STORE_TOUCH = range(38)


def text(s):
    if isinstance(s, str):
        s = s.encode("utf-8")
    if len(s) < 0x80:
        return bytes([len(s)]) + s
    return bytes([0x80 | len(s) >> 8, len(s) & 0xFF]) + s


def num(n):
    """A small number as Script::number reads it (-2 to 13)."""
    return bytes([n + 2])


put("mime_calls", "clear_between_blocks",
    bytes([PARSE]) + text("Subject: a\r\n") + bytes([CLEAR_HEADERS, PARSE]) + text(" b\r\n\r\nbody\r\n")
    + bytes([READ_HEADERS, 0, 40, 4, EXPORT_READ, 0]))
put("mime_calls", "delete_part_between_blocks",
    bytes([PARSE]) + text("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nSubject: a\r\n")
    + bytes([DELETE_PART]) + num(1) + bytes([PARSE]) + text(" b\r\n\r\nleaf\r\n--B--\r\n")
    + bytes([ENUMERATE, 1, EXPORT_READ, 0]))
put("mime_calls", "attach_enumerate_extract",
    bytes([SET_HEADER, 0]) + text("files") + bytes([SET_TEXT]) + num(0) + text("see attached\n")
    + bytes([ATTACH_DATA]) + text("\x00\x01data") + text("a.bin") + text("") + bytes([1, 0])
    + bytes([ATTACH_FILE, 0]) + text("plain text\n") + bytes([3, 0])
    + bytes([ATTACH_DATA]) + text("ab=41") + text("n\xc3\xa9.txt") + text("text/plain") + bytes([3, 0])
    + bytes([ENUMERATE, 0, ENUMERATE, 1, CHOOSE_PART]) + num(2) + bytes([NAME, 5]) + text("a.bin")
    + bytes([EXTRACT_ALL, EXTRACT_ONE]) + num(3) + bytes([1, EXPORT_FILE, SWITCH, ENUMERATE, 1]))
put("mime_calls", "long_name_and_words",
    bytes([IMPORT]) + text("Subject: =?utf-16?B?//5hAA==?= =?utf-16?B?/v8AYg==?=\r\nContent-Type: application/"
                           "octet-stream\r\nContent-Transfer-Encoding: quoted-printable\r\nContent-Disposition: "
                           "attachment; " + "; ".join("filename*%d=p%d" % (i, i) for i in range(40)) + "\r\n\r\n"
                           "ab=41") + bytes([0])
    + bytes([READ_HEADERS, 0, 10, 2, ENUMERATE, 1, EXTRACT_ALL, COMPARE]) + num(0) + bytes([1]) + text("ab")
    + bytes([DATES, 1, 1]) + text("Tue, 3 Jun 2008 11:05:30 +9999"))
# Two handles on one store: the first appends, the second (opened before) deletes and purges,
# the first appends again and reads; then the mailbox form, with the file cut from outside.
put("mime_calls", "store_two_handles",
    bytes([SET_HEADER, 0]) + text("one") + bytes([SET_TEXT]) + num(0) + text("From me\n\x01\x01\x01\x01\x01x\n")
    + bytes([STORE_OPEN, 0, 3, STORE_OPEN, 1, 1, STORE_PUT, 0, STORE_PUT, 0, STORE_DELETE, 1]) + num(0)
    + bytes([STORE_PURGE, 1, 1, STORE_PUT, 0, STORE_READ, 0]) + num(1) + bytes([1, STORE_READ, 1]) + num(2) + bytes([0])
    + bytes([STORE_FIND, 1]) + num(-1) + bytes([0]) + text("one") + bytes([2])
    + bytes([STORE_CLOSE, 0, 1, STORE_OPEN, 0, 13, STORE_PUT, 0, STORE_TOUCH, 1, 7, STORE_PUT, 0, STORE_READ, 0])
    + num(1) + bytes([1, STORE_REPLACE, 0]) + num(0) + bytes([STORE_COPY, 0, 0, 1, STORE_CLOSE, 0, 0]))
put("mime_calls", "parts_and_text",
    bytes([CREATE_PART, 0, 18, 2]) + text("\xe6\x9d\xb1\xe4\xba\xac") + bytes([COMPARE]) + num(4) + bytes([1])
    + text("\xe4\xba\xac") + bytes([CREATE_PART, 1, CHOOSE_PART]) + num(0) + bytes([CLEAR_HEADERS, READ_TEXT])
    + num(0) + bytes([9, 1, DELETE_PART]) + num(1) + bytes([SET_TEXT]) + num(-1) + text("more\n")
    + bytes([RENEW, EXPORT_READ, 2]))

# A backup run's journal: while it copied, and before its swaps (device, inode, whether a file
# stood there, the destination).
_journal_head = "DorielBackupRun 1\nrestore\n%s\nfolder /srv/backup\n"
put("backup_journal", "copying", _journal_head % "copying" +
    "file 0 0 0 /srv/data/Default.usr\nfile 0 0 0 /srv/data/Default.zon\n")
put("backup_journal", "swapping", _journal_head % "swapping" +
    "file 64769 1311 1 /srv/data/Default.usr\nfile 64769 1312 0 /srv/data/with space.dat\n")
