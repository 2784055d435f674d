#!/usr/bin/env python3
"""Deterministic generator of a large, busy Git repository for benchmarks.

Usage:
    python3 bench/gen_repo.py [--commits N] [--seed S] [--no-commit-graph] OUT_DIR
    python3 bench/gen_repo.py [--commits N] [--seed S] --stream > history.fi

The first form creates OUT_DIR (which must not exist or be empty) as a
repository with a checked-out work tree: it pipes a `git fast-import` stream
into a fresh repository, repacks it with deltas, packs the references and
writes a commit-graph file (as `git gc` would). The second form only writes
the stream. The same arguments always give the same commit ids.

The history (default 120 000 commits, seed 1) looks like a project that
merges topic branches and keeps pull-request references:
  * a main line of direct commits and merges of topics, now and then an
    octopus merge of several topics;
  * topics of 1 to 6 commits, many of them based on old main commits, so
    that hundreds of topic lines are open across a typical row of the graph;
  * topics still in flight at the end as branches (refs/heads/feature/...),
    abandoned topics kept only as refs/pull/N/head, and pull-request refs on
    the tips of many merged topics;
  * about 1000 release tags on the main line, most of them annotated, a
    remote-tracking branch and its symbolic HEAD, and two annotated tags that
    end at no commit (one of a blob, one of a tree);
  * a tree of a few hundred C sources, headers, tests and Markdown documents;
    every commit changes one to four of them by a few lines, sometimes adding,
    deleting or renaming a file;
  * a few hundred authors with their own time zones (names with accents, CJK
    and trailing full stops included), equal commit times and a little clock
    skew.
"""

import argparse
import math
import os
import random
import subprocess
import sys

EPOCH = 1420070400  # 2015-01-01

FIRST = ["Ada", "Alan", "Grace", "Linus", "Junio", "Zoë", "José", "Björn", "Chloé", "Dmitri",
         "Emeka", "Fatima", "Hiro", "Ingrid", "Jalal", "Kasia", "Lars", "Mei", "Noor", "Olu",
         "Priya", "Quentin", "Rosa", "Sven", "Tomás", "Uma", "Viktor", "Wen", "Ximena", "Yusuf"]
LAST = ["Lovelace", "Turing", "Hopper", "Hamano", "Müller", "Ørsted", "García", "Nakamura",
        "Okafor", "Kowalski", "Svensson", "Dubois", "Ivanov", "Haddad", "Patel", "Zhang",
        "O'Brien", "van der Berg", "Jr.", "Smith"]
CJK = ["李雷", "韩梅梅", "山田太郎", "김민준"]
ZONES = ["+0000", "+0100", "+0200", "-0500", "-0800", "+0530", "+0900", "-0300", "+1000",
         "+0545", "-0700", "+1300"]
MODULES = ["core", "net", "io", "ui", "db", "auth", "cache", "config", "log", "parser",
           "render", "sched", "store", "sync", "util", "vm", "http", "json", "crypto", "fs"]
WORDS = ["buffer", "state", "entry", "node", "table", "cursor", "range", "token", "index",
         "frame", "queue", "event", "chunk", "handle", "record", "slot", "label", "value"]
VERBS = ["parse", "load", "store", "flush", "reset", "merge", "split", "check", "build",
         "free", "scan", "emit", "find", "apply", "copy", "sort", "walk", "read", "write"]
SUBJECTS = ["fix off-by-one in {w} handling", "teach {v}_{w} about empty input",
            "simplify {w} lookup", "avoid a copy when {v}ing the {w}",
            "document the {w} lifetime", "add a test for {v}_{w}", "rename {w} to {w2}",
            "handle errors from {v}_{w}", "speed up {v}ing of large {w}s",
            "drop the unused {w} field", "clean up {w} allocation",
            "make {v}_{w} thread-safe", "report {w} failures to the caller"]


