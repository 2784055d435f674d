#!/usr/bin/env python3
"""Staging a hunk and staging everything, against git, side by side in one run.

Usage: python3 bench/partial_vs_git.py [SELTRA] [RUNS]
  SELTRA  the seltra binary (default build/tui/seltra)
  RUNS    timed actions of each kind (default 20, after 2 warm-ups)

seltra runs in a pseudo-terminal; the clock runs from the key that starts an
action to the frame that reports it on the status line (which comes once git
has run and its result has been checked against what was shown). Between
two timed keys U (nothing discarded) puts another text on the status line,
so that each report is written whole.

  1. u on a hunk: a file of 5 000 lines with 200 hunks (every 25th line
     changed), the Diff pane focused, the cursor on the first hunk; each u
     stages that hunk, and the cursor goes on to the next one. Against
     `git apply --cached` of git's own one-hunk patch of the same hunk, timed
     alone. The bar: ours <= 1.5x git's (medians).
  2. a on 2 000 untracked files (the "Uncommitted changes" row): staged in
     one git run, then unstaged again (a on the "Staged for commit" row, not
     timed). Against `git add -A -- .` (and `git reset -q`, not timed). The
     bar: ours <= 1.2x git's.

  3. Keys while a u runs: with a `git` on PATH that sleeps 1 s before each
     apply, u on a hunk, then from 25 ms on Down and Up alternately every
     25 ms until "staged hunk" is on the screen, each timed from its write to
     the first bytes of the frame that answers it. The bar: p99 under 10 ms.

Each of git's runs comes right after one of ours, on a copy of the tree, so
that both meet the same load of the machine.
"""

import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from worktree_vs_git import ENV, Seltra  # noqa: E402

LINES, EVERY, UNTRACKED = 5000, 25, 2000


def git(root, *args, **kw):
    return subprocess.run(["git", "-C", root, *args], env=ENV, check=True,
                          stdout=subprocess.PIPE, **kw).stdout


def report(label, ours, theirs, against, bar):
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"{label}: seltra {a * 1000:.1f} ms, {against} {b * 1000:.1f} ms, "
          f"ratio {a / b:.2f} (bar {bar})")


def first_hunk_patch(root):
    """git's own one-hunk patch of the first unstaged hunk of big.txt."""
    diff = git(root, "diff", "--no-color", "--no-ext-diff", "--src-prefix=a/",
               "--dst-prefix=b/", "--", "big.txt")
    start = diff.index(b"\n@@") + 1
    end = diff.find(b"\n@@", start)
    return diff[:start] + diff[start:end + 1 if end >= 0 else len(diff)]


def timed_key(app, key, marker):
    app.drain(0.05)
    start = time.monotonic()
    os.write(app.fd, key)
    done = app.read_until(marker)
    return done - start


def reset_status_line(app):
    os.write(app.fd, b"U")
    app.read_until(b"nothing discarded")


