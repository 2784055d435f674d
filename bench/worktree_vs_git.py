#!/usr/bin/env python3
"""The working tree against git, whole processes, side by side in one run.

Usage: python3 bench/worktree_vs_git.py [SELTRA] [RUNS]
  SELTRA  the seltra binary (default build/tui/seltra)
  RUNS    timed selections and git runs (default 15, after 2 warm-ups)

Builds a work tree of 5 000 files (100 directories of 50 files of 40 lines)
and modifies 300 of them by three lines each, then reports:

  1. Selecting the "Uncommitted changes" row: seltra runs in a
     pseudo-terminal; with the newest commit selected, the Up key is sent and
     the clock stops when the frame showing the working tree's first file
     header has arrived. Against one `git diff --no-color --no-ext-diff --
     <the 300 paths>`. The bar: ours <= 1.5x git's (medians).
  2. Idle cost: seltra left alone for 30 s; its CPU time (its own and its
     reaped children's, from /proc/PID/stat) against the same number of
     `git status --porcelain=v1 -z` runs as polls it made (one per 1.5 s),
     and the bytes it wrote meanwhile (the bar: 0).
  3. Status refresh after an outside change: a file written at a random
     moment of the idle wait, until seltra writes the frame that shows it;
     the bar is 1.5 s + one status run.
  4. A poll on a copy of the tree whose index is stale (cp -a: every stat
     differs): `git --no-optional-locks status` as the idle poll runs it, and
     `git status` as the start-up and the r key run it, which refreshes the
     index's stat information once; then seltra's CPU per idle poll on a tree
     whose files' times all changed after it started, before and after r.
"""

import os
import pty
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FILES_PER_DIR, DIRS, LINES, MODIFIED = 50, 100, 40, 300
LATENCY_TRIALS = 8
ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
           GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="b@example.com",
           GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="b@example.com",
           TERM="xterm-256color")


def git(repo, *args, **kw):
    return subprocess.run(["git", "-C", repo, *args], env=ENV, check=True,
                          stdout=subprocess.PIPE, **kw).stdout


