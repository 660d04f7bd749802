#!/usr/bin/python3
"""Runs a command and reports the CPU of everything it started, detached daemons included.

    scripts/cpu-all.py [--json FILE] -- ctest -L cluster

`time` counts only the processes its command waits for; a server started with `setsid ... &`
by a fixture's shell outlives that shell and is never counted. This wrapper makes itself the
child subreaper of the command (prctl PR_SET_CHILD_SUBREAPER), so every orphaned descendant is
re-parented to it, and it reaps them all before reporting: the kernel's children-usage total then
holds every process of the run, each with the children it waited for (a server's state-transfer
scripts, say). A daemon still running when the command ends is waited for up to --grace seconds,
then named and left alone (its CPU is then missing from the figure).
"""
import argparse
import ctypes
import json
import os
import resource
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--grace", type=float, default=30.0,
                    help="seconds to wait for daemons left after the command (default 30)")
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd:
        ap.error("no command")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(ctypes.get_errno()))

    load_start = os.getloadavg()[0]
    start = time.monotonic()
    proc = subprocess.Popen(cmd)
    rc = None
    # Reap the command and every orphan handed to us until the command has ended and no child
    # is left (or the grace time after its end is over).
    deadline = None
    while True:
        try:
            if deadline is None:
                pid, status = os.waitpid(-1, 0)
            else:
                pid, status = os.waitpid(-1, os.WNOHANG)
                if pid == 0:
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.2)
                    continue
        except ChildProcessError:
            break
        if pid == proc.pid:
            rc = os.waitstatus_to_exitcode(status)
            proc.returncode = rc
            wall_cmd = time.monotonic() - start
            deadline = time.monotonic() + args.grace
    left = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == os.getpid():  # ppid
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        args_text = f.read().replace(b"\0", b" ").decode(errors="replace")
                    left.append(f"{entry} {args_text[:120]}")
            except OSError:
                pass
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    figures = {
        "user_s": round(ru.ru_utime, 1),
        "system_s": round(ru.ru_stime, 1),
        "cpu_min": round((ru.ru_utime + ru.ru_stime) / 60, 2),
        "wall_s": round(wall_cmd, 1),
        "exit": rc,
        "load_start_end": [load_start, os.getloadavg()[0]],
        "left_running": left,
    }
    print(f"cpu-all: {figures['cpu_min']} CPU-min (user {figures['user_s']} s, system "
          f"{figures['system_s']} s), wall {figures['wall_s']} s, load {load_start:.1f} to "
          f"{figures['load_start_end'][1]:.1f}, exit {rc}", file=sys.stderr)
    for l in left:
        print(f"cpu-all: still running, not counted: {l}", file=sys.stderr)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f)
    sys.exit(rc if rc is not None else 1)


if __name__ == "__main__":
    main()