def hunk_key(binary, root, runs):
    with open(os.path.join(root, "big.txt"), "w") as f:
        f.writelines(f"line {i}\n" for i in range(LINES))
    git(root, "add", "big.txt")
    git(root, "commit", "-q", "-m", "base")
    with open(os.path.join(root, "big.txt"), "w") as f:
        f.writelines((f"LINE {i}\n" if i % EVERY == EVERY // 2 else f"line {i}\n")
                     for i in range(LINES))
    twin = root + "-git"
    subprocess.run(["cp", "-a", root, twin], check=True)
    app = Seltra(binary, root)
    app.read_until(b"Uncommitted changes")
    app.drain()
    os.write(app.fd, b"\t\tj")  # the Diff pane, its first hunk's header
    app.drain()
    ours, theirs = [], []
    for i in range(runs + 2):
        reset_status_line(app)
        took = timed_key(app, b"u", b"staged hunk")
        patch = first_hunk_patch(twin)
        start = time.monotonic()
        subprocess.run(["git", "-C", twin, "apply", "--cached", "-"], env=ENV, check=True,
                       input=patch)
        git_took = time.monotonic() - start
        if i >= 2:
            ours.append(took)
            theirs.append(git_took)
    app.drain()
    app.stop()
    assert git(root, "diff", "--cached") == git(twin, "diff", "--cached")
    git(root, "reset", "-q")
    report("u on one hunk of 200", ours, theirs, "git apply --cached", 1.5)


def all_key(binary, root, runs):
    os.makedirs(os.path.join(root, "new"))
    for i in range(UNTRACKED):
        with open(os.path.join(root, "new", f"file {i:04}.txt"), "w") as f:
            f.write(f"new file {i}\n")
    git(root, "checkout", "-q", "--", ".")  # only the untracked files are changes
    twin = root + "-all"
    subprocess.run(["cp", "-a", root, twin], check=True)
    app = Seltra(binary, root)
    app.read_until(b"Uncommitted changes")
    app.drain()
    ours, theirs = [], []
    for i in range(runs + 2):
        reset_status_line(app)
        took = timed_key(app, b"a", f"staged all {UNTRACKED}".encode())
        app.drain()
        start = time.monotonic()
        git(twin, "add", "-A", "--", ".")
        git_took = time.monotonic() - start
        reset_status_line(app)
        timed_key(app, b"a", b"unstaged all")
        app.drain()
        git(twin, "reset", "-q")
        if i >= 2:
            ours.append(took)
            theirs.append(git_took)
    app.stop()
    report(f"a on {UNTRACKED} untracked files", ours, theirs, "git add -A -- .", 1.2)


def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


def keys_during_u(binary, root, runs):
    folder = root + "-slow"
    os.makedirs(folder)
    real = subprocess.run(["sh", "-c", "command -v git"], stdout=subprocess.PIPE,
                          check=True, text=True).stdout.strip()
    with open(os.path.join(folder, "git"), "w") as out:
        out.write(f"""#!/bin/sh
for a in "$@"; do case "$a" in apply) sleep 1;; esac; done
exec '{real}' "$@"
""")
    os.chmod(os.path.join(folder, "git"), 0o755)
    git(root, "reset", "-q")
    git(root, "clean", "-qfd")
    with open(os.path.join(root, "big.txt"), "w") as f:
        f.writelines((f"LINE {i}\n" if i % EVERY == EVERY // 2 else f"line {i}\n")
                     for i in range(LINES))
    path = ENV["PATH"]
    ENV["PATH"] = folder + ":" + path
    try:
        app = Seltra(binary, root)
    finally:
        ENV["PATH"] = path
    app.read_until(b"Uncommitted changes")
    app.drain()
    os.write(app.fd, b"\t\tj")
    app.drain()
    samples = []
    for _ in range(runs):
        reset_status_line(app)
        app.drain(0.05)
        os.write(app.fd, b"u")
        # The keys come while git runs, from 25 ms on, as every 25 ms after.
        time.sleep(0.025)
        seen, end = b"", time.monotonic() + 10
        while b"staged hunk" not in seen:
            if time.monotonic() > end:
                raise RuntimeError(f"u did not end: {seen[-200:]!r}")
            start = time.monotonic()
            os.write(app.fd, [b"j", b"k"][len(samples) % 2])
            if not select.select([app.fd], [], [], 5)[0]:
                raise RuntimeError("no frame")
            samples.append(time.monotonic() - start)
            seen = seen[-400:] + os.read(app.fd, 1 << 20)
            time.sleep(0.025)
            while select.select([app.fd], [], [], 0)[0]:
                seen = seen[-400:] + os.read(app.fd, 1 << 20)
        app.drain()
    app.stop()
    ms = [x * 1000 for x in samples]
    print(f"keys while u runs (git sleeps 1 s): {len(ms)} keys, p50 {percentile(ms, 50):.2f} ms, "
          f"p99 {percentile(ms, 99):.2f} ms, max {max(ms):.2f} ms (bar: p99 < 10 ms)")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tui/seltra")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        os.makedirs(root)
        git(root, "init", "-q", "-b", "main")
        hunk_key(binary, root, runs)
        all_key(binary, root, runs)
        keys_during_u(binary, root, 5)


if __name__ == "__main__":
    main()
