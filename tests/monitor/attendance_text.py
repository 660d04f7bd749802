#!/usr/bin/python3
"""The attendance text of a day recomputed from its day file and compared with what the client's
worker wrote (bench/monitor/SoakBench.cpp, tests/monitor/LiveSeamTest.cpp).

The caller sets the export to the date (YYMMDD), the time (HHMMSS), the duty text, the node and the
event code, separated by commas, with the default duty texts "1" to "8": for each record of the
day file in file order whose byte 98 is 1 (a controller event) and whose code is an attendance
punch, one line "yymmdd,hhmmss,duty,nnn,(M)cc" and CR LF.

  attendance_text.py DAYFILE TEXTFILE [--prefix]

--prefix: the text may stop early (the passes during the day), but each line it has must be the
recomputed line at that place. Prints what it found; exit status 0 when the text is right.
"""
import argparse
import sys

PUNCHES = {4, 9, 10, 11, 18, 19, 21, 22, 23, 28, 39, 49, 50, 51, 59, 100}


def duty(rec):
    code, sub, ext = rec[1], rec[13], rec[15]
    if code == 49:
        return {0: "OFF", 1: "ON ", 2: "Off", 3: "On"}.get(rec[14] & 7, "")
    if code == 50:
        return "Button Close(%d)" % rec[14]
    if code == 51:
        return "Button Open(%d)" % rec[14]
    if ext & 1:
        return "----"
    return str((sub >> 5) + 1)


def lines(day_file):
    with open(day_file, "rb") as fh:
        data = fh.read()
    out = []
    for off in range(0, len(data) - len(data) % 100, 100):
        rec = data[off:off + 100]
        if rec[98] != 1 or rec[1] not in PUNCHES:
            continue
        out.append(b"%02d%02d%02d,%02d%02d%02d,%s,%03d,(M)%02d\r\n" % (
            rec[9] % 100, rec[8], rec[7], rec[5], rec[4], rec[3], duty(rec).encode("ascii"), rec[2], rec[1]))
    return out


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("day_file")
    p.add_argument("text_file")
    p.add_argument("--prefix", action="store_true")
    args = p.parse_args(argv)
    want = lines(args.day_file)
    with open(args.text_file, "rb") as fh:
        got = fh.read().splitlines(keepends=True)
    partial = b""
    if args.prefix and got and not got[-1].endswith(b"\r\n"):
        partial = got.pop()  # a pass under way when the text was copied
    n = min(len(want), len(got))
    first_diff = next((i for i in range(n) if want[i] != got[i]), None)
    if first_diff is None and len(got) > len(want):
        first_diff = n
    if first_diff is None and not args.prefix and len(got) < len(want):
        first_diff = n
    if first_diff is None and partial and (n >= len(want) or not want[n].startswith(partial)):
        first_diff = n
        got.append(partial)
    kind = "prefix of" if args.prefix else "equal to"
    if first_diff is None:
        print("attendance text %s: %d lines, %s the %d recomputed" % (args.text_file, len(got), kind, len(want)))
        return 0
    print("attendance text %s: %d lines, not %s the %d recomputed; line %d is %r, recomputed %r" % (
        args.text_file, len(got), kind, len(want), first_diff + 1,
        got[first_diff] if first_diff < len(got) else b"(none)",
        want[first_diff] if first_diff < len(want) else b"(none)"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
