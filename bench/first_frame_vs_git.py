#!/usr/bin/env python3
"""The History's first frame and whole load against git log, side by side.

Usage: python3 bench/first_frame_vs_git.py [SELTRA] [REPO] [RUNS]
  SELTRA  the seltra binary (default build/bench/tui/seltra)
  REPO    a repository made by bench/gen_repo.py (default /work/data/big)
  RUNS    timed runs of each command (default 15, after 2 warm-ups)

seltra starts in a pseudo-terminal of 100x30 in REPO's work tree. The clock
runs from the start of the process to

  * the first frame that shows History rows (the first write holding a
    commit's dot), and
  * the frame whose status line gives the count ("32768 commits"): every row
    listed, with its lanes; the texts of the rows off screen may still be
    read after it;
  * the last texts read: seltra-probe's whole load, `history` of the same
    limit, which reads every text before it prints.

against the whole `git log --all -n 32768 --format='%H %P %an %ad %s'
--date=short` (output to /dev/null). Each is measured with the repository's
commit-graph and on a copy without one (hard links, the graph files left
out), the runs of all the commands interleaved. hyperfine can't time a frame
in a terminal, so the runs are a loop here; medians are reported.

The bars: first frame at most 0.15x git log, with and without a
commit-graph; the whole load (the count) at most 0.25x with a commit-graph
and 0.5x without.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

LIMIT = 32768
DOT = "\u25cf".encode()
COUNT = f"{LIMIT} commits".encode()


def seltra_run(binary, cwd, args=(), done=COUNT):
    """(first frame, `done` shown) in seconds from the start of the process,
    seltra started with `args`."""
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        # 100x30, as the tests use, before the program asks.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        os.chdir(cwd)
        os.execve(binary, [binary, *args], dict(os.environ, TERM="xterm-256color"))
    first = None
    seen = b""
    end = start + 60
    try:
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("no count on the screen")
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 1 << 20)
            now = time.monotonic()
            if first is None and DOT in chunk:
                first = now - start
            seen = seen[-len(done):] + chunk
            if done in seen:
                return first, now - start
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)


def timed(argv):
    start = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def without_graph(repo, tmp):
    """A copy of `repo` sharing its files by hard links, minus the graph."""
    copy = os.path.join(tmp, "nograph")
    subprocess.run(["cp", "-al", repo, copy], check=True)
    info = os.path.join(copy, ".git", "objects", "info")
    for name in ("commit-graph", "commit-graphs"):
        path = os.path.join(info, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    return copy


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(here, "..", "build/bench/tui/seltra"))
    repo = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/work/data/big")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    probe = os.path.join(os.path.dirname(os.path.dirname(binary)), "tools/seltra-probe")
    info = os.path.join(repo, ".git", "objects", "info")
    if not (os.path.exists(os.path.join(info, "commit-graph")) or
            os.path.isdir(os.path.join(info, "commit-graphs"))):
        sys.exit(f"{repo} has no commit-graph (bench/gen_repo.py writes one)")
    fmt = "--format=%H %P %an %ad %s"
    with tempfile.TemporaryDirectory() as tmp:
        copies = [("with a commit-graph", repo), ("without one", without_graph(repo, tmp))]
        for label, where in copies:
            log = ["git", "-C", where, "log", "--all", "-n", str(LIMIT), fmt, "--date=short"]
            whole = [probe, "history", "--limit", str(LIMIT), where] if os.access(probe, os.X_OK) else None
            firsts, counts, texts, gits = [], [], [], []
            for i in range(runs + 2):
                first, count = seltra_run(binary, where)
                git = timed(log)
                text = timed(whole) if whole else None
                if i < 2:
                    continue
                firsts.append(first)
                counts.append(count)
                gits.append(git)
                if text is not None:
                    texts.append(text)
            g = statistics.median(gits)
            f = statistics.median(firsts)
            c = statistics.median(counts)
            print(f"{label}: git log {g * 1000:.0f} ms; seltra first frame {f * 1000:.0f} ms "
                  f"({f / g:.2f}x, bar 0.15), count shown {c * 1000:.0f} ms ({c / g:.2f}x, bar "
                  f"{0.25 if where == repo else 0.5})", end="")
            if texts:
                t = statistics.median(texts)
                print(f"; seltra-probe whole load with every text {t * 1000:.0f} ms ({t / g:.2f}x)")
            else:
                print()


if __name__ == "__main__":
    main()
