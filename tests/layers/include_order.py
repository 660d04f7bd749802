#!/usr/bin/python3
"""Fails when a production file includes a file of a higher layer.

The layers, highest first (docs/ARCHITECTURE.md): a file may include its own folder's files and
those of any lower layer. Folders of one layer stay apart, except where SIDEWAYS allows it.
Each `#include "..."` is resolved as the compiler does: next to the including file first, then
in the include directories that the CMake files of the production folders name.

    include_order.py [--root DIR]      (DIR: the source tree, by default this script's tree)
"""
import argparse
import os
import re
import sys

LAYERS = [
    ["app"],
    ["monitor"],
    ["attendance"],
    ["access"],
    ["users"],
    ["core"],  # core/contracts: the interfaces subsystems offer each other
    ["mail", "widgets", "net", "Language"],  # the libraries and the language library
    ["platform", "res"],  # the operating system layer, the built-in texts and images
]
# (from, to) folders of one layer that may include each other's files: the mail libraries
# compile in the sockets library's shared helpers and types.
SIDEWAYS = {("mail", "net")}
# Core files no other production folder includes: the state only the core writes (a subsystem
# reads the modes it was handed at attach).
CORE_ONLY = {"core/CoreState.h"}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
INCLUDE_DIRS_RE = re.compile(r"target_include_directories\s*\(([^)]*)\)", re.S)
DIR_TOKEN_RE = re.compile(r"\$\{(CMAKE_SOURCE_DIR|CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\}([^\s\"]*)")

RANK = {folder: len(LAYERS) - i for i, layer in enumerate(LAYERS) for folder in layer}


def top_folder(root, path):
    rel = os.path.relpath(path, root)
    first = rel.split(os.sep)[0]
    return None if first == ".." else first


def production_files(root):
    for folder in RANK:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                yield os.path.join(dirpath, name)


def include_roots(root):
    """The source root and every folder the production CMake files add to an include path."""
    roots = [root]
    for path in production_files(root):
        name = os.path.basename(path)
        if name != "CMakeLists.txt" and not name.endswith(".cmake"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for call in INCLUDE_DIRS_RE.findall(text):
            for var, rest in DIR_TOKEN_RE.findall(call):
                base = root if var == "CMAKE_SOURCE_DIR" else os.path.dirname(path)
                folder = os.path.normpath(os.path.join(base, rest.lstrip("/")))
                if os.path.isdir(folder) and folder not in roots:
                    roots.append(folder)
    return roots


def resolve(including, name, roots):
    for base in [os.path.dirname(including)] + roots:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None  # a generated file (moc output and the like) or a system header


def problems(root):
    root = os.path.abspath(root)
    roots = include_roots(root)
    found = []
    for path in production_files(root):
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        source = top_folder(root, path)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                target = resolve(path, match.group(1), roots)
                if target is None:
                    continue
                folder = top_folder(root, target)
                where = f"{os.path.relpath(path, root)}:{number}"
                shown = os.path.relpath(target, root)
                if shown in CORE_ONLY and source != "core":
                    found.append(f"{where} includes {shown}, the core's own state")
                    continue
                if folder == source:
                    continue
                if folder not in RANK:
                    found.append(f"{where} includes {shown}, outside the production folders")
                elif RANK[folder] > RANK[source]:
                    found.append(f"{where} includes {shown}, of the higher layer {folder}/")
                elif RANK[folder] == RANK[source] and (source, folder) not in SIDEWAYS:
                    found.append(f"{where} includes {shown}: {source}/ and {folder}/ stay apart")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args()
    found = problems(args.root)
    if found:
        print("Includes that go against the layer order", " → ".join("/".join(l) for l in LAYERS) + ":")
        for line in found:
            print("  " + line)
        print("A lower layer reaches a higher one through an interface in core/contracts/ (docs/ARCHITECTURE.md).")
        return 1
    print("include order: no file includes a higher layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
