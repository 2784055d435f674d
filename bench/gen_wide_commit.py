#!/usr/bin/env python3
"""A repository whose History has a commit of FILES changed files, for the
keys that land on it (bench/keys_on_wide_commit.py).

Usage: python3 bench/gen_wide_commit.py [--files N] [--mode modify|add] OUT_DIR

OUT_DIR (which must not exist or be empty) becomes a repository with a
checked-out work tree, written with `git fast-import` and packed with
deltas, with these commits, newest first:

  3. "small two": one file changed
  2. "wide": FILES files (default 40 000, in 400 folders) changed, each by
     one line of the three it has, or added when --mode add
  1. "small one": one file changed
  0. "base": the FILES files (for --mode modify), a README

seltra selects "small two" at start; Down then lands on "wide", Up leaves
it. The same arguments always give the same commit ids.
"""

import argparse
import io
import os
import subprocess
import sys

EPOCH = 1700000000


def blob(out, mark, data):
    out.write(b"blob\nmark :%d\ndata %d\n" % (mark, len(data)))
    out.write(data + b"\n")


def commit(out, mark, parent, when, message, changes):
    out.write(b"commit refs/heads/main\nmark :%d\n" % mark)
    who = b"Bench <bench@example.com> %d +0000\n" % when
    out.write(b"author " + who + b"committer " + who)
    out.write(b"data %d\n%s\n" % (len(message), message))
    if parent:
        out.write(b"from :%d\n" % parent)
    for path, ref in changes:
        out.write(b"M 100644 :%d %s\n" % (ref, path))
    out.write(b"\n")


def path_of(i):
    return b"dir%03d/file%05d.txt" % (i // 100, i)


def stream(files, mode):
    out = io.BytesIO()
    mark = 1

    def add(data):
        nonlocal mark
        blob(out, mark, data)
        mark += 1
        return mark - 1

    readme = add(b"a repository with one wide commit\n")
    base = [("README".encode(), readme)]
    if mode == "modify":
        for i in range(files):
            base.append((path_of(i), add(b"line one of %d\nline two\nline three\n" % i)))
    commit(out, 900001, None, EPOCH, b"base", base)
    commit(out, 900002, 900001, EPOCH + 60, b"small one",
           [(b"README", add(b"a repository with one wide commit, once\n"))])
    wide = []
    for i in range(files):
        wide.append((path_of(i), add(b"line one of %d\nline 2, changed\nline three\n" % i)))
    commit(out, 900003, 900002, EPOCH + 120, b"wide", wide)
    commit(out, 900004, 900003, EPOCH + 180, b"small two",
           [(b"README", add(b"a repository with one wide commit, twice\n"))])
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=40000)
    parser.add_argument("--mode", choices=["modify", "add"], default="modify")
    parser.add_argument("out")
    args = parser.parse_args()
    if os.path.exists(args.out) and os.listdir(args.out):
        sys.exit(f"{args.out} is not empty")
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    subprocess.run(["git", "init", "-q", "-b", "main", args.out], check=True, env=env)
    subprocess.run(["git", "-C", args.out, "fast-import", "--quiet"], check=True, env=env,
                   input=stream(args.files, args.mode))
    subprocess.run(["git", "-C", args.out, "repack", "-a", "-d", "-q"], check=True, env=env)
    subprocess.run(["git", "-C", args.out, "checkout", "-q", "-f", "main"], check=True, env=env)


if __name__ == "__main__":
    main()
