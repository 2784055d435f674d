#!/usr/bin/env python3
"""Keys while the History loads again: after a commit, and after HEAD moved.

Usage: python3 bench/keys_during_reload.py [SELTRA] [REPO] [CYCLES]
  SELTRA  the seltra binary (default build/test/tui/seltra)
  REPO    a repository made by bench/gen_repo.py (default /work/data/big-nograph);
          it is cloned with --shared into a temporary folder, whose commits
          leave REPO as it was
  CYCLES  rounds of both (default 3)

seltra runs in a pseudo-terminal of 100x30 in the clone. Each round:

  1. a file is staged, then c, a message and Enter commit it from the
     prompt; from Enter on, Tab and back-tab go in turn for 1 s;
  2. another git commits; just after the idle poll that finds HEAD moved
     (1.5 s after the last key), Tab and back-tab again for 1.2 s.

Each key is timed from its write until the Files pane's top border is
written again (the only cell a focus change between History and Files
always rewrites and a loading frame never does). Before the History was
loaded in slices after these, a key waited for the whole walk.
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
import tempfile
import termios
import time

ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
           GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="b@example.com",
           GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="b@example.com",
           TERM="xterm-256color", COLORTERM="truecolor")
# The Files pane's top border just after its title (row 16, column 7).
MARK = b"\x1b[16;7H"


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

    def focus_keys(self, seconds):
        """Tab and back-tab in turn (an even number), each timed in ms."""
        took = []
        end = time.monotonic() + seconds
        while time.monotonic() < end or len(took) % 2:
            self.drain(0)
            start = time.monotonic()
            os.write(self.fd, b"\t" if len(took) % 2 == 0 else b"\x1b[Z")
            self.read_until(MARK, 10.0)
            took.append((time.monotonic() - start) * 1000)
            time.sleep(0.02)
        return took

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def show(name, ms):
    ms = sorted(ms)
    print(f"{name}: {len(ms)} keys, p50 {statistics.median(ms):.1f} ms, "
          f"p99 {ms[int(0.99 * (len(ms) - 1))]:.1f} ms, max {ms[-1]:.1f} ms")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/test/tui/seltra"
    source = sys.argv[2] if len(sys.argv) > 2 else "/work/data/big-nograph"
    cycles = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    binary = os.path.abspath(binary)
    with tempfile.TemporaryDirectory() as tmp:
        repo = os.path.join(tmp, "clone")
        subprocess.run(["git", "clone", "-q", "--shared", source, repo], env=ENV, check=True)

        def git(*args):
            subprocess.run(["git", "-C", repo, *args], env=ENV, check=True,
                           stdout=subprocess.DEVNULL)

        s = Seltra(binary, repo)
        s.read_until(b" commits")
        s.drain(1.0)
        committed, polled = [], []
        for i in range(cycles):
            with open(os.path.join(repo, "bench.txt"), "a") as out:
                out.write(f"{i}\n")
            git("add", "bench.txt")
            s.drain(1.7)  # the poll has read the status with the staged file
            os.write(s.fd, b"cmsg " + str(i).encode())
            s.drain(0.2)
            # Enter alone: keys read together with it would count as a paste.
            os.write(s.fd, b"\r")
            time.sleep(0.03)
            committed += s.focus_keys(1.0)
            last = time.monotonic()
            git("commit", "-q", "--allow-empty", "-m", f"outside {i}")
            # The poll comes 1.5 s after the last key, and a key before it
            # would put it off: the keys start just after it.
            time.sleep(max(0.0, last + 1.56 - time.monotonic()))
            polled += s.focus_keys(1.2)
            s.drain(0.5)
        s.stop()
        show("key to frame from a commit's Enter on", committed)
        show("key to frame after HEAD moved elsewhere", polled)


if __name__ == "__main__":
    main()
