#!/usr/bin/python3
"""raw_writes.py on a small tree: it must name every file opened outside platform/ by itself (to
write in each of the ways one is opened, and any open(2) or fopen, reads too), every picture
written and every file copied by name, and leave the layer's opens, a member's or a function's
own open, in-memory buffers, descriptors opened by the layer and the layer itself alone."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "raw_writes.py")

# path -> text; a line ending in "// raw" must be named, no other.
TREE = {
    "attendance/Store.cpp": (
        "void a(QFile& f) {\n"
        "    f.open(QIODevice::ReadWrite);  // raw\n"
        "    f.open(QIODevice::ReadOnly);\n"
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
        "h.open(QIODevice::ReadOnly | QIODevice::Unbuffered);\n"
        "int open(Lock& lock);\n"
        "void PlanWindows::open(const QString& path) {}\n"
        "bool ok = m_file.open(path, now);\n"
        "    return ::open(p, O_RDONLY);  // raw\n"
        "int r = open(vendor, product, 0);  // raw\n"
        "int d = openat(dir, name, O_RDONLY);  // raw\n"
        "FILE* x = freopen(p, \"r\", stdin);  // raw\n"
    ),
    "monitor/Pictures.cpp": (
        "QImage img(p);\n"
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
    "platform/StoreFile.cpp": "const int fd = ::open(p, O_RDWR | O_CREAT, 0644);\nf.open(QIODevice::WriteOnly);\n",
    "net/src/Streams.cpp": "int fd = ::open(lpszFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);\n",
}


def expected(tree):
    return {f"{path}:{n}" for path, text in tree.items() for n, line in enumerate(text.splitlines(), 1)
            if line.endswith("// raw")}


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout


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
