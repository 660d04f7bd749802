#!/usr/bin/python3
"""raw_writes.py on a small tree: it must name every file opened outside platform/ by itself (to
write in each of the ways one is opened, and any open(2) or fopen, reads too), every file read,
asked about, removed or renamed by name, every picture read or written and every file copied by
name, in the client and on the mail library's client-reachable paths, and leave the layer's
opens, a member's or a function's own open, in-memory buffers and pictures, resources compiled
in, descriptors opened by the layer, the named exceptions and the layer itself alone."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_run  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "raw_writes.py")

# path -> text; a line ending in "// raw" must be named, no other.
TREE = {
    "attendance/Store.cpp": (
        "void a(QFile& f) {\n"
        "    f.open(QIODevice::ReadWrite);  // raw\n"
        "    f.open(QIODevice::ReadOnly);  // raw\n"
        "    QFile g(p); g.open(QIODevice::WriteOnly | QIODevice::Truncate);  // raw\n"
        "}\n"
    ),
    "monitor/Day.cpp": (
        "int fd = ::open(path, O_RDONLY | O_CLOEXEC);  // raw\n"
        "int fd2 = ::open(path,  // raw\n"
        "                 O_RDWR | O_CLOEXEC);\n"
        "FILE* f = std::fopen(path, \"rb\");  // raw\n"
        "FILE* g = std::fopen(path, \"ab\");  // raw\n"
        "FILE* h = fopen(path, \"r+b\");  // raw\n"
    ),
    "users/Cards.cpp": (
        "QBuffer out(&bytes);\n"
        "out.open(QIODevice::WriteOnly);\n"
        "std::ofstream o(path);  // raw\n"
        "QSaveFile s(path);  // raw\n"
    ),
    "users/Folders.cpp": (
        "QDir().mkpath(folder);  // raw\n"
        "QDir().mkdir(m_folder);  // raw\n"
        "std::filesystem::create_directories(p, ec);  // raw\n"
        "platform::storefile::makeFolder(folder);\n"
    ),
    "core/Opens.cpp": (
        "int fd = platform::storefile::openRegular(p, O_RDWR | O_CREAT);\n"
        "int in = platform::storefile::openRegular(p, O_RDONLY);\n"
        "QFile f; f.open(in, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);\n"
        "const bool writes = (mode & QIODevice::WriteOnly) != 0;\n"
        "auto* g = new QFile(p);\n"
        "g->open(mode & ~QIODevice::Text);  // raw\n"
        "g->open(mode);  // raw\n"
        "QFile h(p); h.open(QIODevice::ReadOnly | extra);  // raw\n"
        "h.open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // raw\n"
        "int open(Lock& lock);\n"
        "void PlanWindows::open(const QString& path) {}\n"
        "bool ok = m_file.open(path, now);\n"
        "    return ::open(p, O_RDONLY);  // raw\n"
        "int r = open(vendor, product, 0);  // raw\n"
        "int d = openat(dir, name, O_RDONLY);  // raw\n"
        "FILE* x = freopen(p, \"r\", stdin);  // raw\n"
    ),
    "monitor/Pictures.cpp": (
        "QImage img(p);  // raw\n"
        "img.save(path, \"JPG\");  // raw\n"
        "QBuffer buf(&bytes);\n"
        "img.save(&buf, \"JPEG\", 90);\n"
        "QPainter painter(this); painter.save();\n"
        "w->grab().save(path);  // raw\n"
        "cv::imwrite(path, picture);  // raw\n"
        "QImageWriter writer(path);  // raw\n"
        "const QImage part = img.copy(0, 0, 4, 4);\n"
    ),
    "access/Copies.cpp": (
        "QFile::copy(from, to);  // raw\n"
        "std::filesystem::copy_file(from, to, options);  // raw\n"
        "fs::copy(from, to);  // raw\n"
        "QFile source(from);\n"
        "source.copy(to);  // raw\n"
        "::copy_file_range(in, nullptr, out, nullptr, n, 0);\n"
        "QString text = name.copy();\n"
    ),
    "core/Levels.cpp": "const int fd = ::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);  // raw\n",
    # Reads by name, and the layer's own reads beside them.
    "monitor/Reads.cpp": (
        "QFile f(path);\n"
        "if (!f.open(QIODevice::ReadOnly)) return;  // raw\n"
        "if (!QFile(day).open(QIODevice::ReadOnly)) continue;  // raw\n"
        "QFile g; platform::storefile::openForReading(g, path);\n"
        "QFile h; h.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);\n"
        "QBuffer held(&bytes); held.open(QIODevice::ReadOnly);\n"
        "const auto b = platform::storefile::readAll(path, kLimit);\n"
    ),
    "monitor/plan/Pictures.cpp": (
        "QImage img(resolve(background));  // raw\n"
        "const QImage photo(*chosen);  // raw\n"
        "if (!QImage(f).isNull()) return f;  // raw\n"
        "QPixmap pix(path);  // raw\n"
        "auto* movie = new QMovie(file, QByteArray(), this);  // raw\n"
        "QImageReader reader(path);  // raw\n"
        "img.load(path);  // raw\n"
        "const QImage shown = platform::storefile::readPicture(path);\n"
        "QImage copy(shown);\n"
        "QImage canvas(screen.size(), QImage::Format_RGB32);\n"
        "QImage blank(w, h, QImage::Format_RGB32);\n"
        "QPixmap p(10, 10);\n"
        "QImage icon(\":/res/icon.png\");\n"
        "QBuffer held(&bytes);\n"
        "QImageReader fromMemory(&held);\n"
        "img.loadFromData(bytes);\n"
        "QImage makeInactiveImage(const QImage& normal, uint32_t transparent);\n"
        "QImage p2 = platform::storefile::readPicture(path);\n"
    ),
    "attendance/Asks.cpp": (
        "if (QFile::exists(path)) play(path);  // raw\n"
        "if (!QFileInfo::exists(from)) from = old;  // raw\n"
        "if (QFileInfo(site).isFile()) return site;  // raw\n"
        "const QFileInfo fi(path);\n"
        "if (!fi.exists()) return false;  // raw\n"
        "const QString name = fi.fileName();\n"
        "if (QFileInfo(path).isAbsolute()) return path;\n"
        "if (platform::storefile::exists(path)) play(path);\n"
    ),
    "users/Removals.cpp": (
        "QFile::remove(path);  // raw\n"
        "QFile::rename(from, to);  // raw\n"
        "std::filesystem::remove(target, ec);  // raw\n"
        "fs::rename(from, to);  // raw\n"
        "::unlink(name.c_str());  // raw\n"
        "std::remove(m_temp.c_str());  // raw\n"
        "QDir(folder).remove(name);  // raw\n"
        "QDir dir(folder);\n"
        "dir.removeRecursively();  // raw\n"
        "list.remove(0);\n"
        "items.erase(std::remove(items.begin(), items.end(), x), items.end());\n"
        "menu->removeAction(a);\n"
        "platform::storefile::remove(path);\n"
    ),
    # The mail library's files on the client's way are held to the rules; the rest of it is not.
    "mail/mime/MimeAttach.cpp": "const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);\nint fd2 = ::open(other, O_RDONLY);  // raw\n",
    "mail/smtp/SmtpFiles.cpp": "FILE* f = std::fopen(name, \"rb\");  // raw\n",
    "mail/mime/MimeStore.cpp": "const int fd = ::open(s->path.c_str(), flags, 0666);\n",
    "platform/StoreFile.cpp": "const int fd = ::open(p, O_RDWR | O_CREAT, 0644);\nf.open(QIODevice::WriteOnly);\n",
    "net/src/Streams.cpp": "int fd = ::open(lpszFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);\n",
    # Code loaded by name anywhere, the libraries and platform/ too; from the checked descriptor.
    "core/Language.cpp": (
        "void* h = ::dlopen(QFile::encodeName(dataPath(\"Language/English.so\")).constData(), RTLD_NOW);  // raw\n"
        "void* g = ::dlopen(platform::codePath(fd).c_str(), RTLD_NOW | RTLD_LOCAL);\n"
        "QLibrary lib(path);  // raw\n"
        "auto* plugin = new QPluginLoader(path, this);  // raw\n"
        "void* s = ::dlsym(h, \"DorielLanguageLookup\");\n"
    ),
    "net/common/Plugin.cpp": "void* m = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);  // raw\n",
    "platform/Module.cpp": "void* v = ::dlopen(path, RTLD_NOW);  // raw\nconst int fd = ::open(p, O_RDONLY);\n",
    # The sound service's own files are held to the rules; a sound by name anywhere.
    "platform/Sound.cpp": (
        "QFile f(path);\n"
        "if (!f.open(QIODevice::ReadOnly)) return MMSYSERR_INVALPARAM;  // raw\n"
        "const auto image = storefile::readAll(path, kSoundFileLimit);\n"
    ),
    "monitor/Sounds.cpp": (
        "QSoundEffect effect;  // raw\n"
        "player->setSource(QUrl::fromLocalFile(path));  // raw\n"
        "platform::SoundService::current().playFile(path);\n"
    ),
    # Texts read by name with CStdioFileEx; its writes and reads from memory are the layer's.
    "access/Names.cpp": (
        "CStdioFileEx f;\n"
        "if (f.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText)) {  // raw\n"
        "CStdioFileEx in(path, CStdioFileEx::modeRead);  // raw\n"
        "CStdioFileEx g;\n"
        "g.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText);\n"
        "g.OpenInMemory(path, *bytes, CStdioFileEx::modeRead | CStdioFileEx::typeText);\n"
        "m_dialog.Open(path);\n"
    ),
}


def expected(tree):
    return {f"{path}:{n}" for path, text in tree.items() for n, line in enumerate(text.splitlines(), 1)
            if line.endswith("// raw")}


def run(tree):
    return tree_run.run(SCRIPT, tree)


def main():
    failures = []
    code, out = run(TREE)
    named = {":".join(line.split(":")[:2]) for line in out.splitlines() if ": " in line and "outside" in line}
    if code != 1:
        failures.append(f"exit code {code} for a tree with raw writes")
    if named != expected(TREE):
        failures.append(f"named {sorted(named)}, expected {sorted(expected(TREE))}")
    clean = {path: "\n".join(l for l in text.splitlines() if not l.endswith("// raw")
                             and not l.lstrip().startswith("O_RDWR")) + "\n"
             for path, text in TREE.items()}
    code, out_clean = run(clean)
    if code != 0:
        failures.append(f"exit code {code} for a tree without raw writes:\n{out_clean}")
    print(out)
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
