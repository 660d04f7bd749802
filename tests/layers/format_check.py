#!/usr/bin/python3
"""Fails when clang-format (Debian's, with the tree's .clang-format) would change a product file.

The product's C++ sources keep one layout, the one .clang-format describes; scripts/format.sh
applies it. Each file clang-format would change is named, with the first line it would change.

    format_check.py [--root DIR] [--clang-format PATH]
"""
import argparse
import concurrent.futures
import os
import re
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


VIOLATION = re.compile(r"^(.+?):(\d+):\d+: (?:error|warning): code should be clang-formatted")


def first_changes(tool, root, paths):
    """The first line clang-format would change in each of paths that it would change."""
    run = subprocess.run([tool, "--style=file", "--dry-run", "--Werror"] + paths, cwd=root, capture_output=True,
                         text=True, errors="surrogateescape")
    found = {}
    for line in run.stderr.splitlines():
        m = VIOLATION.match(line)
        if m:
            found.setdefault(os.path.normpath(os.path.join(root, m.group(1))), int(m.group(2)))
    if run.returncode != 0 and not found:
        raise RuntimeError(f"{tool} failed: {run.stderr.strip()[:500]}")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--clang-format", default=shutil.which("clang-format") or "clang-format")
    args = parser.parse_args()
    files = list(product_files(args.root))
    # One clang-format for many files: a process per file costs more than the check itself.
    batches = [files[i:i + 40] for i in range(0, len(files), 40)]
    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for part in pool.map(lambda b: first_changes(args.clang_format, args.root, b), batches):
            found.update(part)
    changed = [(os.path.relpath(p, args.root), found[os.path.normpath(p)]) for p in files if os.path.normpath(p) in found]
    for path, line in changed:
        print(f"{path}:{line}: clang-format would change this file (scripts/format.sh)")
    print(f"{len(changed)} of {len(files)} product files would change")
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main())
