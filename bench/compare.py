#!/usr/bin/env python3
"""Two builds of seltra side by side, and each against git, in one run.

Usage: python3 bench/compare.py OLD NEW [--runs N] [--cores LIST] [--work DIR]
                                [--only NAMES] [--measures NAMES]
  OLD, NEW   build directories (each with tui/seltra and tools/seltra-probe),
             usually made by bench/compare.sh
  --runs     timed runs of every command (default 7, after one warm-up)
  --cores    run every command (ours and git's) under `taskset -c LIST`,
             e.g. 0,1 for the figures of a two-core machine
  --work     where the copies of the repositories are made (default
             /tmp/seltra-compare/data; made once, then reused)
  --only     a comma-separated list of repositories (the names below)
  --measures a comma-separated list of measures (load, frame, peak, keys,
             limited, end)

The repositories (copies sharing files by hard links, made on first use):
  rails            /work/data/rails-history.git (the shared real history:
                   160 769 commits, 52 489 references), no commit-graph
  rails-graph      the same with a commit-graph
  rails-nopull     without its refs/pull/ references (1 215 left)
  rails-nopull-graph
  rails-deltas     packed again with --window=250 --depth=50, which stores
                   more of its commits as deltas (2.8 % against 1.2 %)
  big              /work/data/big (bench/gen_repo.py: 120 000 commits), with
                   its commit-graph
  big-nograph
  bigrefs-nograph  big-nograph with 100 000 references more
  big-bloom        big with a commit-graph that has changed-path filters

The measures, every command of one measure interleaved run by run, medians:
  load     the whole load of 32768 commits: `seltra-probe history` against
           `git log --all -n 32768 --format='%H %P %an %ad %s' --date=short`
  frame    seltra in a pseudo-terminal of 100x30: the first frame with
           History rows, and the frame that shows the count ("32768
           commits") or "more below" (every row listed), against the same
           git log; with a commit-graph also
           against `git log --graph --oneline --all | head -40`
  peak     peak resident memory of the whole load (ru_maxrss), probe against
           git log
  keys     Tab and back-tab every 30 ms during the first second after the
           first frame: each key's wait for its frame (p99 and the largest)
  limited  the whole history limited to the directory two levels deep that
           the newest commits change most: `seltra-probe history --limit
           100000000 REPO REPO/DIR` against `git log --all --format=%H --
           DIR` (big-bloom and big only)
  end      End twice as soon as the first frame is drawn, until the oldest
           commit is selected (its id on the screen), against the whole
           `git log --all --format='%H %P %an %ad %s' --date=short`; a
           search for that id, which loads on to it, against the whole load
           of the same rows with their texts (`seltra-probe history`); and
           Tab and back-tab every 30 ms during End: each key's wait for its
           frame (p99 and the largest)

Every line of the table gives git's figure, OLD's and NEW's, both as ratios
to git's, and NEW against OLD.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

LIMIT = 32768
DOT = "\u25cf".encode()
COUNT = f"{LIMIT} commits".encode()
# The History's border once the walk stopped at its limit: on the real
# history, whose trees are left out, the status line holds the first row's
# error instead of the count.
MORE = b"more below"
FORMAT = "--format=%H %P %an %ad %s"
REAL = "/work/data/rails-history.git"
BIG = "/work/data/big"
# The Files pane's top border just after its title, in a pane of 100x30: a
# focus change between History and Files always rewrites it, a loading
# frame never does.
MARK = b"\x1b[16;7H"
ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
           TERM="xterm-256color")
PREFIX = []  # taskset, when asked


def git(repo, *args, check=True):
    return subprocess.run(["git", "-C", repo, *args], env=ENV, check=check,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def drop_graph(repo):
    info = os.path.join(repo, "objects", "info") if repo.endswith(".git") else \
        os.path.join(repo, ".git", "objects", "info")
    for name in ("commit-graph", "commit-graphs"):
        path = os.path.join(info, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)


def gitdir(repo):
    return repo if repo.endswith(".git") else os.path.join(repo, ".git")


def replace_file(path, text):
    """Writes a new file at `path` (never through a hard link to another)."""
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write(text)
    if os.path.exists(path):
        os.remove(path)
    os.rename(tmp, path)


def prepare(work, name):
    """The repository `name` (see the usage), made under `work` if needed."""
    if name == "big":
        return BIG
    path = os.path.join(work, name + (".git" if name.startswith("rails") else ""))
    if os.path.exists(os.path.join(path, ".done")):
        return path
    if os.path.exists(path):
        shutil.rmtree(path)
    print(f"making {path}", file=sys.stderr, flush=True)
    os.makedirs(work, exist_ok=True)
    subprocess.run(["cp", "-al", REAL if name.startswith("rails") else BIG, path], check=True)
    drop_graph(path)
    packed = os.path.join(gitdir(path), "packed-refs")
    with open(packed) as f:
        refs = f.read()
    if "nopull" in name:
        # Pull-request references are commits: no "^" line follows them.
        replace_file(packed, "".join(line for line in refs.splitlines(keepends=True)
                                     if " refs/pull/" not in line))
    if name.startswith("bigrefs"):
        ids = git(path, "rev-list", "--all").decode().split()
        replace_file(packed, refs + "".join(f"{ids[(i * 7919) % len(ids)]} refs/extra/{i:06d}\n"
                                            for i in range(100000)))
    if name == "rails-deltas":
        # git repack walks the trees, which this history leaves out: the
        # objects are packed as a list instead.
        (old_pack,) = [f for f in os.listdir(os.path.join(path, "objects", "pack"))
                       if f.endswith(".pack")]
        listed = git(path, "cat-file", "--batch-all-objects", "--batch-check=%(objectname)")
        subprocess.run(["git", "-C", path, "pack-objects", "-q", "--window=250", "--depth=50",
                        "--no-reuse-delta", "objects/pack/pack"], input=listed, env=ENV,
                       check=True, stdout=subprocess.DEVNULL)
        for ext in (".pack", ".idx"):
            os.remove(os.path.join(path, "objects", "pack", old_pack[:-5] + ext))
    if name.endswith("-graph"):
        git(path, "commit-graph", "write", "--reachable")
    if name == "big-bloom":
        git(path, "commit-graph", "write", "--reachable", "--changed-paths")
    open(os.path.join(path, ".done"), "w").close()
    return path


def has_graph(repo):
    info = os.path.join(gitdir(repo), "objects", "info")
    return os.path.exists(os.path.join(info, "commit-graph")) or \
        os.path.isdir(os.path.join(info, "commit-graphs"))


def timed(argv, cwd=None):
    start = time.monotonic()
    subprocess.run(PREFIX + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, cwd=cwd, env=ENV)
    return time.monotonic() - start


def peak_of(argv):
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(PREFIX + argv, stdout=null, stderr=null, env=ENV)
        _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv[0]} failed")
    return usage.ru_maxrss / 1024.0  # MiB


class Seltra:
    """seltra in a pseudo-terminal of 100x30, started in `cwd`."""

    def __init__(self, binary, cwd):
        self.start = time.monotonic()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
            os.chdir(cwd)
            argv = PREFIX + [binary]
            os.execvpe(argv[0], argv, ENV)

    def read(self, timeout):
        if not select.select([self.fd], [], [], max(timeout, 0))[0]:
            return b""
        try:
            return os.read(self.fd, 1 << 20)
        except OSError:
            return b""

    def wait_for(self, marker, timeout=60.0):
        """Seconds from the start until `marker` is written; what came with it
        is dropped."""
        seen = b""
        end = time.monotonic() + timeout
        while True:
            chunk = self.read(end - time.monotonic())
            now = time.monotonic()
            if not chunk and now >= end:
                raise RuntimeError(f"no {marker!r} on the screen")
            seen = seen[-len(marker):] + chunk
            if marker in seen:
                return now - self.start

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def frame_run(binary, repo):
    """(first frame, count shown) in seconds from the start."""
    s = Seltra(binary, repo)
    first, seen = None, b""
    end = s.start + 60
    try:
        while True:
            chunk = s.read(end - time.monotonic())
            now = time.monotonic()
            if not chunk and now >= end:
                raise RuntimeError("no count on the screen")
            if first is None and DOT in chunk:
                first = now - s.start
            seen = seen[-len(COUNT):] + chunk
            if COUNT in seen or MORE in seen:
                return first, now - s.start
    finally:
        s.close()


def keys_run(binary, repo):
    """The waits of keys sent during the first second after the first frame."""
    s = Seltra(binary, repo)
    waits = []
    try:
        s.wait_for(DOT)
        end = time.monotonic() + 1.0
        keys = [b"\t", b"\x1b[Z"]
        while time.monotonic() < end:
            sent = time.monotonic()
            os.write(s.fd, keys[len(waits) % 2])
            seen = b""
            while MARK not in seen:
                chunk = s.read(sent + 5 - time.monotonic())
                if not chunk and time.monotonic() > sent + 5:
                    raise RuntimeError("a key was not answered within 5 s")
                seen = seen[-len(MARK):] + chunk
            waits.append(time.monotonic() - sent)
            time.sleep(max(0.0, sent + 0.03 - time.monotonic()))
        return waits
    finally:
        s.close()


# Between the search's text and its Enter.
TYPED = 0.15


def oldest_id(probe, repo):
    """The short id of the History's last row, as seltra lists it."""
    out = subprocess.run([probe, "history", "--limit", str(1 << 40), repo], env=ENV, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out.splitlines()[-1][:8]


def end_run(binary, repo, oldest, keys, search=False):
    """Seconds from the start until End twice (or, with `search`, a search
    for its id that loads on) has selected the oldest commit, and, with
    `keys`, the waits of the keys sent meanwhile."""
    s = Seltra(binary, repo)
    waits = []
    try:
        s.wait_for(DOT)
        if search:
            # The id typed, its frames read (the prompt shows it too), then
            # Enter (a burst with a line break is taken for a paste).
            os.write(s.fd, b"/" + oldest)
            quiet = time.monotonic() + TYPED
            while time.monotonic() < quiet:
                s.read(quiet - time.monotonic())
            os.write(s.fd, b"\r")
        else:
            os.write(s.fd, b"GG")
        # The keys come once End has been answered, as a person's would.
        if keys:
            time.sleep(0.05)
        seen = b""
        end = time.monotonic() + 120
        sent = None
        while True:
            if keys and sent is None:
                sent = time.monotonic()
                os.write(s.fd, [b"\t", b"\x1b[Z"][len(waits) % 2])
            chunk = s.read(min(end, sent + 0.03 if sent else end) - time.monotonic())
            now = time.monotonic()
            if not chunk and now >= end:
                raise RuntimeError("the oldest commit was not selected")
            seen = seen[-64:] + chunk
            if sent is not None and MARK in seen:
                waits.append(now - sent)
                time.sleep(max(0.0, sent + 0.03 - time.monotonic()))
                sent = None
                seen = seen[seen.rfind(MARK) + len(MARK):]
            if oldest in seen:
                return now - s.start, waits
    finally:
        s.close()


def interleaved(runs, commands):
    """{name: [results]} of `runs` rounds (after one warm-up) of each command."""
    results = {name: [] for name in commands}
    for i in range(runs + 1):
        for name, run in commands.items():
            got = run()
            if i > 0:
                results[name].append(got)
    return results


def med(values):
    return statistics.median(values)


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


ROWS = []


def row(repo, measure, unit, g, old, new):
    ROWS.append((repo, measure, unit, g, old, new))
    print_row(ROWS[-1])


def print_row(r):
    repo, measure, unit, g, old, new = r
    fmt = (lambda v: f"{v * 1000:8.1f}") if unit == "ms" else (lambda v: f"{v:8.1f}")
    ratio = lambda a, b: f"{a / b:6.2f}" if b else "     -"
    print(f"{repo:<19} {measure:<22} {unit:<3} {fmt(g) if g is not None else '       -'} "
          f"{fmt(old)} {fmt(new)} "
          f"{ratio(old, g) if g else '     -'} {ratio(new, g) if g else '     -'} "
          f"{ratio(new, old)}", flush=True)


def header():
    print(f"{'repository':<19} {'measure':<22} {'':<3} {'git':>8} {'old':>8} {'new':>8} "
          f"{'old/g':>6} {'new/g':>6} {'new/o':>6}", flush=True)


def measure_load(repo, label, old, new, runs):
    log = ["git", "-C", repo, "log", "--all", "-n", str(LIMIT), FORMAT, "--date=short"]
    r = interleaved(runs, {
        "git": lambda: timed(log),
        "old": lambda: timed([old.probe, "history", "--limit", str(LIMIT), repo]),
        "new": lambda: timed([new.probe, "history", "--limit", str(LIMIT), repo]),
    })
    row(label, "whole load (probe)", "ms", med(r["git"]), med(r["old"]), med(r["new"]))


def measure_frame(repo, label, old, new, runs):
    log = ["git", "-C", repo, "log", "--all", "-n", str(LIMIT), FORMAT, "--date=short"]
    graph_head = ["sh", "-c", f"git -C '{repo}' log --graph --oneline --all | head -40"]
    commands = {
        "git": lambda: timed(log),
        "old": lambda: frame_run(old.seltra, repo),
        "new": lambda: frame_run(new.seltra, repo),
    }
    graph = has_graph(repo)
    if graph:
        commands["head"] = lambda: timed(graph_head)
    r = interleaved(runs, commands)
    g = med(r["git"])
    first = lambda k: med([f for f, _ in r[k]])
    count = lambda k: med([c for _, c in r[k]])
    row(label, "first frame", "ms", g, first("old"), first("new"))
    if graph:
        row(label, "first frame/graph|head", "ms", med(r["head"]), first("old"), first("new"))
    row(label, "count shown", "ms", g, count("old"), count("new"))


def measure_peak(repo, label, old, new, runs):
    log = ["git", "-C", repo, "log", "--all", "-n", str(LIMIT), FORMAT, "--date=short"]
    r = interleaved(max(3, runs // 2), {
        "git": lambda: peak_of(log),
        "old": lambda: peak_of([old.probe, "history", "--limit", str(LIMIT), repo]),
        "new": lambda: peak_of([new.probe, "history", "--limit", str(LIMIT), repo]),
    })
    row(label, "peak memory (probe)", "MiB", med(r["git"]), med(r["old"]), med(r["new"]))


def measure_keys(repo, label, old, new, runs):
    r = interleaved(max(3, runs // 2), {
        "old": lambda: keys_run(old.seltra, repo),
        "new": lambda: keys_run(new.seltra, repo),
    })
    waits = {k: [w for run in v for w in run] for k, v in r.items()}
    row(label, "keys, 1st s: p99", "ms", None, p99(waits["old"]), p99(waits["new"]))
    row(label, "keys, 1st s: largest", "ms", None, max(waits["old"]), max(waits["new"]))


def busiest_dir(repo):
    """The directory two levels deep that the newest commits change most."""
    names = git(repo, "log", "-n", "3000", "--name-only", "--format=").decode().split()
    counts = {}
    for n in names:
        parts = n.split("/")
        if len(parts) > 2:
            key = "/".join(parts[:2])
            counts[key] = counts.get(key, 0) + 1
    return max(counts, key=counts.get)


def measure_limited(repo, label, old, new, runs):
    where = busiest_dir(repo)
    # The whole history on both sides: the same commits walked and tested.
    theirs = ["git", "-C", repo, "log", "--all", "--format=%H", "--", where]
    ours = lambda b: [b.probe, "history", "--limit", "100000000", repo, os.path.join(repo, where)]
    r = interleaved(runs, {
        "git": lambda: timed(theirs),
        "old": lambda: timed(ours(old)),
        "new": lambda: timed(ours(new)),
    })
    row(label, f"limited: {where}", "ms", med(r["git"]), med(r["old"]), med(r["new"]))


def measure_end(repo, label, old, new, runs):
    log = ["git", "-C", repo, "log", "--all", FORMAT, "--date=short"]
    oldest = oldest_id(new.probe, repo)
    r = interleaved(runs, {
        "git": lambda: timed(log),
        "old": lambda: end_run(old.seltra, repo, oldest, False)[0],
        "new": lambda: end_run(new.seltra, repo, oldest, False)[0],
    })
    row(label, "End twice: oldest", "ms", med(r["git"]), med(r["old"]), med(r["new"]))
    # The search reads every row's texts, which End leaves for later with a
    # commit-graph: its figure is set against the whole load of the same
    # rows, texts and all (the probe's), less the pause between typing and
    # Enter.
    whole = lambda b: [b.probe, "history", "--limit", str(1 << 40), repo]
    found = interleaved(runs, {
        "whole": lambda: timed(whole(new)),
        "old": lambda: end_run(old.seltra, repo, oldest, False, True)[0] - TYPED,
        "new": lambda: end_run(new.seltra, repo, oldest, False, True)[0] - TYPED,
    })
    row(label, "search on: oldest|load", "ms", med(found["whole"]), med(found["old"]),
        med(found["new"]))
    k = interleaved(max(3, runs // 2), {
        "old": lambda: end_run(old.seltra, repo, oldest, True)[1],
        "new": lambda: end_run(new.seltra, repo, oldest, True)[1],
    })
    waits = {name: [w for run in v for w in run] for name, v in k.items()}
    row(label, "keys, End: p99", "ms", None, p99(waits["old"]), p99(waits["new"]))
    row(label, "keys, End: largest", "ms", None, max(waits["old"]), max(waits["new"]))


class Build:
    def __init__(self, path):
        self.seltra = os.path.abspath(os.path.join(path, "tui", "seltra"))
        self.probe = os.path.abspath(os.path.join(path, "tools", "seltra-probe"))
        for p in (self.seltra, self.probe):
            if not os.access(p, os.X_OK):
                sys.exit(f"no {p}")


PLAN = [
    ("rails", ("load", "frame", "peak", "keys", "end")),
    ("rails-graph", ("load", "frame", "peak", "keys", "end")),
    ("rails-nopull", ("load", "frame", "peak")),
    ("rails-nopull-graph", ("load", "frame", "peak")),
    ("rails-deltas", ("load", "frame", "peak")),
    ("big", ("load", "frame", "peak", "keys", "limited", "end")),
    ("big-nograph", ("load", "frame", "peak", "limited", "end")),
    ("bigrefs-nograph", ("load", "frame", "peak", "keys")),
    ("big-bloom", ("limited",)),
]
MEASURES = {"load": measure_load, "frame": measure_frame, "peak": measure_peak,
            "keys": measure_keys, "limited": measure_limited, "end": measure_end}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cores")
    ap.add_argument("--work", default="/tmp/seltra-compare/data")
    ap.add_argument("--only")
    ap.add_argument("--measures")
    args = ap.parse_args()
    if args.cores:
        PREFIX[:] = ["taskset", "-c", args.cores]
    old, new = Build(args.old), Build(args.new)
    only = set(args.only.split(",")) if args.only else None
    measures = set(args.measures.split(",")) if args.measures else None
    print(f"old: {args.old}\nnew: {args.new}\nruns: {args.runs}"
          f"{', cores ' + args.cores if args.cores else ''}", flush=True)
    header()
    for name, wanted in PLAN:
        if only and name not in only:
            continue
        repo = prepare(args.work, name)
        for m in wanted:
            if measures and m not in measures:
                continue
            MEASURES[m](repo, name, old, new, args.runs)
    print("\nold/g, new/g: ratios to git's figure; new/o: NEW against OLD (below 1: faster, "
          "smaller)")


if __name__ == "__main__":
    main()
