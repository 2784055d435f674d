#!/usr/bin/env python3
"""Key to frame for the keys that make seltra load much: Down onto a commit
of 40 000 files, and r.

Usage: python3 bench/keys_on_wide_commit.py WIDE_REPO BIG_REPO SELTRA...
  WIDE_REPO  made by bench/gen_wide_commit.py (its newest commit is small,
             the one below it changes 40 000 files)
  BIG_REPO   a repository of many commits and references (/work/data/big);
             cloned with --shared into a temporary folder, since r lets git
             refresh the index
  SELTRA     one or more seltra binaries, measured in turn in one run

Each binary runs in a pseudo-terminal of 100x30. Each key is timed from its
write until the first bytes of the frame that answers it.

1. Down onto the wide commit from the row above it, after 0.5 s without
   output, then Up back (20 rounds); then Down and Up in turn every 30 ms
   for 2 s, so that keys come while the wide commit's files and diffs are
   still being read. Bar: p99 under 10 ms (the Files pane may fill later).
2. r on BIG_REPO after 0.5 s without output (20 times). Bar: p99 under 10 ms.
"""

import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import fcntl

ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
           TERM="xterm-256color", COLORTERM="truecolor")
DOWN, UP = b"\x1b[B", b"\x1b[A"


class Seltra:
    def __init__(self, binary, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(binary, [binary], ENV)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))

    def read_until(self, marker, timeout=60.0):
        seen = b""
        end = time.monotonic() + timeout
        while marker not in seen:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError(f"no {marker!r} on the screen")
            seen = seen[-len(marker):] + os.read(self.fd, 1 << 20)

    def drain(self, quiet):
        while select.select([self.fd], [], [], quiet)[0]:
            os.read(self.fd, 1 << 20)

    def key(self, key, timeout=10.0):
        """Milliseconds from writing `key` until the next bytes arrive."""
        self.drain(0)
        start = time.monotonic()
        os.write(self.fd, key)
        if not select.select([self.fd], [], [], timeout)[0]:
            raise RuntimeError("no frame")
        took = (time.monotonic() - start) * 1000
        os.read(self.fd, 1 << 20)
        return took

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def summary(ms):
    ms = sorted(ms)
    return (f"{len(ms):3d} keys  p50 {statistics.median(ms):6.1f}  "
            f"p99 {ms[int(0.99 * (len(ms) - 1))]:6.1f}  max {ms[-1]:6.1f} ms")


def wide(binary, repo):
    s = Seltra(binary, repo)
    s.read_until(b"q quit")
    s.drain(1.0)
    onto, during = [], []
    for _ in range(20):
        s.drain(0.5)
        onto.append(s.key(DOWN))
        s.drain(0.5)
        s.key(UP)
    s.drain(0.5)
    end = time.monotonic() + 2.0
    while time.monotonic() < end:
        during.append(s.key(DOWN if len(during) % 2 == 0 else UP))
        time.sleep(0.03)
    s.stop()
    return onto, during


def reload(binary, repo):
    s = Seltra(binary, repo)
    s.read_until(b" commits")
    s.drain(1.0)
    took = []
    for _ in range(20):
        s.drain(0.5)
        took.append(s.key(b"r"))
    s.stop()
    return took


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    wide_repo, big, binaries = sys.argv[1], sys.argv[2], [os.path.abspath(b) for b in sys.argv[3:]]
    with tempfile.TemporaryDirectory() as tmp:
        clone = os.path.join(tmp, "big")
        subprocess.run(["git", "clone", "-q", "--shared", big, clone], env=ENV, check=True)
        for binary in binaries:
            onto, during = wide(binary, wide_repo)
            print(binary)
            print("  Down onto 40 000 files      ", summary(onto))
            print("  Down/Up every 30 ms         ", summary(during))
            print("  r on", os.path.basename(big.rstrip("/")).ljust(22), summary(reload(binary, clone)))


if __name__ == "__main__":
    main()