def make_tree(root):
    git(root, "init", "-q", "-b", "main")
    paths = []
    for d in range(DIRS):
        os.makedirs(os.path.join(root, f"d{d:03}"))
        for f in range(FILES_PER_DIR):
            rel = f"d{d:03}/f{f:03}.c"
            with open(os.path.join(root, rel), "w") as out:
                out.writelines(f"line {i} of {rel}\n" for i in range(LINES))
            paths.append(rel)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    modified = paths[:: len(paths) // MODIFIED][:MODIFIED]
    for rel in modified:
        p = os.path.join(root, rel)
        lines = open(p).readlines()
        for i in (3, 20, 37):
            lines[i] = "changed " + lines[i]
        open(p, "w").writelines(lines)
    return modified


class Seltra:
    def __init__(self, binary, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(binary, [binary], ENV)
        self.written = 0

    def read_until(self, marker, timeout=30.0):
        seen = b""
        end = time.monotonic() + timeout
        while marker not in seen:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {marker!r} on the screen")
            if select.select([self.fd], [], [], left)[0]:
                chunk = os.read(self.fd, 1 << 20)
                self.written += len(chunk)
                seen = seen[-len(marker):] + chunk
        return time.monotonic()

    def drain(self, quiet=0.3):
        while select.select([self.fd], [], [], quiet)[0]:
            self.written += len(os.read(self.fd, 1 << 20))

    def first_write(self, timeout=30.0):
        """The time the next bytes arrive."""
        if not select.select([self.fd], [], [], timeout)[0]:
            raise RuntimeError("nothing written")
        done = time.monotonic()
        self.written += len(os.read(self.fd, 1 << 20))
        return done

    def cpu_ticks(self):
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()
        return sum(int(x) for x in fields[11:15])  # utime stime cutime cstime

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def children_cpu():
    t = os.times()
    return t.children_user + t.children_system


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tui/seltra")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    tick = os.sysconf("SC_CLK_TCK")
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        os.makedirs(root)
        modified = make_tree(root)
        first_header = f"~ {modified[0]}".encode()

        # 1. Selecting the working-tree row against one git diff.
        app = Seltra(binary, root)
        app.read_until(first_header)
        app.drain()
        ours = []
        for i in range(runs + 2):
            os.write(app.fd, b"j")  # down to the newest commit
            app.drain(0.5)
            start = time.monotonic()
            os.write(app.fd, b"k")  # up to "Uncommitted changes"
            done = app.read_until(first_header)
            app.drain()
            if i >= 2:
                ours.append(done - start)
        theirs = []
        for i in range(runs + 2):
            start = time.monotonic()
            subprocess.run(["git", "-C", root, "diff", "--no-color", "--no-ext-diff", "--",
                            *modified], env=ENV, stdout=subprocess.DEVNULL, check=True)
            if i >= 2:
                theirs.append(time.monotonic() - start)
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"select working row: seltra {a * 1000:.1f} ms, git diff {b * 1000:.1f} ms, "
              f"ratio {a / b:.2f} (bar 1.5)")

        # 2. Idle cost over 30 s.
        app.drain(1.0)
        written, ticks = app.written, app.cpu_ticks()
        time.sleep(30)
        app.drain(0.1)
        idle_cpu = (app.cpu_ticks() - ticks) / tick
        idle_bytes = app.written - written
        polls = int(30 / 1.5)
        before = children_cpu()
        for _ in range(polls):
            subprocess.run(["git", "-C", root, "--no-optional-locks", "status",
                            "--porcelain=v1", "-z"], env=ENV, stdout=subprocess.DEVNULL)
        status_cpu = children_cpu() - before
        print(f"idle 30 s: seltra {idle_cpu:.2f} s CPU, {polls} git status runs "
              f"{status_cpu:.2f} s CPU, ratio {idle_cpu / max(status_cpu, 1e-9):.2f} (bar 1.0); "
              f"{idle_bytes} bytes written (bar 0)")

        # 3. Refresh after an outside change: a new file is written at a random
        # moment of the idle wait; the clock stops at the first byte seltra
        # writes after it (idle, it writes none). The "Uncommitted changes" row
        # is selected, so this includes reloading that row's diffs.
        status_runs = []
        for _ in range(5):
            start = time.monotonic()
            subprocess.run(["git", "-C", root, "--no-optional-locks", "status",
                            "--porcelain=v1", "-z"], env=ENV, stdout=subprocess.DEVNULL)
            status_runs.append(time.monotonic() - start)
        status_run = statistics.median(status_runs)
        rng = random.Random(10)
        latencies = []
        for i in range(LATENCY_TRIALS):
            app.drain(0.2)
            time.sleep(rng.uniform(0, 1.5))
            start = time.monotonic()
            with open(os.path.join(root, f"outside{i}.txt"), "w") as out:
                out.write("new\n")
            latencies.append(app.first_write() - start)
        app.stop()
        print(f"refresh after an outside change ({LATENCY_TRIALS} trials): median "
              f"{statistics.median(latencies) * 1000:.0f} ms, max {max(latencies) * 1000:.0f} ms; "
              f"bar 1.5 s + one status run ({status_run * 1000:.0f} ms) = "
              f"{(1.5 + status_run) * 1000:.0f} ms")
        for i in range(LATENCY_TRIALS):
            os.remove(os.path.join(root, f"outside{i}.txt"))

        # 4. A work tree whose index is stale: a fresh `cp -a` copy, where
        # every file's inode and change time differ from what the index holds.
        # The poll (--no-optional-locks) may not write the refreshed index, so
        # every poll compares every file's content again; a plain `git status`
        # (start-up, the r key, selecting a working-tree row) refreshes it once.
        def timed_status(tree, *args):
            start = time.monotonic()
            subprocess.run(["git", "-C", tree, *args, "status", "--porcelain=v1", "-z"],
                           env=ENV, stdout=subprocess.DEVNULL, check=True)
            return time.monotonic() - start

        copy = os.path.join(tmp, "copy")
        subprocess.run(["cp", "-a", root, copy], check=True)
        polls = [timed_status(copy, "--no-optional-locks") for _ in range(3)]
        plain = [timed_status(copy) for _ in range(3)]
        print("stale index, git --no-optional-locks status (the poll): " +
              ", ".join(f"{t * 1000:.0f} ms" for t in polls) +
              "; then git status (start-up, r): " +
              ", ".join(f"{t * 1000:.0f} ms" for t in plain))

        # The same seen from seltra: started on the tree (which refreshes the
        # index), every file's times then changed behind its back (as a build
        # tool or a restore from backup does); its CPU per poll while idle,
        # before and after the r key.
        app = Seltra(binary, copy)
        app.read_until(b"Uncommitted changes")
        app.drain(1.0)

        def cpu_per_poll(seconds=15):
            app.drain(0.1)
            ticks = app.cpu_ticks()
            time.sleep(seconds)
            app.drain(0.1)
            return (app.cpu_ticks() - ticks) / tick / (seconds / 1.5)

        fresh = cpu_per_poll()
        # An hour back: a time in the future would leave every entry racily
        # clean (newer than the index file), which no refresh can settle.
        earlier = time.time() - 3600
        for d, _, names in os.walk(copy):
            if ".git" in d.split(os.sep):
                continue
            for name in names:
                os.utime(os.path.join(d, name), (earlier, earlier))
        stale = cpu_per_poll()
        os.write(app.fd, b"r")
        app.drain(2.0)
        refreshed = cpu_per_poll()
        app.stop()
        print(f"seltra CPU per idle poll: {fresh * 1000:.0f} ms with a fresh index, "
              f"{stale * 1000:.0f} ms once every file's times changed, "
              f"{refreshed * 1000:.0f} ms after the r key")


if __name__ == "__main__":
    main()
