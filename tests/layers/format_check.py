#!/usr/bin/python3
"""Fails when clang-format (Debian's, with the tree's .clang-format) would change a product file.

The product's C++ sources keep one layout, the one .clang-format describes; scripts/format.sh
applies it. Each file clang-format would change is named, with the first line it would change.

    format_check.py [--root DIR] [--clang-format PATH]
"""
import argparse
import concurrent.futures
import difflib
import os
import shutil
import subprocess
import sys

FOLDERS = ["app", "monitor", "attendance", "access", "users", "core", "widgets", "res", "platform", "net", "mail",
           "Language"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def product_files(root):
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if d != "build")
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)


def first_change(tool, root, path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        before = f.read()
    after = subprocess.run([tool, "--style=file", "--assume-filename=" + path], input=before, cwd=root,
                           capture_output=True, text=True, errors="surrogateescape", check=True).stdout
    if after == before:
        return None
    old = before.splitlines()
    for tag, i1, _i2, _j1, _j2 in difflib.SequenceMatcher(None, old, after.splitlines(), autojunk=False).get_opcodes():
        if tag != "equal":
            return i1 + 1
    return len(old)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--clang-format", default=shutil.which("clang-format") or "clang-format")
    args = parser.parse_args()
    files = list(product_files(args.root))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        lines = list(pool.map(lambda p: first_change(args.clang_format, args.root, p), files))
    changed = [(os.path.relpath(p, args.root), line) for p, line in zip(files, lines) if line is not None]
    for path, line in changed:
        print(f"{path}:{line}: clang-format would change this file (scripts/format.sh)")
    print(f"{len(changed)} of {len(files)} product files would change")
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main())
