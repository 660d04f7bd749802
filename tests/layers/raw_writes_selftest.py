#!/usr/bin/python3
"""raw_writes.py on a small tree: it must name every file opened to write outside platform/, in
each of the ways one is opened, and leave reads, in-memory buffers and the layer itself alone."""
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
        "int fd = ::open(path, O_RDONLY | O_CLOEXEC);\n"
        "int fd2 = ::open(path,  // raw\n"
        "                 O_RDWR | O_CLOEXEC);\n"
        "FILE* f = std::fopen(path, \"rb\");\n"
        "FILE* g = std::fopen(path, \"ab\");  // raw\n"
        "FILE* h = fopen(path, \"r+b\");  // raw\n"
    ),
    "users/Cards.cpp": (
        "QBuffer out(&bytes);\n"
        "out.open(QIODevice::WriteOnly);\n"
        "std::ofstream o(path);  // raw\n"
        "QSaveFile s(path);  // raw\n"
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