class Files:
    """File contents as tuples of line strings, so versions share lines."""

    def __init__(self, rng):
        self.rng = rng

    def c_line(self, depth):
        r = self.rng
        v, w = r.choice(VERBS), r.choice(WORDS)
        kind = r.randrange(9)
        pad = "\t" * depth
        if kind == 0:
            return pad + "/* %s the %s before it is used */" % (v, w)
        if kind == 1:
            return pad + "if (!%s) return -1;" % w
        if kind == 2:
            return pad + "%s = %s_%s(%s, %d);" % (w, v, w, r.choice(WORDS), r.randrange(64))
        if kind == 3:
            return pad + "for (size_t i = 0; i < %s->len; i++)" % w
        if kind == 4:
            return pad + "\t%s->items[i] = %s;" % (w, r.choice(WORDS))
        if kind == 5:
            return ""
        if kind == 6:
            return pad + "ret = %s_%s(ctx, %s);" % (v, w, r.choice(WORDS))
        if kind == 7:
            return pad + "struct %s *%s = ctx->%s;" % (w, w[:3], r.choice(WORDS))
        return pad + "return %s;" % r.choice(["0", "ret", w, "-1"])

    def c_file(self, n):
        r = self.rng
        lines = ["/*", " * %s" % r.choice(SUBJECTS).format(v=r.choice(VERBS), w=r.choice(WORDS),
                                                           w2=r.choice(WORDS)), " */", "",
                 "#include \"%s.h\"" % r.choice(WORDS), ""]
        while len(lines) < n:
            lines.append("int %s_%s(struct ctx *ctx)" % (r.choice(VERBS), r.choice(WORDS)))
            lines.append("{")
            for _ in range(r.randrange(3, 14)):
                lines.append(self.c_line(1))
            lines.append("}")
            lines.append("")
        return tuple(lines)

    def md_line(self):
        r = self.rng
        words = [r.choice(WORDS + VERBS) for _ in range(r.randrange(4, 14))]
        kind = r.randrange(6)
        if kind == 0:
            return ""
        if kind == 1:
            return "- " + " ".join(words)
        return " ".join(words).capitalize() + "."

    def md_file(self, n):
        lines = ["# " + self.rng.choice(WORDS).capitalize(), ""]
        while len(lines) < n:
            if self.rng.randrange(12) == 0:
                lines += ["", "## " + self.rng.choice(VERBS).capitalize(), ""]
            lines.append(self.md_line())
        return tuple(lines)

    def new(self, path):
        n = self.rng.randrange(30, 220)
        return self.md_file(n) if path.endswith(".md") else self.c_file(n)

    def edit(self, path, lines):
        """A few hunks: lines replaced, inserted or removed. Returns the new
        content and the operations, to replay them onto another version."""
        ops = []
        for _ in range(self.rng.choice((1, 1, 1, 2, 2, 3))):
            pos = self.rng.randrange(len(lines) + 1)
            drop = self.rng.choice((0, 0, 1, 1, 2, 3))
            add = tuple(self.md_line() if path.endswith(".md") else self.c_line(1)
                        for _ in range(self.rng.choice((0, 1, 1, 2, 3, 5))))
            if drop == 0 and not add:
                add = (self.c_line(1),)
            ops.append((pos, drop, add))
            lines = apply_op(lines, (pos, drop, add))
        return lines, ops


def apply_op(lines, op):
    pos, drop, add = op
    pos = min(pos, len(lines))
    return lines[:pos] + add + lines[pos + drop:]


class Generator:
    def __init__(self, commits, seed, out, shape_only=False):
        self.shape_only = shape_only
        self.target = commits
        self.rng = random.Random(seed)
        self.files = Files(self.rng)
        self.out = out
        self.clock = EPOCH
        self.mark = 0
        self.count = 0
        self.people = self.make_people()
        # Main line: marks by index, current files, and each path's history
        # (main index, content or None) so old bases can be read.
        self.main_marks = []
        self.main_files = {}
        self.history = {}
        self.renamed = {}
        self.topics = []
        self.pull = 0
        self.pull_refs = []
        self.work_ref = "refs/heads/gen/work"

    def make_people(self):
        people = []
        for i in range(300):
            if i % 37 == 5:
                name = self.rng.choice(CJK)
            else:
                name = "%s %s" % (self.rng.choice(FIRST), self.rng.choice(LAST))
                if i % 23 == 0:
                    name += " Sr."
            email = "dev%d@example.org" % i
            people.append((name, email, self.rng.choice(ZONES)))
        return people

    # -- stream helpers --------------------------------------------------
    def write(self, text):
        self.out.write(text.encode("utf-8"))

    def data(self, payload):
        self.out.write(b"data %d\n" % len(payload))
        self.out.write(payload)
        self.out.write(b"\n")

    def tick(self):
        """The committer time of the next commit. Now and then two commits
        share a second; rarely one commit's clock is wrong by up to a day
        (the clock itself goes on)."""
        r = self.rng.random()
        if r >= 0.02:
            self.clock += self.rng.randrange(30, 900)
        if r < 0.001:
            return self.clock - self.rng.randrange(600, 86400)
        return self.clock

    def commit(self, ref, parents, message, changes):
        """Writes a commit; `changes` maps path -> lines, None (delete) or
        ("rename", old)."""
        self.mark += 1
        self.count += 1
        when = self.tick()
        name, email, zone = self.rng.choice(self.people)
        authored = when - (self.rng.randrange(86400 * 3) if self.rng.random() < 0.3 else 0)
        committer = self.people[self.mark % 7]
        self.write("commit %s\nmark :%d\nauthor %s <%s> %d %s\ncommitter %s <%s> %d %s\n" %
                   (ref, self.mark, name, email, authored, zone, committer[0], committer[1], when,
                    committer[2]))
        self.data(message.encode("utf-8"))
        for i, p in enumerate(parents):
            self.write("%s :%d\n" % ("from" if i == 0 else "merge", p))
        for path, content in changes.items():
            if self.shape_only:
                break
            if content is None:
                self.write("D %s\n" % path)
            elif isinstance(content, tuple) and content and content[0] == "rename":
                self.write("R %s %s\n" % (content[1], path))
            else:
                self.write("M 100644 inline %s\n" % path)
                self.data(("\n".join(content) + "\n").encode("utf-8"))
        self.write("\n")
        return self.mark

    # -- main line ---------------------------------------------------------
    def record_main(self, mark, changes):
        index = len(self.main_marks)
        self.main_marks.append(mark)
        for path, content in changes.items():
            if isinstance(content, tuple) and content and content[0] == "rename":
                old = content[1]
                content = self.main_files.pop(old)
                self.history.setdefault(old, []).append((index, None))
                self.renamed[old] = path
            if content is None:
                self.main_files.pop(path, None)
            else:
                self.main_files[path] = content
            self.history.setdefault(path, []).append((index, content))

    def at(self, path, index):
        """The main line's content of `path` at main commit `index`."""
        found = None
        for i, content in self.history.get(path, ()):
            if i > index:
                break
            found = content
        return found

    def root(self):
        changes = {}
        for m in MODULES:
            for k in range(self.rng.randrange(6, 16)):
                w = self.rng.choice(WORDS)
                changes["src/%s/%s_%d.c" % (m, w, k)] = None
                changes["src/%s/%s_%d.h" % (m, w, k)] = None
            for k in range(self.rng.randrange(1, 4)):
                changes["tests/%s/t%d_%s.c" % (m, k, self.rng.choice(WORDS))] = None
        for k in range(30):
            changes["docs/%s-%d.md" % (self.rng.choice(WORDS), k)] = None
        changes["README.md"] = None
        changes["Makefile"] = None
        for path in changes:
            changes[path] = self.files.new(path)
        mark = self.commit("refs/heads/main", [], "Initial import\n", changes)
        self.record_main(mark, changes)

    def pick_paths(self, files, module=None, count=None):
        paths = list(files) if module is None else [p for p in files if "/%s/" % module in p]
        if not paths:
            paths = list(files)
        count = count or self.rng.choice((1, 1, 1, 2, 2, 3, 4))
        return self.rng.sample(paths, min(count, len(paths)))

    def subject(self, area):
        r = self.rng
        return "%s: %s" % (area, r.choice(SUBJECTS).format(v=r.choice(VERBS), w=r.choice(WORDS),
                                                          w2=r.choice(WORDS)))

    def message(self, area):
        s = self.subject(area)
        if self.rng.random() < 0.6:
            body = " ".join(self.rng.choice(WORDS + VERBS) for _ in range(self.rng.randrange(8, 40)))
            s += "\n\n" + body.capitalize() + ".\n\nSigned-off-by: A Developer <dev@example.org>"
        return s + "\n"

    def direct(self):
        r = self.rng.random()
        changes = {}
        if r < 0.02:
            old = self.rng.choice([p for p in self.main_files if p.startswith("src/")])
            base, ext = os.path.splitext(old)
            new = "%s_%s%s" % (base, self.rng.choice(WORDS), ext)
            if new in self.main_files:
                return
            changes[new] = ("rename", old)
            area = old.split("/")[1]
        elif r < 0.03:
            m = self.rng.choice(MODULES)
            changes["src/%s/%s_%d.c" % (m, self.rng.choice(WORDS), self.count)] = None
            area = m
        elif r < 0.035 and len(self.main_files) > 300:
            path = self.rng.choice([p for p in self.main_files if p.startswith("tests/")] or
                                   list(self.main_files))
            changes[path] = None
            self.commit_main(self.message(path.split("/")[1] if "/" in path else "build"),
                             changes)
            return
        else:
            area = self.rng.choice(MODULES)
        for path, content in list(changes.items()):
            if content is None:
                changes[path] = self.files.new(path)
        for path in self.pick_paths(self.main_files, area):
            if path in changes or any(isinstance(c, tuple) and c and c[0] == "rename" and c[1] == path
                                      for c in changes.values()):
                continue
            changes[path], _ = self.files.edit(path, self.main_files[path])
        self.commit_main(self.message(area), changes)

    def commit_main(self, message, changes, parents=None):
        parents = parents or [self.main_marks[-1]]
        mark = self.commit("refs/heads/main", parents, message, changes)
        self.record_main(mark, changes)

    # -- topics ----------------------------------------------------------------
    def start_topic(self, step):
        r = self.rng.random()
        if r < 0.6:
            age = self.rng.randrange(0, 40)
        elif r < 0.77:
            age = self.rng.randrange(0, 3000)
        else:
            age = self.rng.randrange(0, 7000)
        base = max(0, len(self.main_marks) - 1 - age)
        life = self.rng.randrange(5, 400)
        commits = self.rng.choice((1, 1, 2, 2, 3, 3, 4, 5, 6))
        steps = sorted(self.rng.randrange(step, step + life) for _ in range(commits))
        fate = self.rng.random()
        merge_at = None if fate < 0.012 else step + life + self.rng.randrange(0, 60)
        topic = {
            "name": "%s-%s-%d" % (self.rng.choice(VERBS), self.rng.choice(WORDS), step),
            "module": self.rng.choice(MODULES),
            "base": base,
            "tip": self.main_marks[base],
            "files": {},  # path -> lines on the topic
            "ops": {},    # path -> edits, to replay at the merge
            "added": [],  # a list: its order feeds later random choices
            "steps": steps,
            "merge_at": merge_at,
            "pull": None,
        }
        self.pull += 1
        topic["pull"] = self.pull
        self.topics.append(topic)

    def topic_commit(self, topic):
        changes = {}
        if self.rng.random() < 0.1:
            path = "src/%s/%s_%s.c" % (topic["module"], topic["name"].replace("-", "_"), len(topic["added"]))
            changes[path] = self.files.new(path)
            topic["added"].append(path)
        for path in self.pick_paths(self.main_files, topic["module"]):
            current = topic["files"].get(path)
            if current is None:
                current = self.at(path, topic["base"])
                if current is None:
                    continue
            new, ops = self.files.edit(path, current)
            changes[path] = new
            topic["ops"].setdefault(path, []).extend(ops)
        if not changes:
            return
        topic["files"].update(changes)
        topic["tip"] = self.commit(self.work_ref, [topic["tip"]], self.message(topic["module"]), changes)

    def merge(self, topics):
        changes = {}
        for topic in topics:
            for path in topic["added"]:
                changes[path] = topic["files"][path]
            for path, ops in topic["ops"].items():
                target = path
                while target not in self.main_files and target in self.renamed:
                    target = self.renamed[target]
                if target not in self.main_files:
                    continue
                current = changes.get(target, self.main_files[target])
                if current == self.at(path, topic["base"]) and target == path and target not in changes:
                    changes[target] = topic["files"][path]
                else:
                    for op in ops:
                        current = apply_op(current, op)
                    changes[target] = current
        parents = [self.main_marks[-1]] + [t["tip"] for t in topics]
        if len(topics) == 1:
            t = topics[0]
            msg = "Merge pull request #%d from %s/%s\n\n%s" % (
                t["pull"], self.rng.choice(self.people)[1].split("@")[0], t["name"],
                self.subject(t["module"]) + "\n")
        else:
            msg = "Merge branches %s\n" % ", ".join("'%s'" % t["name"] for t in topics)
        self.commit_main(msg, changes, parents)
        for t in topics:
            if self.rng.random() < 0.02:
                self.pull_refs.append((t["pull"], t["tip"]))

    # -- the whole history -----------------------------------------------------
    def run(self):
        self.root()
        step = 0
        while self.count < self.target:
            step += 1
            # Busy and quiet seasons: the rate of new topics swings slowly.
            busy = 0.34 * (1 + 0.6 * math.sin(2 * math.pi * step / 8000))
            while self.rng.random() < busy:
                self.start_topic(step)
            due, still = [], []
            for t in self.topics:
                while t["steps"] and t["steps"][0] <= step:
                    t["steps"].pop(0)
                    self.topic_commit(t)
                if not t["steps"] and t["merge_at"] is not None and t["merge_at"] <= step:
                    due.append(t)
                elif t["steps"] or t["merge_at"] is not None:
                    still.append(t)
                else:
                    self.pull_refs.append((t["pull"], t["tip"]))  # abandoned
            self.topics = still
            while due:
                take = 1 if self.rng.random() < 0.97 or len(due) < 2 else min(len(due), 3)
                self.merge(due[:take])
                due = due[take:]
            if self.rng.random() < 0.6:
                self.direct()
            self.prune(step)
        self.finish()

    def prune(self, step):
        """Forgets main-line versions older than any base a topic can still
        take, keeping the version in force there."""
        if step % 2000:
            return
        horizon = len(self.main_marks) - 7100
        oldest = min([t["base"] for t in self.topics] + [horizon])
        for path, versions in self.history.items():
            keep = 0
            while keep + 1 < len(versions) and versions[keep + 1][0] <= oldest:
                keep += 1
            if keep:
                del versions[:keep]

    def finish(self):
        for t in self.topics:
            if t["tip"] != self.main_marks[t["base"]]:
                self.write("reset refs/heads/feature/%s\nfrom :%d\n\n" % (t["name"], t["tip"]))
        for number, tip in self.pull_refs:
            self.write("reset refs/pull/%d/head\nfrom :%d\n\n" % (number, tip))
        main = self.main_marks
        tags = 1000
        for k in range(tags):
            index = (k + 1) * (len(main) - 1) // tags
            name = "v%d.%d.%d" % (k // 100, (k // 10) % 10, k % 10)
            if self.rng.random() < 0.7:
                msg = ("Release %s\n" % name).encode("utf-8")
                self.write("tag %s\nfrom :%d\ntagger Release Bot <release@example.org> %d +0000\n" %
                           (name, main[index], EPOCH + index * 600))
                self.data(msg)
            else:
                self.write("reset refs/tags/%s\nfrom :%d\n\n" % (name, main[index]))
        self.write("reset refs/remotes/origin/main\nfrom :%d\n\n" % main[-6])
        self.write("done\n")


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def add_odd_tags(out, env):
    """Tags that end at no commit, as real projects have them: an annotated
    tag of a blob (a public key kept in the repository) and one of a tree.
    They add objects, never commits: the commit ids stay the same."""
    env = dict(env, GIT_COMMITTER_NAME="Release Bot", GIT_COMMITTER_EMAIL="release@example.org",
               GIT_COMMITTER_DATE="%d +0000" % EPOCH)
    git = ["git", "-C", out]
    blob = subprocess.run(git + ["hash-object", "-w", "--stdin"], input=b"a public key\n",
                          stdout=subprocess.PIPE, env=env, check=True).stdout.decode().strip()
    run(git + ["tag", "-a", "-m", "The release key", "release-key", blob], env=env)
    run(git + ["tag", "-a", "-m", "The tree of the last release", "release-tree", "main^{tree}"], env=env)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--commits", type=int, default=120000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--stream", action="store_true", help="write the fast-import stream to stdout")
    ap.add_argument("--no-commit-graph", action="store_true")
    ap.add_argument("--shape-only", action="store_true",
                    help="the same commits without file changes (a quick look at the graph)")
    ap.add_argument("out", nargs="?")
    args = ap.parse_args()

    if args.stream:
        out = sys.stdout.buffer
        try:
            Generator(args.commits, args.seed, out, args.shape_only).run()
            out.flush()
        except BrokenPipeError:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return
    if not args.out:
        ap.error("OUT_DIR is required without --stream")
    if os.path.exists(args.out) and os.listdir(args.out):
        ap.error("%s exists and is not empty" % args.out)

    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    run(["git", "init", "-q", "-b", "main", args.out], env=env)
    importer = subprocess.Popen(["git", "-C", args.out, "fast-import", "--quiet", "--done"],
                                stdin=subprocess.PIPE, env=env)
    Generator(args.commits, args.seed, importer.stdin, args.shape_only).run()
    importer.stdin.close()
    if importer.wait() != 0:
        sys.exit("git fast-import failed")
    git = ["git", "-C", args.out]
    run(git + ["update-ref", "-d", "refs/heads/gen/work"], env=env)
    run(git + ["symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"], env=env)
    add_odd_tags(args.out, env)
    run(git + ["repack", "-a", "-d", "-f", "-q", "--window=10", "--depth=50"], env=env)
    run(git + ["pack-refs", "--all"], env=env)
    if not args.no_commit_graph:
        run(git + ["commit-graph", "write", "--reachable"], env=env)
    run(git + ["checkout", "-q", "-f", "main"], env=env)


if __name__ == "__main__":
    main()
