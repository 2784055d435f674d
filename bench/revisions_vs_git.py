#!/usr/bin/env python3
"""A History of one revision (seltra main) against git log of it, side by side.

Usage: python3 bench/revisions_vs_git.py [SELTRA] [REPO] [RUNS] [REVISION]
  SELTRA    the seltra binary (default build/bench/tui/seltra)
  REPO      a repository (default /work/data/rails-history.git, the real
            history: 52 489 references, no commit-graph)
  RUNS      timed runs of each command (default 15, after 2 warm-ups)
  REVISION  what both are started with (default main)

seltra starts with the revision in a pseudo-terminal of 100x30 in REPO. The
clock runs from the start of the process to

  * the first frame that shows History rows (the first write holding a
    commit's dot), and
  * the frame that shows " more below " in the History's border: every row
    listed, with its lanes, and history beyond them (the revision must reach
    more than 32768 commits; the status line can't serve, as the real
    history's trees are missing and the first row's files fail there),

against the whole `git log -n 32768 REVISION --format='%H %P %an %ad %s'
--date=short` (output to /dev/null). Each is measured on REPO as it is and
on a copy with a commit-graph of every commit (hard links, the graph
written into the copy), the runs of all the commands interleaved; medians
are reported.

The bars: first frame at most 0.15x git log, the whole load at most 0.5x,
with and without a commit-graph.
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_frame_vs_git import seltra_run, timed  # noqa: E402

LIMIT = 32768
MORE = b" more below "


def with_graph(repo, tmp):
    """A copy of `repo` sharing its files by hard links, with a commit-graph."""
    copy = os.path.join(tmp, "graph")
    subprocess.run(["cp", "-al", repo, copy], check=True)
    subprocess.run(["git", "-C", copy, "commit-graph", "write", "--reachable"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return copy


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(here, "..", "build/bench/tui/seltra"))
    repo = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/work/data/rails-history.git")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    revision = sys.argv[4] if len(sys.argv) > 4 else "main"
    fmt = "--format=%H %P %an %ad %s"
    with tempfile.TemporaryDirectory() as tmp:
        for label, where in [("without a commit-graph", repo),
                             ("with a commit-graph", with_graph(repo, tmp))]:
            log = ["git", "-C", where, "log", "-n", str(LIMIT), revision, fmt, "--date=short"]
            firsts, counts, gits = [], [], []
            for i in range(runs + 2):
                first, count = seltra_run(binary, where, [revision], MORE)
                git = timed(log)
                if i < 2:
                    continue
                firsts.append(first)
                counts.append(count)
                gits.append(git)
            g = statistics.median(gits)
            f = statistics.median(firsts)
            c = statistics.median(counts)
            print(f"seltra {revision}, {label}: git log {g * 1000:.0f} ms; first frame "
                  f"{f * 1000:.0f} ms ({f / g:.2f}x, bar 0.15), count shown {c * 1000:.0f} ms "
                  f"({c / g:.2f}x, bar 0.5)")


if __name__ == "__main__":
    main()
