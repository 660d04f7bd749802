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
  - the same reached through another name for the layer (namespace x = platform::storefile;
    using platform::storefile::replace;);
  - a record write at offset 0 of a whole buffer (storefile::writeAt(path, 0, bytes)): the whole
    file put over the store as the writer holds it;
  - a file opened through the layer to be cut (openRegular with O_TRUNC) and written;
  - a rename into a store's place (renameBeneath, exchangeBeneath, putInPlaceUnflushed,
    replaceFile, rename, renameat, renameat2, std::filesystem::rename);
  - a CStdioFileEx text opened with modeCreate to write, without modeNoTruncate (truncated);
  - an SQL "DELETE FROM `table`" without WHERE, or with a WHERE every row meets (WHERE 1,
    WHERE 1=1, WHERE TRUE), a TRUNCATE, an "UPDATE `table` SET" without WHERE (every row
    written).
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

WHOLE_NAMES = ("replace", "replaceAll", "reset", "repair", "replacePrivate")
WHOLE_CALL = re.compile(r"\b(?:storefile|sf)::(replace|replaceAll|reset|repair|replacePrivate)\s*\(")
# In a file that took the layer's names in (using namespace platform::storefile).
BARE_CALL = re.compile(r"(?<![\w.>:])(replace|replaceAll|reset|repair|replacePrivate)\s*\(")
USING_LAYER = re.compile(r"\busing\s+namespace\s+(?:::)?platform::storefile\s*;")
# Another name for the layer: namespace x = platform::storefile; or one of its whole writes
# taken in by name (using platform::storefile::replace;).
LAYER_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?platform::storefile\s*;")
USING_WHOLE = re.compile(r"\busing\s+(?:::)?platform::storefile::(replace|replaceAll|reset|repair|replacePrivate)\s*;")
# A patch at offset 0 of a whole buffer: the three-argument form (path, 0, bytes), or with the
# Missing argument only.
WRITE_AT_ZERO = re.compile(r"\bwriteAt\s*\(\s*[^,()]+(?:\([^()]*\))?\s*,\s*0\s*,\s*[^,()]+(?:\([^()]*\))?\s*"
                           r"(?:,\s*(?:\w+::)*Missing::\w+\s*)?\)")
WRITE_AT_ZERO_SIZED = re.compile(r"\bwriteAt\s*\(\s*[^,()]+(?:\([^()]*\))?\s*,\s*0\s*,\s*(\w+)\s*\.\s*(?:const)?[dD]ata\s*\(\s*\)\s*,"
                                 r"\s*\1\s*\.\s*size\s*\(\s*\)")
OPEN_TRUNCATED = re.compile(r"\bopenRegular\s*\([^;]*\bO_TRUNC\b")
RENAME_CALL = re.compile(r"(?:\b(?:renameBeneath|exchangeBeneath|putInPlaceUnflushed|replaceFile|renameat2?)\s*\("
                         r"|\bstd::filesystem::rename\s*\(|\bfs::rename\s*\(|(?<![\w.>:])::rename\s*\("
                         r"|\bSYS_renameat2?\b)")
TEXT_CREATE = re.compile(r"\bOpen(?:InMemory)?\s*\([^;]*\bmodeCreate\b")
TABLE_EMPTIED = re.compile(r"DELETE\s+FROM\s+`?[\w%]+`?\s*(?:;|\"|$|WHERE\s+(?:1(?:\s*=\s*1)?|TRUE)\b\s*(?:;|\"|$))",
                           re.IGNORECASE)
TABLE_TRUNCATED = re.compile(r"\bTRUNCATE\s+(?:TABLE\s+)?`?[\w%]+")
TABLE_UPDATED = re.compile(r"\bUPDATE\s+`?[\w%]+`?\s+SET\b")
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
        text = "\n".join(COMMENT.sub("", l) for l in lines)
        bare_names = set(WHOLE_NAMES) if USING_LAYER.search(text) else set()
        bare_names |= {m.group(1) for m in USING_WHOLE.finditer(text)}
        aliases = [m.group(1) for m in LAYER_ALIAS.finditer(text)]
        alias_call = re.compile(r"\b(?:" + "|".join(map(re.escape, aliases)) + r")::(" + "|".join(WHOLE_NAMES) +
                                r")\s*\(") if aliases else None
        for i, line in enumerate(lines):
            code = COMMENT.sub("", line)
            # A statement or a call may go on over the next lines.
            ahead = code + " " + " ".join(COMMENT.sub("", l).strip() for l in lines[i + 1:i + 4])
            what = None
            m = WHOLE_CALL.search(code) or (alias_call.search(code) if alias_call else None)
            if not m and bare_names:
                m = BARE_CALL.search(code)
                m = m if m and m.group(1) in bare_names else None
            if m:
                what = "storefile::" + m.group(1)
            elif TEXT_CREATE.search(code + " ".join(COMMENT.sub("", l) for l in lines[i + 1:i + 3])) and \
                    "modeNoTruncate" not in " ".join(lines[i:i + 3]) and re.search(r"\bOpen(?:InMemory)?\s*\(", code):
                what = "a text opened with modeCreate"
            elif re.search(r"\bwriteAt\s*\(", code) and (WRITE_AT_ZERO.search(ahead) or WRITE_AT_ZERO_SIZED.search(ahead)):
                what = "a whole buffer written at offset 0 (writeAt)"
            elif re.search(r"\bopenRegular\s*\(", code) and OPEN_TRUNCATED.search(ahead):
                what = "a file opened to be cut (O_TRUNC) and written"
            elif RENAME_CALL.search(code):
                what = "a rename into a file's place"
            elif TABLE_EMPTIED.search(code):
                what = "a table emptied (DELETE without WHERE, or WHERE every row)"
            elif TABLE_TRUNCATED.search(code):
                what = "a table emptied (TRUNCATE)"
            elif TABLE_UPDATED.search(code) and not re.search(r"\bWHERE\b", sql_statement(lines, i)):
                what = "every row of a table written (UPDATE without WHERE)"
            if what:
                found.append((rel, i + 1, function_at(lines, i) or "?", what))
    return found, defined


def sql_statement(lines, index):
    """The SQL text from an UPDATE on lines[index] to the end of its statement (its ';'), over
    string pieces spread on the following lines."""
    text = " ".join(COMMENT.sub("", l) for l in lines[index:index + 8])
    start = TABLE_UPDATED.search(text).start()
    end = text.find(";", start)
    return text[start:end if end >= 0 else len(text)]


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
