#!/usr/bin/env python3
"""The references window (B) against git for-each-ref of the same references.

Usage: python3 bench/refs_window_vs_git.py [SELTRA] [REPO] [RUNS]
  SELTRA  the seltra binary (default build/bench/tui/seltra)
  REPO    a repository (default /work/data/rails-history.git, the real
          history: 52 489 references, of which the window lists the 734
          branches, remote-tracking branches and tags)
  RUNS    timed runs (default 15, after 2 warm-ups)

seltra runs in a pseudo-terminal of 100x30 in REPO; once its History is
loaded (" more below " in the History's border: the real history has more
than 32768 commits) and the screen has been still for a second, B is pressed and the clock runs to the end
of the frame that shows the window (the end of the synchronized-output
block holding its title). Then "/" and the letters of a filter are typed one
at a time, each timed to the end of the frame that answers it. git runs
`git for-each-ref --format='%(refname:short) %(objectname:short)
%(upstream:short) %(upstream:track) %(contents:subject)' refs/heads/
refs/remotes/ refs/tags/` (output to /dev/null), whole process.

The bars: the window within 50 ms and at most 1.0x git for-each-ref; each
key of the filter within 10 ms.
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

END = b"\x1b[?2026l"
FILTER = "rel"


def frame_after(fd, send, needle=None, timeout=10.0):
    """Writes `send`, then reads to the end of the first frame after it
    (holding `needle` when given); seconds from the write."""
    os.write(fd, send)
    start = time.monotonic()
    seen = b""
    while True:
        left = start + timeout - time.monotonic()
        if left <= 0:
            raise RuntimeError("no frame: " + seen[-300:].decode(errors="replace"))
        if not select.select([fd], [], [], left)[0]:
            continue
        seen += os.read(fd, 1 << 20)
        at = seen.find(END)
        if at >= 0 and (needle is None or needle in seen[:at]):
            return time.monotonic() - start
        if at >= 0:
            seen = seen[at + len(END):]


def settle(fd, after=b" more below ", quiet=1.0, timeout=60.0):
    """Reads until `after` was drawn and nothing more came for `quiet` s."""
    end = time.monotonic() + timeout
    last = time.monotonic()
    seen = b""
    while time.monotonic() < end:
        if select.select([fd], [], [], 0.05)[0]:
            seen = seen[-len(after):] + os.read(fd, 1 << 20)
            if after in seen:
                after = b""
            last = time.monotonic()
        elif not after and time.monotonic() - last >= quiet:
            return
    raise RuntimeError("the screen never settled")


def seltra_run(binary, cwd):
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        os.chdir(cwd)
        os.execve(binary, [binary], dict(os.environ, TERM="xterm-256color"))
    try:
        settle(fd)
        window = frame_after(fd, b"B", b"References")
        keys = [frame_after(fd, b"/")]
        for c in FILTER:
            keys.append(frame_after(fd, c.encode()))
        return window, keys
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)


def timed(argv):
    start = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(here, "..", "build/bench/tui/seltra"))
    repo = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/work/data/rails-history.git")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    git = ["git", "-C", repo, "for-each-ref",
           "--format=%(refname:short) %(objectname:short) %(upstream:short) %(upstream:track) "
           "%(contents:subject)", "refs/heads/", "refs/remotes/", "refs/tags/"]
    windows, keys, gits = [], [], []
    for i in range(runs + 2):
        window, typed = seltra_run(binary, repo)
        g = timed(git)
        if i < 2:
            continue
        windows.append(window)
        keys.extend(typed)
        gits.append(g)
    g = statistics.median(gits)
    w = statistics.median(windows)
    print(f"B: git for-each-ref {g * 1000:.1f} ms; window drawn {w * 1000:.1f} ms ({w / g:.2f}x, "
          f"bar 1.0; bar 50 ms); filter keys median {statistics.median(keys) * 1000:.1f} ms, "
          f"slowest {max(keys) * 1000:.1f} ms (bar 10 ms)")


if __name__ == "__main__":
    main()
