"""Runs a layer check on a small tree of its own, for the checks' self-tests."""
import os
import subprocess
import sys
import tempfile


def run(script, tree):
    """The check's exit code and output on a tree made of tree (path -> text) in a new folder."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, script, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout
