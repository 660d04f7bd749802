#!/usr/bin/python3
"""Fails when client code outside platform/ opens, reads, writes, copies or removes a file by itself.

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
    follows a link on its way: platform::storefile::makeFolder makes it below a trusted folder;
  - a file read by name: a QFile opened to read (a pipe in its place holds the open, a link is
    followed, and nothing bounds what is read); a picture or an animation read by its name
    (QImage/QPixmap/QMovie constructed or loaded from a path, QImageReader): the layer reads
    the bytes (storefile::readAll with a bound, storefile::readPicture) and they are decoded
    from memory;
  - a file's kind or size asked by name to decide before an open (QFileInfo exists, isFile,
    size, isReadable; QFile::exists), which follows a link and says nothing of what the open
    then meets: storefile::exists, size and otherKind ask without following one;
  - a file removed or renamed by name (QFile/QDir remove and rename, std::filesystem remove and
    rename, unlink, rename, std::remove): storefile::remove takes the name below a trusted
    folder only.
Resources compiled in (":/...") are no files. An in-memory QBuffer is no file.

Code, sounds and texts (a section of its own, CODE_* and the rules after it):
  - code loaded by name (dlopen, QLibrary, QPluginLoader), anywhere in the product, libraries and
    platform/ too: a name is followed through links and a pipe in its place holds the load; code
    is loaded from the descriptor platform::openCode gave (dlopen of codePath(fd)), which no
    other account can have written, or ALLOWED says why the name is no data folder's;
  - a sound read by name (QSoundEffect, QMediaPlayer, a local file's URL, PlaySound): the sound
    service reads through the layer (storefile::readAll with a bound), and its own files
    (PLATFORM_READERS) are held to every rule here;
  - a text read by name with CStdioFileEx (Open or the opening constructor, neither writing nor
    creating): it opens plainly and reads to the end; a store's text is read with
    storefile::readAll and CStdioFileEx::OpenInMemory.

The mail library cannot link the layer; the paths of it the client reaches (MAIL_REACHABLE) are
held to the same rules, with the exceptions ALLOWED names.

    raw_writes.py [--root DIR]      (DIR: the source tree, by default this script's tree)
"""
import argparse
import os
import re
import sys

