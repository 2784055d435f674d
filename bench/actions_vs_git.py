#!/usr/bin/env python3
"""The actions against git, whole processes, side by side in one run.

Usage: python3 bench/actions_vs_git.py [SELTRA] [RUNS]
  SELTRA  the seltra binary (default build/tui/seltra)
  RUNS    timed actions of each kind (default 15, after 2 warm-ups)

On the work tree of worktree_vs_git.py (5 000 files, 300 of them modified),
seltra runs in a pseudo-terminal and the clock runs from the key that starts
an action to the frame that reports it on the status line:

  1. The s key on the "Uncommitted changes" row: its first file is staged.
     Against `git add -- PATH`, `git status --porcelain=v1 -z` and the row's
     diff loading (`git diff --no-color --no-ext-diff -- <the unstaged
     paths>`) run back to back, each staging the next file. The bar: ours <=
     1.3x git's (medians).
  2. Enter in the commit prompt, one file staged, with a commit row selected
     (it stays selected; its files and diffs are read again through the
     repository library). Against `git commit -m MESSAGE`, the History load
     (`git log --all -n 32768 --format=%H`) and `git status --porcelain=v1
     -z` back to back. The bar: 1.3x.
  3. The same from the "Staged for commit" row: after the commit that row is
     gone and the selection moves to "Uncommitted changes", whose diffs are
     loaded again; git's side adds that row's `git diff` to the three runs.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from worktree_vs_git import ENV, Seltra, make_tree  # noqa: E402


def run(root, *args):
    subprocess.run(["git", "-C", root, *args], env=ENV, stdout=subprocess.DEVNULL, check=True)


def unstaged(root):
    out = subprocess.run(["git", "-C", root, "diff", "--name-only", "-z"], env=ENV,
                         stdout=subprocess.PIPE, check=True).stdout
    return [p.decode() for p in out.split(b"\0") if p]


def timed(steps):
    start = time.monotonic()
    for step in steps:
        step()
    return time.monotonic() - start


def report(label, ours, theirs, against):
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"{label}: seltra {a * 1000:.1f} ms, {against} {b * 1000:.1f} ms, "
          f"ratio {a / b:.2f} (bar 1.3)")


# The markers are texts without spaces: a frame moves the cursor over blank
# cells instead of writing them. After s the staged path is on the screen
# only in the status line "staged {}"; after Enter the message is in the new
# History row and the status line.
def stage_key(binary, root, runs):
    app = Seltra(binary, root)
    app.read_until(b"Uncommitted changes")
    app.drain()
    ours = []
    for i in range(runs + 2):
        path = unstaged(root)[0]
        start = time.monotonic()
        os.write(app.fd, b"s")
        done = app.read_until(path.encode())
        app.drain()
        if i >= 2:
            ours.append(done - start)
    app.stop()
    theirs = []
    for i in range(runs + 2):
        paths = unstaged(root)
        t = timed([lambda: run(root, "add", "--", paths[0]),
                   lambda: run(root, "status", "--porcelain=v1", "-z"),
                   lambda: run(root, "diff", "--no-color", "--no-ext-diff", "--", *paths[1:])])
        if i >= 2:
            theirs.append(t)
    report("s key", ours, theirs, "git add + status + diff")


# Keys that put the selection where each commit starts from, after r has
# selected the first row ("Uncommitted changes") and s has staged a file:
# j to "Staged for commit", j again to the newest commit.
def commit_key(binary, root, runs, downs, with_diff):
    app = Seltra(binary, root)
    app.read_until(b"Uncommitted changes")
    app.drain()
    ours = []
    for i in range(runs + 2):
        os.write(app.fd, b"r")
        app.drain()
        path = unstaged(root)[0]
        os.write(app.fd, b"s")
        app.read_until(path.encode())
        app.drain()
        for _ in range(downs):
            os.write(app.fd, b"j")
            app.drain()
        message = f"commit-{i}-from-the-prompt"
        os.write(app.fd, f"c{message}".encode())
        app.drain()
        start = time.monotonic()
        os.write(app.fd, b"\r")
        done = app.read_until(message.encode())
        app.drain()
        if i >= 2:
            ours.append(done - start)
    app.stop()
    theirs = []
    for i in range(runs + 2):
        paths = unstaged(root)
        run(root, "add", "--", paths[0])
        steps = [lambda: run(root, "commit", "-m", f"commit {i} by hand"),
                 lambda: run(root, "log", "--all", "-n", "32768", "--format=%H"),
                 lambda: run(root, "status", "--porcelain=v1", "-z")]
        if with_diff:
            steps.append(lambda: run(root, "diff", "--no-color", "--no-ext-diff", "--",
                                     *paths[1:]))
        t = timed(steps)
        if i >= 2:
            theirs.append(t)
    return ours, theirs


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tui/seltra")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        os.makedirs(root)
        make_tree(root)
        stage_key(binary, root, runs)
        ours, theirs = commit_key(binary, root, runs, downs=2, with_diff=False)
        report("commit, a commit row selected", ours, theirs, "git commit + log + status")
        ours, theirs = commit_key(binary, root, runs, downs=1, with_diff=True)
        report("commit, the staged row selected", ours, theirs,
               "git commit + log + status + diff")


if __name__ == "__main__":
    main()
