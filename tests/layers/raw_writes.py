#!/usr/bin/python3
"""Fails when client code outside platform/ opens a file for writing by itself.

Data files are written only through the store-file layer (platform/StoreFile.h): a patch in
place is flushed and journaled there, a whole file is replaced through a temporary file, and a
failed save is told there. A file opened for writing anywhere else (QFile or another QIODevice
opened to write, ::open with a write flag, fopen with "w", "a" or "+", std::ofstream/fstream,
QSaveFile) is named with its line, unless ALLOWED lists it with the reason it is no data file
of a store. An in-memory QBuffer is no file.

    raw_writes.py [--root DIR]      (DIR: the source tree, by default this script's tree)
"""
import argparse
import os
import re
import sys

# The client's folders; platform/ is the layer itself, and the libraries (net/, mail/,
# Language/) cannot link it: they replace their files through net/common/FileCommit.h.
FOLDERS = ["app", "monitor", "attendance", "access", "users", "core", "widgets", "res"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")

# (path, text on the line, why it is no raw write of a store's data file)
ALLOWED = [
    ("attendance/CTimeAttExport.cpp", "O_RDWR | O_CREAT",
     "the attendance text appender: whole lines at its own offset, cut back when short"),
    ("core/DataBackup.cpp", "O_WRONLY | O_CREAT | O_TRUNC",
     "the backup's copies in the backup folder (through its own file layer), no store"),
    ("core/RequiredLevels.cpp", "O_RDWR | O_CREAT",
     "made empty when missing; its table is written through the layer"),
    ("core/OperatorTable.cpp", "O_RDWR | O_CREAT | O_CLOEXEC, 0600",
     "made empty when missing; the log-in file is written through the layer"),
    ("core/OdbcAccountFile.cpp", "O_RDWR | O_CREAT",
     "made empty (0600) when missing; its accounts are replaced whole through the platform layer"),
    ("core/CStdioFileEx.cpp", "oflags |= O_RDWR", "the text-file class: its writers write temporary files"),
    ("core/CStdioFileEx.cpp", "oflags |= O_WRONLY", "the text-file class: its writers write temporary files"),
    ("users/hidapi/HIDApi.cpp", "O_RDWR", "a HID device node, no file"),
    ("widgets/CDib.cpp", "QIODevice::ReadWrite | QIODevice::ExistingOnly",
     "a bitmap mapped into memory; saved through the layer"),
    ("widgets/COXBMPFile.cpp", "Open(QIODevice::WriteOnly)", "opens the class's in-memory image for writing"),
    ("widgets/COXGraphicFile.cpp", "QIODevice::", "the graphic-file class's open: its saves go through the layer"),
    ("monitor/ui/CMsgView.cpp", "QIODevice::WriteOnly | QIODevice::Truncate",
     "the day's count file: moves to the layer with the event view's rework"),
]

QIO_WRITE = re.compile(r"QIODevice::(WriteOnly|ReadWrite|Append|Truncate)\b")
OPEN_CALL = re.compile(r"(?<![\w.>])(?:::)?open(?:at)?\s*\(")
OPEN_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|APPEND|CREAT|TRUNC)\b")
FOPEN = re.compile(r"\bfopen(?:64)?\s*\([^;]*?,\s*\"([^\"]*)\"")
STREAMS = re.compile(r"\bstd::(?:w?o?fstream|basic_ofstream|basic_fstream)\b|\bQSaveFile\b")
QBUFFER = re.compile(r"\bQBuffer\s+(\w+)")
COMMENT = re.compile(r"//.*$")


def source_files(root):
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)


def statements(lines):
    """Each line with the text of its statement up to the next ';' (flags may follow on later lines)."""
    for i, line in enumerate(lines):
        code = COMMENT.sub("", line)
        text = code
        j = i
        while ";" not in text and "{" not in text and j + 1 < len(lines) and j - i < 4:
            j += 1
            text += " " + COMMENT.sub("", lines[j])
        yield i + 1, code, text


def raw_writes(root):
    found = []
    for path in source_files(root):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        buffers = {m.group(1) for m in QBUFFER.finditer("\n".join(lines))}
        for number, code, text in statements(lines):
            why = None
            m = QIO_WRITE.search(code)
            if m:
                target = re.search(r"(\w+)\s*(?:\.|->)\s*open\s*\(", code)
                if not (target and target.group(1) in buffers):
                    why = "opened to write (QIODevice)"
            if not why and OPEN_CALL.search(code) and OPEN_FLAGS.search(text):
                why = "opened to write (open flags)"
            if not why and re.search(r"\boflags\s*\|=\s*O_(WRONLY|RDWR)", code):
                why = "opened to write (open flags)"
            m = FOPEN.search(text) if "fopen" in code else None
            if not why and m and re.search(r"[wa+]", m.group(1)):
                why = "opened to write (fopen)"
            if not why and STREAMS.search(code):
                why = "a file stream or save file"
            if not why:
                continue
            if any(rel == p and needle in text for p, needle, _ in ALLOWED):
                continue
            found.append((rel, number, why, code.strip()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    args = parser.parse_args()
    found = raw_writes(args.root)
    for rel, number, why, code in found:
        print("%s:%d: %s outside the store-file layer: %s" % (rel, number, why, code))
    if found:
        print("Write data files through platform/StoreFile.h (platform::storefile); see docs/ARCHITECTURE.md.")
        return 1
    print("no raw write of a data file outside platform/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