# The client's folders; platform/ is the layer itself, and the libraries (net/, mail/,
# Language/) cannot link it: they replace their files through net/common/FileCommit.h.
FOLDERS = ["app", "monitor", "attendance", "access", "users", "core", "widgets", "res"]
# The mail library's files on the client's way: it composes a mail, attaches what the client
# gives, exports it to memory and sends it. Its calls on names of the caller's (import or export
# of a named file, the message store) are not reached by the client.
MAIL_REACHABLE = ["mail/mime/MimeAttach.cpp", "mail/mime/MimeCompose.cpp", "mail/mime/MimeContentType.cpp",
                  "mail/mime/MimeExport.cpp", "mail/mime/MimeAddress.cpp", "mail/smtp"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
# Files of platform/ that are not the layer and read what the operator's folders hold: the sound
# service plays the files of the sound folder, which others may write to.
PLATFORM_READERS = ["platform/Sound.cpp", "platform/QtSoundService.cpp", "platform/WaveFile.cpp"]
# Where code is loaded from: the whole product, the libraries and platform/ included.
CODE_FOLDERS = FOLDERS + ["platform", "net", "mail", "Language"]

# (path, text on the line, why it needs no guarded open of the store layer)
ALLOWED = [
    ("core/CStdioFileEx.cpp", "O_RDONLY | O_CLOEXEC",
     "the text-file class reading a file the operator names (an import, a pipe too), read only; "
     "its writes open through the layer"),
    ("users/hidapi/HIDApi.cpp", "O_RDWR", "a HID device node, no file"),
    ("users/CardReader.cpp", "open(kVendorId", "the card reader's HID interface by vendor and product, no file"),
    ("widgets/COXBMPFile.cpp", "Open(QIODevice::WriteOnly)",
     "the graphic-file class's own Open, which opens its file through the store layer"),
    ("attendance/CTimeAttExport.cpp", "QFileInfo::exists(m_folder)",
     "the export folder asked before it is made (makeFolder, never through a link); no file is opened on it"),
    ("widgets/COXHyperLinkAction.cpp", "fi.exists()",
     "a hyperlink's target handed to the desktop's launcher, which opens it; never read here"),
    # The mail library: its calls on a name of the caller's, which the client never makes (it
    # gives the bytes and takes the mail in memory), and the system's own table of types.
    ("mail/mime/MimeAttach.cpp", "::open(path.c_str(), O_RDONLY",
     "MimeAttachFileW by name, a library call on a file its caller names; the client attaches bytes"),
    ("mail/mime/MimeAttach.cpp", "::open(path.c_str(), O_WRONLY",
     "an attachment extracted to a file its caller names; not called by the client"),
    ("mail/mime/MimeExport.cpp", "::open(path, O_WRONLY",
     "a message exported to a file its caller names; the client exports to memory"),
    ("mail/smtp/SmtpCommands.cpp", "::open(name, O_RDONLY",
     "a message sent from a file its caller names; the client sends from memory"),
    ("mail/mime/MimeContentType.cpp", "std::fopen(mimeTypesPath()",
     "the system's table of types (/etc/mime.types), in no folder the client shares"),
    # Code loaded by a name that is no data folder's.
    ("platform/Vision.cpp", "::dlopen(QFile::encodeName(path)",
     "the picture module beside the program (/proc/self/exe's folder, the installed tree)"),
    ("core/CClientApp.cpp", "::dlopen(QFile::encodeName(path)",
     "the desk reader's library HIDApi.so beside the program (the installed tree)"),
    ("res/Resources.cpp", "dlopen(path.toLocal8Bit()",
     "res::loadLanguageLibrary by name, called by tests on the build tree's English.so only; the client "
     "opens its library through platform::openCode and hands the handle to res::useLanguageLibrary"),
    ("net/common/Trace.cpp", "dlopen(g_libraryName.c_str()",
     "the optional trace library by its bare name, found on the system's library path only"),
    # Texts read by name that are no store: each is the file the operator chose to import.
    ("access/AccessText.cpp", "if (!f.Open(path, CStdioFileEx::modeRead",
     "the door group import: a file the operator chose in the file chooser"),
    ("access/FloorFiles.cpp", "if (!f.Open(path, CStdioFileEx::modeRead",
     "the floor access import: a file the operator chose in the file chooser"),
    ("users/CardTextTransfer.cpp", "if (!file.Open(path, CStdioFileEx::modeRead",
     "the user card text import: a file the operator chose in the file chooser"),
]

CODE_LOAD = re.compile(r"\bdl(?:m)?open\s*\(|\bQLibrary\b|\bQPluginLoader\b")
CODE_FROM_DESCRIPTOR = re.compile(r"\bdlopen\s*\(\s*(?:platform::)?codePath\s*\(")
SOUND_BY_NAME = re.compile(r"\bQSoundEffect\b|\bQMediaPlayer\b|\bQUrl::fromLocalFile\s*\(|\b(?:snd)?PlaySound\w*\s*\(")
TEXT_VARS = re.compile(r"\bCStdioFileEx\s*[&*]?\s+(\w+)")
TEXT_OPEN = re.compile(r"\b(\w+)\s*(?:\.|->)\s*Open\s*\(")
TEXT_OPENED = re.compile(r"\bCStdioFileEx\s+\w+\s*\(\s*[^)\s]")
TEXT_WRITES = re.compile(r"\bmode(?:Write|ReadWrite|Create)\b")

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
# Reads by name.
READ_MODE = re.compile(r"QIODevice::ReadOnly\b")
TEMP_QFILE_OPEN = re.compile(r"\bQFile\s*\((?:[^()]|\([^()]*\))+\)\s*\.\s*open\s*\(")
PICTURE_TYPES = r"(?:QImage|QPixmap|QBitmap|QMovie|QImageReader)"
PICTURE_MADE = re.compile(r"\b(" + PICTURE_TYPES + r")\s*(?:\w+\s*)?(?=\()")
PICTURE_LOAD = re.compile(r"\b(\w+)\s*(?:\.|->)\s*load\s*\(")
DECLARED_ARG = re.compile(r"^(?:const\s+)?[A-Za-z_][\w:<>]*\s*[&*]*\s+[&*]*\s*\w+$")
# Asking a name before an open.
FILEINFO_VARS = re.compile(r"\bQFileInfo\s+(\w+)\s*[({=]")
ASKED = r"(?:exists|isFile|size|isReadable)"
FILEINFO_ASK = re.compile(r"\b(\w+)\s*\.\s*" + ASKED + r"\s*\(\s*\)")
FILEINFO_TEMP = re.compile(r"\bQFileInfo\s*\((?:[^()]|\([^()]*\))+\)\s*\.\s*" + ASKED + r"\s*\(\s*\)")
STATIC_EXISTS = re.compile(r"\bQ(?:File|FileInfo)::exists\s*\(")
# Removals and renames by name.
QDIR_VARS = re.compile(r"\bQDir\s+(\w+)")
REMOVES = re.compile(r"\bQFile::(?:remove|rename)\s*\(|\bQDir\s*\((?:[^()]|\([^()]*\))*\)\s*\.\s*(?:remove|rename|rmdir|removeRecursively)\s*\("
                     r"|\b(?:std::filesystem|fs)::(?:remove|remove_all|rename)\s*\("
                     r"|(?<![\w.>:])(?:::)?(?:unlink|unlinkat|rename|renameat|renameat2)\s*\("
                     r"|\bstd::remove\s*\((?![^;]*(?:begin|end)\s*\()")
MEMBER_REMOVE = re.compile(r"\b(\w+)\s*(?:\.|->)\s*(?:remove|rename|rmdir|removeRecursively)\s*\(")


def call_args(code, at):
    """The top-level arguments of the call whose "(" is at code[at]; None when it is not closed."""
    depth, args, current, quoted = 0, [], "", False
    for i in range(at, len(code)):
        c = code[i]
        if c == '"' and code[i - 1] != "\\":
            quoted = not quoted
        if quoted:
            current += c
            continue
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(current.strip())
                return [a for a in args if a] if any(args) else []
        elif c == "," and depth == 1:
            args.append(current.strip())
            current = ""
            continue
        current += c
    return None


def names_a_file(first, images, buffers):
    """The first argument of a picture's constructor or load is a file's name."""
    if not first or re.match(r"^[\d.]+$", first) or first in ("this", "nullptr", "parent"):
        return False
    if re.match(r'^(?:QStringLiteral\s*\(\s*|QString\s*\(\s*|QLatin1String\s*\(\s*)?"(?::/|qrc:)', first):
        return False  # compiled in
    if first in images or first.lstrip("&*") in buffers or DECLARED_ARG.match(first):
        return False  # a copy, an in-memory device, or a function's parameter list
    return not re.search(r"\bsize\s*\(|\bQSize\b|\bSize\b|\bsize\b|\.data\s*\(|\bbits\b", first)


def read_by_name(code, qfiles, images, buffers, infos, dirs):
    """Why the line reads, asks, removes or renames a file by its name; None when it does not."""
    for m in QFILE_OPEN.finditer(code):
        if m.group(1) in qfiles and READ_MODE.search(m.group(2)) and not re.match(r"\s*\w+\s*,", m.group(2)):
            return "read by name (QFile)"
    if TEMP_QFILE_OPEN.search(code):
        return "read by name (QFile)"
    for m in PICTURE_MADE.finditer(code):
        if code[:m.start()].rstrip().endswith("::") or re.match(r"\w+::", code[m.end():]):
            continue
        args = call_args(code, m.end())
        if args is None or not args or len(args) > 3 or any("Format_" in a for a in args):
            continue
        if names_a_file(args[0], images, buffers):
            return "a picture read by name"
    for m in PICTURE_LOAD.finditer(code):
        args = call_args(code, m.end() - 1)
        if m.group(1) in images and args and names_a_file(args[0], images, buffers):
            return "a picture read by name"
    if STATIC_EXISTS.search(code) or FILEINFO_TEMP.search(code) or any(
            m.group(1) in infos for m in FILEINFO_ASK.finditer(code)):
        return "a name asked before an open (QFileInfo)"
    if REMOVES.search(code) or any(m.group(1) in qfiles | dirs for m in MEMBER_REMOVE.finditer(code)):
        for m in re.finditer(r"(?<![\w.>:])(?:::)?(?:unlink|rename)\s*\(", code):
            if DECLARED.search(code[:m.start()]):
                return None  # a function of that name declared
        return "removed or renamed by name"
    return None


def source_files(root, folders=None):
    for folder in folders if folders is not None else FOLDERS + MAIL_REACHABLE + PLATFORM_READERS:
        if os.path.isfile(os.path.join(root, folder)):
            yield os.path.join(root, folder)
            continue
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
        infos = {m.group(1) for m in FILEINFO_VARS.finditer(whole)}
        dirs = {m.group(1) for m in QDIR_VARS.finditer(whole)}
        texts = {m.group(1) for m in TEXT_VARS.finditer(whole)}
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
                why = read_by_name(code, qfiles, images, buffers, infos, dirs)
            if not why:
                why = sound_or_text_by_name(code, text, texts)
            if not why:
                continue
            if any(rel == p and needle in text for p, needle, _ in ALLOWED):
                continue
            found.append((rel, number, why, code.strip()))
    return found + code_loads(root)


# ---- Code, sounds and texts ----

def sound_or_text_by_name(code, text, texts):
    """Why the line plays a sound or reads a text by its name; None when it does not."""
    if SOUND_BY_NAME.search(code):
        return "a sound read by name"
    opens = [m for m in TEXT_OPEN.finditer(code) if m.group(1) in texts]
    if (opens or TEXT_OPENED.search(code)) and not TEXT_WRITES.search(text):
        return "a text read by name (CStdioFileEx)"
    return None


def code_loads(root):
    """Every load of code by name in the product, the libraries and platform/."""
    found = []
    for path in source_files(root, CODE_FOLDERS):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, code, text in statements(lines):
            if not CODE_LOAD.search(code) or CODE_FROM_DESCRIPTOR.search(text):
                continue
            if any(rel == p and needle in text for p, needle, _ in ALLOWED):
                continue
            found.append((rel, number, "code loaded by name", code.strip()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    args = parser.parse_args()
    found = raw_writes(args.root)
    for rel, number, why, code in found:
        print("%s:%d: %s outside the store-file layer: %s" % (rel, number, why, code))
    if found:
        print("Open, read, write and remove data files through platform/StoreFile.h (platform::storefile), and "
              "load code from the descriptor platform::openCode gives (platform/TrustedFolder.h); "
              "see docs/ARCHITECTURE.md.")
        return 1
    print("no raw open, read, write or removal of a data file outside platform/, and no code loaded by name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
