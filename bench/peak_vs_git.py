#!/usr/bin/env python3
"""Peak memory of the History's whole load against git log, side by side.

Usage: python3 bench/peak_vs_git.py [SELTRA] [RUNS] [REPO...]
  SELTRA  the seltra binary (default build/bench/tui/seltra); seltra-probe is
          taken from the same build (tools/seltra-probe)
  RUNS    runs of each command per repository (default 5)
  REPO    repositories (default /work/data/big, big-nograph, bigrefs and
          bigrefs-nograph, those that exist)

Per repository, interleaved, each run a new process:

  * git log --all -n 32768 --format='%H %P %an %ad %s' --date=short, output
    to /dev/null: its peak resident set (ru_maxrss from wait4);
  * seltra-probe history --limit 32768: the same load through the library,
    every text read, then printed;
  * seltra in a pseudo-terminal of 100x30 in the repository: once the status
    line gives the count ("32768 commits") and the process has used no CPU
    for 0.3 s (the texts of the rows off screen are read after the count),
    its VmHWM from /proc.

Reports the medians in MiB and each ratio to git's (the bar: at most 1.0).
"""

import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

LIMIT = 32768
COUNT = f"{LIMIT} commits".encode()
FORMAT = "--format=%H %P %an %ad %s"


def peak_of(argv):
    """ru_maxrss in KiB of one run of argv, output to /dev/null."""
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {proc.returncode}")
    return usage.ru_maxrss


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def seltra_peak(binary, cwd):
    """VmHWM in KiB of seltra once its load is over."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        os.chdir(cwd)
        os.execve(binary, [binary], dict(os.environ, TERM="xterm-256color"))
    seen = b""
    end = time.monotonic() + 60
    try:
        while COUNT not in seen:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("no count on the screen")
            if select.select([fd], [], [], left)[0]:
                seen = seen[-len(COUNT):] + os.read(fd, 1 << 20)
        # The rest of the texts: wait until the process stays idle.
        ticks, still_since = cpu_ticks(pid), time.monotonic()
        while time.monotonic() - still_since < 0.3:
            if select.select([fd], [], [], 0.05)[0]:
                os.read(fd, 1 << 20)
            now_ticks = cpu_ticks(pid)
            if now_ticks != ticks:
                ticks, still_since = now_ticks, time.monotonic()
            if time.monotonic() > end:
                raise RuntimeError("never idle")
        return hwm(pid)
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(here, "..", "build/bench/tui/seltra"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    repos = sys.argv[3:] or [p for p in (f"/work/data/{n}" for n in (
        "big", "big-nograph", "bigrefs", "bigrefs-nograph")) if os.path.isdir(p)]
    probe = os.path.join(os.path.dirname(os.path.dirname(binary)), "tools/seltra-probe")
    mib = 1024.0
    for repo in repos:
        gits, probes, fronts = [], [], []
        for _ in range(runs):
            gits.append(peak_of(["git", "-C", repo, "log", "--all", "-n", str(LIMIT), FORMAT,
                                 "--date=short"]))
            probes.append(peak_of([probe, "history", "--limit", str(LIMIT), repo]))
            fronts.append(seltra_peak(binary, repo))
        g, p, f = (statistics.median(x) for x in (gits, probes, fronts))
        print(f"{repo}: git log {g / mib:.1f} MiB; seltra-probe {p / mib:.1f} MiB ({p / g:.2f}x, "
              f"range {min(probes) / mib:.1f}-{max(probes) / mib:.1f}); seltra {f / mib:.1f} MiB "
              f"({f / g:.2f}x, range {min(fronts) / mib:.1f}-{max(fronts) / mib:.1f}); bar 1.00x",
              flush=True)


if __name__ == "__main__":
    main()
