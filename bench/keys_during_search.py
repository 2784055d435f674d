#!/usr/bin/env python3
"""Search keys: the first ones while the History's texts are still being
read, and a long text typed key by key.

Usage: python3 bench/keys_during_search.py REPO SELTRA [SELTRA...]
  REPO    a repository with a commit-graph (rows are listed from it before
          their texts are read: bench/gen_repo.py's, or a copy of the real
          history after `git commit-graph write --reachable`); only read
  SELTRA  the binaries to compare, run in turn round after round

seltra runs in a pseudo-terminal of 100x30 in REPO. Each round, for each
binary:

  1. first keys: as soon as the first frame is out, "/" and then three
     characters that match no commit, each timed from its write until the
     prompt's cursor is written again; the History's texts are still being
     read then;
  2. a long text: once the History is loaded, "/" and 10 000 characters
     that match nothing, written one by one as fast as the terminal takes
     them; once the screen has been quiet for 1 s, Esc, timed until the key
     line is back on the bottom line ("tab panes"); and the time from the
     first character to the last frame of the typing.

Prints p50 / p99 / max per binary and kind of key.
"""

import os
import random
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keys_during_reload import Seltra as Running  # noqa: E402

CURSOR = "\u258c".encode()


class Seltra(Running):
    def key(self, data, marker):
        """Writes `data`; the time in ms until `marker` is written."""
        start = time.monotonic()
        os.write(self.fd, data)
        self.read_until(marker, 30.0)
        return (time.monotonic() - start) * 1000


def first_keys(binary, repo):
    s = Seltra(binary, repo)
    s.read_until(b"History")
    # The prompt's cursor moves one column with each character, so every
    # key's frame writes it.
    slash = s.key(b"/", CURSOR)
    chars = [s.key(c, CURSOR) for c in (b"z", b"q", b"x")]
    s.stop()
    return slash, chars


def long_text(binary, repo, rng):
    s = Seltra(binary, repo)
    s.read_until(b"History")
    s.drain(4.0)
    os.write(s.fd, b"/")
    s.read_until(CURSOR)
    text = bytes(rng.choice(b"bcdfhjklmnpqrstvwxyz") for _ in range(10000))
    start = time.monotonic()
    for i in range(len(text)):
        os.write(s.fd, text[i:i + 1])
    # The typing is shown when the screen has been quiet for 1 s.
    last = start
    while select.select([s.fd], [], [], 1.0)[0]:
        os.read(s.fd, 1 << 20)
        last = time.monotonic()
    typed = (last - start) * 1000
    esc = s.key(b"\x1b", b"tab panes")
    s.stop()
    return typed, esc


def show(name, ms):
    ms = sorted(ms)
    print(f"  {name}: {len(ms)} keys, p50 {statistics.median(ms):.1f} ms, "
          f"p99 {ms[int(0.99 * (len(ms) - 1))]:.1f} ms, max {ms[-1]:.1f} ms")


def main():
    repo = sys.argv[1]
    binaries = [os.path.abspath(b) for b in sys.argv[2:]]
    rounds = int(os.environ.get("ROUNDS", "15"))
    rng = random.Random(7)
    slash = {b: [] for b in binaries}
    chars = {b: [] for b in binaries}
    first_char = {b: [] for b in binaries}
    typed = {b: [] for b in binaries}
    esc = {b: [] for b in binaries}
    for _ in range(rounds):
        for b in binaries:
            sl, ch = first_keys(b, repo)
            slash[b].append(sl)
            first_char[b].append(ch[0])
            chars[b] += ch
    for _ in range(max(1, rounds // 5)):
        for b in binaries:
            t, e = long_text(b, repo, rng)
            typed[b].append(t)
            esc[b].append(e)
    for b in binaries:
        print(b)
        show("/ while texts are read", slash[b])
        show("first character after /", first_char[b])
        show("first three characters", chars[b])
        show("10 000 characters typed, to the last one shown", typed[b])
        show("Esc 1 s after them", esc[b])


if __name__ == "__main__":
    main()
