#!/usr/bin/python3
"""Fails when client code writes a file or a table whole and docs/STORE-WRITERS.md does not name it.

A store another station may share (a data-folder file, a table) is written by one record under
the lock, by merging the window's change into the store as it is then
(platform::storefile::updateMerged) or by a guarded save that asks (replaceGuarded,
writeAtGuarded, sqlguard::save). A whole write puts the writer's copy in the store's place, and
a copy older than the store loses what another station saved since. So every whole write stands
in the census page with how it writes and why that is sound (an export, a file of the station's
own, a file made when there is none, ...). Named with its line, unless a census row names its
file and function with "whole" or "not shared" in its How column and a reason:
  - storefile::replace, replaceAll, reset, repair, replacePrivate (the layer's whole writes);
  - a CStdioFileEx text opened with modeCreate to write, without modeNoTruncate (truncated);
  - an SQL "DELETE FROM `table`" without WHERE (the table emptied before it is written anew).
A census row whose function no longer stands in its file, or that says "whole" of a function
that writes nothing whole any more, is named too: the census says what the code does.

The census's rows are the lines of its tables whose Code column holds `path` `Function` ...;
its How column starts with the way (record, merged, guarded, whole, not shared).

    store_writers.py [--root DIR]      (DIR: the source tree, by default this script's tree)
"""
import argparse
import os
import re
import sys

# The client's files as layers.raw_writes reads them (platform/ is the layer itself).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_writes import source_files  # noqa: E402

CENSUS = "docs/STORE-WRITERS.md"

WHOLE_CALL = re.compile(r"\b(?:storefile|sf)::(replace|replaceAll|reset|repair|replacePrivate)\s*\(")
# In a file that took the layer's names in (using namespace platform::storefile).
BARE_CALL = re.compile(r"(?<![\w.>:])(replace|replaceAll|reset|repair|replacePrivate)\s*\(")
USING_LAYER = re.compile(r"\busing\s+namespace\s+platform::storefile\s*;")
TEXT_CREATE = re.compile(r"\bOpen(?:InMemory)?\s*\([^;]*\bmodeCreate\b")
TABLE_EMPTIED = re.compile(r"DELETE\s+FROM\s+`?[\w%]+`?\s*;", re.IGNORECASE)
COMMENT = re.compile(r"//.*$")
# A definition's first line: at the margin, a name (qualified or not) followed by "(".
NOT_A_FUNCTION = re.compile(r"^(?:#|//|/\*|\*|namespace\b|using\b|struct\b|class\b|enum\b|template\b|static_assert\b|"
                            r"extern\b|typedef\b|return\b|[{}()\[\]])")
FUNCTION_NAME = re.compile(r"([A-Za-z_~][\w]*(?:::[A-Za-z_~][\w]*)*)\s*\(")
ROW_CODE = re.compile(r"`([^`]+)`")
WAYS = ("record", "merged", "guarded", "whole", "not shared")


def function_at(lines, index):
    """The function whose definition holds lines[index]: the last definition line above it."""
    for i in range(index, -1, -1):
        line = lines[i]
        if not line or line[0].isspace() or NOT_A_FUNCTION.match(line):
            continue
        head = line.split("=")[0] if "(" not in line.split("=")[0] else line
        m = None
        for m in FUNCTION_NAME.finditer(head):
            if m.group(1) not in ("QStringLiteral", "Q_DECLARE_METATYPE", "decltype", "sizeof", "alignof"):
                break
        if m:
            return m.group(1)
    return None


def functions_of(lines):
    """Every function defined at the margin of a file."""
    return {function_at(lines, i) for i in range(len(lines))} - {None}


def whole_writes(root):
    """(path, line, function, what) of every whole write in the client's folders."""
    found = []
    defined = {}
    for path in source_files(root):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        defined[rel] = functions_of(lines)
        bare = any(USING_LAYER.search(l) for l in lines)
        for i, line in enumerate(lines):
            code = COMMENT.sub("", line)
            what = None
            m = WHOLE_CALL.search(code) or (BARE_CALL.search(code) if bare else None)
            if m:
                what = "storefile::" + m.group(1)
            elif TEXT_CREATE.search(code + " ".join(COMMENT.sub("", l) for l in lines[i + 1:i + 3])) and \
                    "modeNoTruncate" not in " ".join(lines[i:i + 3]) and re.search(r"\bOpen(?:InMemory)?\s*\(", code):
                what = "a text opened with modeCreate"
            elif TABLE_EMPTIED.search(code):
                what = "a table emptied (DELETE without WHERE)"
            if what:
                found.append((rel, i + 1, function_at(lines, i) or "?", what))
    return found, defined


def census_rows(root):
    """{(path, function): (how, reason, line)} from the census's tables."""
    rows = {}
    problems = []
    with open(os.path.join(root, CENSUS), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.startswith("|") or line.startswith("|---") or line.startswith("| ---"):
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 5:
                continue
            code = ROW_CODE.findall(cells[2])
            if not code or "/" not in code[0]:
                continue
            how, reason = cells[3].lower(), cells[4]
            if not how.startswith(WAYS):
                problems.append(f"{CENSUS}:{number}: How starts with none of {', '.join(WAYS)}: {cells[3]}")
            for function in code[1:]:
                rows[(code[0], function)] = (how, reason, number)
    return rows, problems


def check(root):
    found, defined = whole_writes(root)
    rows, problems = census_rows(root)
    named = set()
    for rel, number, function, what in found:
        row = rows.get((rel, function))
        named.add((rel, function))
        if not row:
            problems.append(f"{rel}:{number}: {what} in {function}, which {CENSUS} does not name")
        elif not ("whole" in row[0] or row[0].startswith("not shared")):
            problems.append(f"{rel}:{number}: {what} in {function}, which {CENSUS}:{row[2]} says is {row[0]}")
        elif len(row[1]) < 8:
            problems.append(f"{rel}:{number}: {what} in {function}: {CENSUS}:{row[2]} gives no reason")
    for (rel, function), (how, _, number) in sorted(rows.items(), key=lambda r: r[1][2]):
        if function not in defined.get(rel, set()):
            problems.append(f"{CENSUS}:{number}: {rel} defines no {function} any more")
        elif how.startswith(("whole", "not shared")) and (rel, function) not in named:
            problems.append(f"{CENSUS}:{number}: {rel} {function} writes nothing whole any more: say how it writes")
    return found, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--list", action="store_true", help="print every whole write found")
    args = parser.parse_args()
    found, problems = check(args.root)
    if args.list:
        for rel, number, function, what in found:
            print(f"{rel}:{number}: {function}: {what}")
    for p in problems:
        print(p)
    if problems:
        print("A store another station may share is written by record, merged or guarded; a whole write is named "
              f"in {CENSUS} with its reason (docs/ARCHITECTURE.md).")
        return 1
    print(f"every whole write of a file or table is named in {CENSUS} ({len(found)} found)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
