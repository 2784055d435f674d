#!/usr/bin/env python3
"""Keys while git runs: how long a key waits for its frame when git is busy.

Usage: python3 bench/keys_during_git.py [SELTRA] [FILES] [CYCLES] [both|commit|status]
  SELTRA  the seltra binary (default build/test/tui/seltra)
  FILES   files in the work tree of part 1 (default 100000)
  CYCLES  idle polls to send keys into (default 30)

1. Key to frame during an idle status run: a work tree of FILES files (and
   three commits, the newest two small, so that Down and Up move between
   them at little cost of their own). seltra runs in a
   pseudo-terminal with a `git` on PATH that notes when each status run
   starts and ends (wall clock) and then runs the real one. Each cycle waits
   1.55 s without a key (the idle poll then starts a status run), then sends
   Down and Up alternately every 25 ms for 0.8 s, each one timed from its
   write until the first bytes of the frame that answers it. Only the keys
   sent while a status run was in flight are counted. Bar: p99 under 10 ms.
2. A pre-commit hook that sleeps 3 s: c, a message, then Enter, timed until
   "committing" has been written (bar: 50 ms); then, while the hook still
   sleeps, Down, timed until its frame.
"""

import os
import pty
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
           GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="b@example.com",
           GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="b@example.com",
           TERM="xterm-256color")
KEY_LINE = b"q quit"


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, *args], env=ENV, check=True,
                          stdout=subprocess.PIPE).stdout


class Seltra:
    def __init__(self, binary, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(binary, [binary], env)

    def read_until(self, marker, timeout=60.0):
        seen = b""
        end = time.monotonic() + timeout
        while marker not in seen:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {marker!r} on the screen")
            if select.select([self.fd], [], [], left)[0]:
                seen = seen[-len(marker):] + os.read(self.fd, 1 << 20)
        return time.monotonic()

    def drain(self, quiet=0.3):
        while select.select([self.fd], [], [], quiet)[0]:
            os.read(self.fd, 1 << 20)

    def key_to_frame(self, key, timeout=10.0):
        """Seconds from writing `key` until the next bytes arrive."""
        self.drain(0)
        start = time.monotonic()
        os.write(self.fd, key)
        if not select.select([self.fd], [], [], timeout)[0]:
            raise RuntimeError("no frame")
        done = time.monotonic()
        os.read(self.fd, 1 << 20)
        return start, done - start

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


def make_tree(root, files):
    git(root, "init", "-q", "-b", "main")
    per_dir = 500
    for i in range(files):
        d = os.path.join(root, f"d{i // per_dir:04}")
        if i % per_dir == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i % per_dir:03}.txt"), "w") as out:
            out.write(f"file {i}\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    # Two small commits on top, so that a move between them costs little
    # in-process work: what is timed is the wait, not the commit's diff.
    for name in ("second", "third"):
        with open(os.path.join(root, "d0000", "f000.txt"), "a") as out:
            out.write(name + "\n")
        git(root, "commit", "-q", "-am", name)


def status_wrapper(folder, log):
    real = subprocess.run(["sh", "-c", "command -v git"], stdout=subprocess.PIPE,
                          check=True, text=True).stdout.strip()
    path = os.path.join(folder, "git")
    with open(path, "w") as out:
        out.write(f"""#!/bin/sh
for a in "$@"; do case "$a" in status)
  echo "start $(date +%s.%N)" >> '{log}'
  '{real}' "$@"; rc=$?
  echo "end $(date +%s.%N)" >> '{log}'
  exit $rc;; esac; done
exec '{real}' "$@"
""")
    os.chmod(path, 0o755)


def status_runs(log):
    """[(start, end)] of the status runs, wall clock."""
    runs, start = [], None
    for line in open(log):
        what, when = line.split()
        if what == "start":
            start = float(when)
        elif start is not None:
            runs.append((start, float(when)))
            start = None
    return runs


def keys_during_status(binary, files, cycles):
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        os.makedirs(root)
        t0 = time.monotonic()
        make_tree(root, files)
        print(f"built a tree of {files} files in {time.monotonic() - t0:.1f} s")
        log = os.path.join(tmp, "status.log")
        status_wrapper(tmp, log)
        env = dict(ENV, PATH=tmp + ":" + ENV["PATH"])
        s = Seltra(binary, root, env)
        s.read_until(KEY_LINE)
        s.drain(1.0)
        # Wall clock against monotonic: the wrapper writes the former.
        offset = time.time() - time.monotonic()
        samples = []  # (sent at, wall clock; seconds to frame)
        keys = [b"j", b"k"]
        for _ in range(cycles):
            time.sleep(1.55)
            end = time.monotonic() + 0.8
            while time.monotonic() < end:
                sent, took = s.key_to_frame(keys[len(samples) % 2])
                samples.append((sent + offset, took))
                time.sleep(0.025)
        s.stop()
        runs = status_runs(log)
        during = [took for sent, took in samples
                  if any(a <= sent <= b for a, b in runs)]
        durations = [b - a for a, b in runs]
        print(f"status runs: {len(runs)}, median {statistics.median(durations) * 1000:.0f} ms")
        if not during:
            print("no key landed during a status run")
            return
        ms = [x * 1000 for x in during]
        print(f"key to frame during a status run: {len(ms)} keys, "
              f"p50 {percentile(ms, 50):.2f} ms, p99 {percentile(ms, 99):.2f} ms, "
              f"max {max(ms):.2f} ms (bar: p99 < 10 ms)")


def commit_with_sleeping_hook(binary, runs=5):
    with tempfile.TemporaryDirectory() as root:
        git(root, "init", "-q", "-b", "main")
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(root, name), "w") as out:
                out.write("one\n")
        git(root, "add", "-A")
        git(root, "commit", "-q", "-m", "base")
        hook = os.path.join(root, ".git", "hooks", "pre-commit")
        with open(hook, "w") as out:
            out.write("#!/bin/sh\nsleep 3\n")
        os.chmod(hook, 0o755)
        s = Seltra(binary, root, ENV)
        s.read_until(KEY_LINE)
        s.drain(0.5)
        drawn, moved = [], []
        for i in range(runs):
            with open(os.path.join(root, "a.txt"), "a") as out:
                out.write(f"run {i}\n")
            git(root, "add", "a.txt")
            os.write(s.fd, b"r")  # the staged row at the top again
            s.drain(0.5)
            os.write(s.fd, b"cmsg " + str(i).encode())
            s.drain(0.3)
            start = time.monotonic()
            os.write(s.fd, b"\r")
            drawn.append(s.read_until(b"committing", 10) - start)
            time.sleep(0.2)
            moved.append(s.key_to_frame(b"j")[1])
            time.sleep(3.5)  # the hook ends, the commit is drawn
            s.drain(0.5)
        s.stop()
        made = int(git(root, "rev-list", "--count", "HEAD")) - 1
        print(f"commits made: {made} of {runs}")
        ms = [x * 1000 for x in drawn]
        print(f"'committing' drawn after Enter: median {statistics.median(ms):.2f} ms, "
              f"max {max(ms):.2f} ms (bar: 50 ms)")
        ms = [x * 1000 for x in moved]
        print(f"Down while the hook sleeps, key to frame: median {statistics.median(ms):.2f} ms, "
              f"max {max(ms):.2f} ms")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/test/tui/seltra")
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    cycles = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    parts = sys.argv[4] if len(sys.argv) > 4 else "both"
    if parts in ("both", "commit"):
        commit_with_sleeping_hook(binary)
    if parts in ("both", "status"):
        keys_during_status(binary, files, cycles)


if __name__ == "__main__":
    main()
