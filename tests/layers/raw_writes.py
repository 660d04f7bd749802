#!/usr/bin/python3
"""Fails when client code outside platform/ opens, writes or copies a file by itself.

Files in the client's folders are opened only through the store-file layer (platform/StoreFile.h):
there a name that is a symbolic link is never followed (in a folder others may write to, it may
lead to any file of the operator's), a patch in place is flushed and journaled, a whole file is
replaced through a temporary file, and a failed save is told. Named with its line, unless
ALLOWED lists it with the reason it needs no guarded open:
  - a file opened to write: QFile or another QIODevice opened to write, QSaveFile,
    std::ofstream/fstream, fopen with "w", "a" or "+";
  - any open(2)/openat/creat or fopen/freopen call, for reading too (the layer's reads are
    platform::storefile::openRegular(path, O_RDONLY) and readAll);
  - a picture written by name: QImage/QPixmap save to a file name, cv::imwrite, QImageWriter;
  - a file copied by name: QFile::copy, std::filesystem::copy/copy_file;
  - a folder made by name (QDir mkpath/mkdir, std::filesystem::create_directories), which
    follows a link on its way: platform::storefile::makeFolder makes it below a trusted folder.
An in-memory QBuffer is no file.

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

# (path, text on the line, why it needs no guarded open of the store layer)
ALLOWED = [
    ("core/CStdioFileEx.cpp", "O_RDONLY | O_CLOEXEC",
     "the text-file class reading a file the operator names (an import, a pipe too), read only; "
     "its writes open through the layer"),
    ("users/hidapi/HIDApi.cpp", "O_RDWR", "a HID device node, no file"),
    ("monitor/ui/CMsgView.cpp", "QIODevice::ReadOnly | extra", "read only: the extra mode is Unbuffered at most"),
    ("users/CardReader.cpp", "open(kVendorId", "the card reader's HID interface by vendor and product, no file"),
    ("widgets/COXBMPFile.cpp", "Open(QIODevice::WriteOnly)",
     "the graphic-file class's own Open, which opens its file through the store layer"),
]

QIO_WRITE = re.compile(r"QIODevice::(WriteOnly|ReadWrite|Append|Truncate)\b")
OPEN_CALL = re.compile(r"(?<![\w.>])(?:::)?open(?:at)?\s*\(")
OPEN_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|APPEND|CREAT|TRUNC)\b")
FOPEN = re.compile(r"\bfopen(?:64)?\s*\([^;]*?,\s*\"([^\"]*)\"")
STREAMS = re.compile(r"\bstd::(?:w?o?fstream|basic_ofstream|basic_fstream)\b|\bQSaveFile\b")
QBUFFER = re.compile(r"\bQBuffer\s+(\w+)")
# A call of open(2) and its kin or of fopen, for reading too; not a member's open (f.open, p->open,
# Class::open) and not the declaration of a function of that name (int open(...)).
ANY_OPEN = re.compile(r"(?<![\w.>:])(?:::|std::)?(?:open|open64|openat|openat2|creat|fopen|fopen64|freopen)\s*\(")
DECLARED = re.compile(r"\b(?!return\b|co_return\b|else\b|do\b)[A-Za-z_]\w*[\s&*]+$")
IMAGE_VARS = re.compile(r"\b(?:QImage|QPixmap|QBitmap|QPicture)\s*[&*]?\s+(\w+)")
IMAGE_SAVE = re.compile(r"\b(\w+)\s*(?:\.|->)\s*save\s*\(\s*([^)\s])")
GRAB_SAVE = re.compile(r"\b(?:grab|toImage|toPixmap|pixmap|grabWindow)\s*\([^()]*\)\s*\.\s*save\s*\(")
IMAGE_WRITERS = re.compile(r"\b(?:cv::)?imwrite\s*\(|\bQImageWriter\b")
QFILE_VARS = re.compile(r"\bQFile\s*[&*]?\s+(\w+)")
NEW_QFILE = re.compile(r"\b(\w+)\s*=\s*new\s+QFile\b")
QFILE_OPEN = re.compile(r"\b(\w+)\s*(?:\.|->)\s*open\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)")
OPENS = re.compile(r"\b(?:open|Open)\s*\(")
COPIES = re.compile(r"\bQFile::copy\s*\(|\b(?:std::filesystem|fs)::copy(?:_file)?\s*\(|(?<![\w:])copy_file\s*\(")
FOLDER_MADE = re.compile(r"\b(?:mkpath|mkdir)\s*\(|(?<![\w])create_director(?:y|ies)\s*\(")
MEMBER_COPY = re.compile(r"\b(\w+)\s*(?:\.|->)\s*copy\s*\(")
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
        whole = "\n".join(COMMENT.sub("", l) for l in lines)
        buffers = {m.group(1) for m in QBUFFER.finditer(whole)}
        images = {m.group(1) for m in IMAGE_VARS.finditer(whole)}
        qfiles = {m.group(1) for m in QFILE_VARS.finditer(whole)} | {m.group(1) for m in NEW_QFILE.finditer(whole)}
        for number, code, text in statements(lines):
            why = None
            m = QIO_WRITE.search(text) if OPENS.search(code) else None
            if m:
                target = re.search(r"(\w+)\s*(?:\.|->)\s*open\s*\(", code)
                # On a descriptor (QFile::open(fd, ...)): its own open is where it is checked.
                onDescriptor = re.search(r"\bopen\s*\(\s*\w+\s*,\s*QIODevice::", code)
                if not (target and target.group(1) in buffers) and not onDescriptor:
                    why = "opened to write (QIODevice)"
            if not why:
                for m in QFILE_OPEN.finditer(code):
                    held = re.sub(r"\b(?:QIODevice|QFileDevice)::\w+", "", m.group(2))
                    if m.group(1) in qfiles and re.search(r"[A-Za-z_]", held) and not re.match(r"\s*\w+\s*,", m.group(2)):
                        why = "opened with a mode held elsewhere (QFile)"
            if not why and OPEN_CALL.search(code) and OPEN_FLAGS.search(text):
                why = "opened to write (open flags)"
            m = FOPEN.search(text) if "fopen" in code else None
            if not why and m and re.search(r"[wa+]", m.group(1)):
                why = "opened to write (fopen)"
            if not why and STREAMS.search(code):
                why = "a file stream or save file"
            if not why:
                for m in ANY_OPEN.finditer(code):
                    if not DECLARED.search(code[:m.start()]):
                        why = "opened by itself (open or fopen)"
                        break
            if not why:
                for m in IMAGE_SAVE.finditer(code):
                    first = re.match(r"&?\s*(\w+)", code[m.start(2):])
                    if m.group(1) in images and not (first and first.group(1) in buffers):
                        why = "a picture written by name"
                if GRAB_SAVE.search(code) or IMAGE_WRITERS.search(code):
                    why = "a picture written by name"
            if not why and (COPIES.search(code) or any(m.group(1) in qfiles for m in MEMBER_COPY.finditer(code))):
                why = "a file copied by name"
            if not why and FOLDER_MADE.search(code):
                why = "a folder made by name"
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
