// Staging, unstaging and discarding some lines of a file against a real git:
// the index and the work tree end as git itself leaves them with git's own
// patch (a whole hunk) or as the lines picked say (a part of one), whatever
// the repository's configuration; and a git that does something else is
// caught and undone.

#include "worktree/change.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/repo.hpp"
#include "seltra/worktree.hpp"

namespace {

namespace worktree = seltra::worktree;
using seltra::Hunk;
using testsupport::Repo;
using worktree::Apply;
using worktree::Side;

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// `text` with line `n` (counting from 1) replaced.
std::string with_line(std::string text, int n, const std::string& line) {
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
  const std::size_t end = text.find('\n', at);
  return text.replace(at, end - at, line);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

worktree::Entry entry_of(Repo& repo, Side side, const std::string& path) {
  auto text = worktree::raw_status(repo.dir(), {});
  EXPECT_TRUE(text);
  const worktree::Changes changes = worktree::parse(text ? *text : "");
  for (const auto& e : changes.of(side))
    if (e.path == path) return e;
  ADD_FAILURE() << "no entry " << path;
  return {};
}

std::vector<Hunk> shown(Repo& repo, Side side, const std::string& path) {
  auto diff = worktree::patch(repo.dir(), entry_of(repo, side, path), side);
  EXPECT_TRUE(diff) << diff.error().text;
  return diff ? diff->hunks : std::vector<Hunk>{};
}

// Lines `lines` of hunk `n` as the Diff pane would hand them over (all of
// its changed lines when `lines` is empty).
worktree::Picked pick(Repo& repo, Side side, const std::string& path, std::size_t n,
                      const std::vector<std::size_t>& lines) {
  const auto entry = entry_of(repo, side, path);
  const auto hunks = shown(repo, side, path);
  EXPECT_LT(n, hunks.size());
  if (n >= hunks.size()) return {};
  const bool untracked = entry.kind == seltra::ChangeKind::Untracked;
  auto raw = worktree::raw_hunk(repo.dir(), path, hunks[n], untracked);
  EXPECT_TRUE(raw) << raw.error().text;
  if (!raw) return {};
  worktree::Picked picked;
  picked.path = path;
  picked.head = raw->head;
  picked.untracked = untracked;
  std::vector<bool> on(raw->hunk.lines.size(), lines.empty());
  for (std::size_t i : lines) on.at(i) = true;
  picked.what = lines.empty()       ? "hunk"
                : lines.size() == 1 ? "1 line"
                                    : std::to_string(lines.size()) + " lines";
  picked.hunks.push_back(std::move(raw->hunk));
  picked.lines.push_back(std::move(on));
  return picked;
}

seltra::Repository open(Repo& repo) {
  auto r = seltra::Repository::discover(repo.dir());
  EXPECT_TRUE(r) << r.error().text;
  return std::move(r).value();
}

void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

struct IndexRow {
  const char* name;
  std::function<void(Repo&)> setup;                         // in both repositories
  std::vector<std::pair<std::string, std::string>> config;  // ours only
  Side side;
  std::string path;
  std::size_t hunk;
  std::vector<std::size_t> lines;  // empty: the whole hunk
  // For picked lines, the index content they must leave; a whole hunk must
  // leave what git's own one-hunk patch leaves.
  std::string index;
  std::string message;
};

TEST(ChangeIndex, EndsAsGitOrThePickedLinesSay) {
  const std::string thirty = numbered(1, 30);
  const std::string three_changes =
      with_line(with_line(with_line(thirty, 3, "LINE 3"), 15, "LINE 15"), 27, "LINE 27");
  auto file = [](std::string path, std::string base, std::string now) {
    return [=](Repo& r) {
      r.write(path, base);
      r.commit("base");
      r.write(path, now);
    };
  };
  auto staged = [](std::string path, std::string base, std::string now) {
    return [=](Repo& r) {
      r.write(path, base);
      r.commit("base");
      r.write(path, now);
      r.git({"add", "--", path});
    };
  };
  // 1..7 with 3 and 4 replaced by X and Y, and Z after 5: one hunk, lines
  // " 1 2 3 -3 -4 +X +Y 5 +Z 6 7" from 0.
  const std::string seven = "1\n2\n3\n4\n5\n6\n7\n";
  const std::string mixed = "1\n2\nX\nY\n5\nZ\n6\n7\n";
  const IndexRow rows[] = {
      {"the middle hunk of three",
       file("f.txt", thirty, three_changes),
       {},
       Side::Unstaged,
       "f.txt",
       1,
       {},
       "",
       "staged hunk"},
      {"the last hunk of a file without a final line end",
       file("end.txt", "a\nb\nc\nd\ne\nf\ng\nh\ni\nlast", "A\nb\nc\nd\ne\nf\ng\nh\ni\nLAST"),
       {},
       Side::Unstaged,
       "end.txt",
       1,
       {},
       "",
       "staged hunk"},
      {"one line of a CRLF file",
       file("crlf.txt", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n"),
       {},
       Side::Unstaged,
       "crlf.txt",
       0,
       {4},
       "a\r\nb\r\nc\r\nd\r\n",
       "staged 1 line"},
      {"one added line",
       file("m.txt", seven, mixed),
       {},
       Side::Unstaged,
       "m.txt",
       0,
       {5},
       "1\n2\n3\n4\nY\n5\n6\n7\n",
       "staged 1 line"},
      {"one removed line",
       file("m.txt", seven, mixed),
       {},
       Side::Unstaged,
       "m.txt",
       0,
       {2},
       "1\n2\n4\n5\n6\n7\n",
       "staged 1 line"},
      {"a range of mixed lines",
       file("m.txt", seven, mixed),
       {},
       Side::Unstaged,
       "m.txt",
       0,
       {3, 4, 5, 6, 7},
       "1\n2\n3\nX\nY\n5\nZ\n6\n7\n",
       "staged 5 lines"},
      {"one line of an untracked file",
       [](Repo& r) {
         r.write("base.txt", "base\n");
         r.commit("base");
         r.write("new.txt", "one\ntwo\nthree\n");
       },
       {},
       Side::Unstaged,
       "new.txt",
       0,
       {1},
       "two\n",
       "staged 1 line"},
      {"unstage a hunk",
       staged("f.txt", thirty, three_changes),
       {},
       Side::Staged,
       "f.txt",
       2,
       {},
       "",
       "unstaged hunk"},
      {"unstage one line",
       staged("m.txt", seven, mixed),
       {},
       Side::Staged,
       "m.txt",
       0,
       {4},
       "1\n2\nY\n5\nZ\n6\n7\n",
       "unstaged 1 line"},
      {"a deleted file, whole",
       [](Repo& r) {
         r.write("gone.txt", "x\ny\n");
         r.commit("base");
         r.remove("gone.txt");
       },
       {},
       Side::Unstaged,
       "gone.txt",
       0,
       {},
       "",
       "staged hunk"},
      {"one line of a staged deletion back",
       [](Repo& r) {
         r.write("gone.txt", "x\ny\n");
         r.commit("base");
         r.git({"rm", "-q", "gone.txt"});
       },
       {},
       Side::Staged,
       "gone.txt",
       0,
       {1},
       "y\n",
       "unstaged 1 line"},
      {"apply.whitespace=fix and trailing spaces",
       file("ws.txt", "a\nb\nc\n", "a  \nb\t\nc\n"),
       {{"apply.whitespace", "fix"}},
       Side::Unstaged,
       "ws.txt",
       0,
       {0, 2},
       "a  \nb\nc\n",
       "staged 2 lines"},
      {"apply.whitespace=error and trailing spaces",
       file("ws.txt", "a\nb\nc\n", "a  \nb\t\nc\n"),
       {{"apply.whitespace", "error"}},
       Side::Unstaged,
       "ws.txt",
       0,
       {},
       "",
       "staged hunk"},
      {"core.autocrlf=true",
       [](Repo& r) {
         r.git({"config", "core.autocrlf", "true"});
         r.write("lf.txt", "a\nb\nc\nd\n");
         r.commit("base");
         r.write("lf.txt", "a\r\nB\r\nc\r\nd\r\ne\r\n");
       },
       {},
       Side::Unstaged,
       "lf.txt",
       0,
       {1, 2},
       "a\nB\nc\nd\n",
       "staged 2 lines"},
      {"a name that is not UTF-8",
       file("caf\xe9 \"x\".txt", thirty, with_line(with_line(thirty, 2, "two"), 20, "twenty")),
       {},
       Side::Unstaged,
       "caf\xe9 \"x\".txt",
       1,
       {3, 4},
       with_line(thirty, 20, "twenty"),
       "staged 2 lines"},
  };
  for (const IndexRow& row : rows) {
    SCOPED_TRACE(row.name);
    Repo ours, theirs;
    row.setup(ours);
    row.setup(theirs);
    for (const auto& [key, value] : row.config) ours.git({"config", key, value});
    const std::string work = read_file(ours.dir() / row.path);
    const auto repo = open(ours);
    auto steps = worktree::change_index(repo, pick(ours, row.side, row.path, row.hunk, row.lines),
                                        row.side == Side::Unstaged ? Apply::Stage : Apply::Unstage);
    const auto outcome = worktree::run_steps(ours.dir(), *steps);
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.message, row.message);
    if (row.lines.empty()) {
      // git's own patch of that hunk, applied by git.
      const auto hunks = shown(theirs, row.side, row.path);
      ASSERT_LT(row.hunk, hunks.size());
      std::vector<std::string> args = {"apply", "--cached"};
      if (row.side == Side::Staged) args.push_back("--reverse");
      args.push_back("-");
      const auto applied = testsupport::run(
          [&] {
            std::vector<std::string> argv = {"git", "-C", theirs.dir().string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          {}, *hunks[row.hunk].patch);
      ASSERT_EQ(applied.status, 0) << applied.err;
      EXPECT_EQ(ours.git({"ls-files", "-s", "--", row.path}),
                theirs.git({"ls-files", "-s", "--", row.path}));
    } else {
      EXPECT_EQ(ours.git({"show", ":" + row.path}), row.index);
    }
    EXPECT_EQ(read_file(ours.dir() / row.path), work);  // the work tree is untouched
    expect_sound(ours);
  }
}

// Taking every staged line of a file that only the index has out again
// leaves it untracked, as it was before its first line was staged.
TEST(ChangeIndex, AFileWithNothingLeftStagedIsUntrackedAgain) {
  Repo repo;
  repo.write("base.txt", "base\n");
  repo.commit("base");
  repo.write("new.txt", "one\ntwo\n");
  const auto r = open(repo);
  auto in = worktree::change_index(r, pick(repo, Side::Unstaged, "new.txt", 0, {1}), Apply::Stage);
  EXPECT_EQ(worktree::run_steps(repo.dir(), *in).message, "staged 1 line");
  EXPECT_EQ(repo.git({"show", ":new.txt"}), "two\n");
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "AM new.txt\n");
  auto out = worktree::change_index(r, pick(repo, Side::Staged, "new.txt", 0, {}), Apply::Unstage);
  EXPECT_EQ(worktree::run_steps(repo.dir(), *out).message, "unstaged hunk");
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "?? new.txt\n");
  expect_sound(repo);
}

TEST(ChangeIndex, AnIndexThatMovedSinceItWasShownIsNotTouched) {
  Repo repo;
  repo.write("f.txt", numbered(1, 10));
  repo.commit("base");
  repo.write("f.txt", with_line(numbered(1, 10), 5, "five"));
  const auto picked = pick(repo, Side::Unstaged, "f.txt", 0, {});
  // Another program stages a change of the same lines meanwhile.
  repo.write("f.txt", with_line(numbered(1, 10), 4, "four"));
  repo.git({"add", "f.txt"});
  repo.write("f.txt", with_line(numbered(1, 10), 5, "five"));
  const std::string index = repo.git({"ls-files", "-s"});
  const auto r = open(repo);
  testsupport::GitSpy spy;
  auto steps = worktree::change_index(r, picked, Apply::Stage);
  const auto outcome = worktree::run_steps(repo.dir(), *steps);
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(outcome.message,
            "not staged: the index did not match what was shown \u2014 nothing changed");
  EXPECT_TRUE(spy.runs().empty());  // refused before git ran
  EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
}

// A git that stages something else than the patch it is given: the entry
// the index had goes back, and the status line says so.
TEST(ChangeIndex, AGitThatStagesSomethingElseIsUndone) {
  const std::string real = testsupport::find_on_path("git");
  const std::string wrapper = "case \" $* \" in *\" apply \"*) sed 's/^+FIVE$/+other/' | '" + real +
                              "' \"$@\";; *) exec '" + real + "' \"$@\";; esac";
  for (const bool untracked : {false, true}) {
    SCOPED_TRACE(untracked ? "untracked" : "tracked");
    Repo repo;
    repo.write("base.txt", "base\n");
    if (!untracked) repo.write("f.txt", numbered(1, 10));
    repo.commit("base");
    repo.write("f.txt", with_line(numbered(1, 10), 5, "FIVE"));
    const auto picked = pick(repo, Side::Unstaged, "f.txt", 0, {});
    const std::string index = repo.git({"ls-files", "-s"});
    const std::string status = repo.git({"status", "--porcelain=v1"});
    const auto r = open(repo);
    testsupport::GitSpy spy(wrapper);
    auto steps = worktree::change_index(r, picked, Apply::Stage);
    const auto outcome = worktree::run_steps(repo.dir(), *steps);
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(outcome.message,
              "not staged: the index did not match what was shown \u2014 nothing changed");
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), status);
    expect_sound(repo);
  }
}

struct DiscardRow {
  const char* name;
  std::function<void(Repo&)> setup;
  std::function<std::unique_ptr<worktree::Steps>(Repo&, const seltra::Repository&)> discard;
  std::string path;
  std::optional<std::string> left;  // the work tree's file after it; nothing: gone
  std::string message;
};

TEST(Discard, KeepsTheBytesChangesOnlyTheWorkTreeAndUBringsThemBack) {
  const std::string ten = numbered(1, 10), twenty = numbered(1, 20);
  const std::string two_changes = with_line(with_line(twenty, 2, "TWO"), 18, "EIGHTEEN");
  auto file = [](std::string path, std::string base, std::string now, bool stage_some) {
    return [=](Repo& r) {
      r.write(path, base);
      r.commit("base");
      if (stage_some) {
        r.write(path, with_line(base, 1, "staged"));
        r.git({"add", "--", path});
      }
      r.write(path, now);
    };
  };
  auto lines = [](Side side, std::string path, std::size_t hunk, std::vector<std::size_t> on) {
    return [=](Repo& r, const seltra::Repository& repo) {
      return worktree::discard_lines(repo, r.dir(), pick(r, side, path, hunk, on));
    };
  };
  const DiscardRow rows[] = {
      {"a hunk", file("f.txt", twenty, two_changes, false), lines(Side::Unstaged, "f.txt", 1, {}),
       "f.txt", with_line(twenty, 2, "TWO"), "discarded hunk of f.txt \u2014 U brings it back"},
      {"a line", file("f.txt", ten, with_line(ten, 5, "five") + "eleven\n", false),
       lines(Side::Unstaged, "f.txt", 0, {10}), "f.txt", with_line(ten, 5, "five"),
       "discarded 1 line of f.txt \u2014 U brings it back"},
      {"a line of a file git converts (core.autocrlf=true)",
       [](Repo& r) {
         r.git({"config", "core.autocrlf", "true"});
         r.write("lf.txt", "a\nb\nc\n");
         r.commit("base");
         r.write("lf.txt", "a\r\nB\r\nc\r\nd\r\n");
       },
       lines(Side::Unstaged, "lf.txt", 0, {4}), "lf.txt", "a\r\nB\r\nc\r\n",
       "discarded 1 line of lf.txt \u2014 U brings it back"},
      {"every unstaged change of a file, the staged part staying",
       file("f.txt", ten, with_line(ten, 7, "seven"), true),
       [](Repo& r, const seltra::Repository&) { return worktree::discard_file(r.dir(), "f.txt"); },
       "f.txt", with_line(ten, 1, "staged"),
       "discarded all unstaged changes of f.txt \u2014 U brings it back"},
      {"an untracked file",
       [](Repo& r) {
         r.write("base.txt", "base\n");
         r.commit("base");
         r.write("new \xff.txt", "mine\n");
       },
       [](Repo& r, const seltra::Repository&) {
         return worktree::delete_untracked(r.dir(), "new \xff.txt");
       },
       "new \xff.txt", std::nullopt, "deleted untracked new \uFFFD.txt \u2014 U brings it back"},
  };
  for (const DiscardRow& row : rows) {
    SCOPED_TRACE(row.name);
    Repo repo;
    row.setup(repo);
    const std::string before = read_file(repo.dir() / row.path);
    const std::string index = repo.git({"ls-files", "-s"});
    const auto r = open(repo);
    auto steps = row.discard(repo, r);
    const auto outcome = worktree::run_steps(repo.dir(), *steps);
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.message, row.message);
    if (row.left)
      EXPECT_EQ(read_file(repo.dir() / row.path), *row.left);
    else
      EXPECT_FALSE(std::filesystem::exists(repo.dir() / row.path));
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);  // never the index
    ASSERT_TRUE(outcome.kept);
    const worktree::Kept& kept = *outcome.kept;
    // The bytes are in the object database, as git add would store them.
    const auto stored = testsupport::run(
        {"git", "-C", repo.dir().string(), "hash-object", "--stdin", "--path", row.path}, {},
        before);
    EXPECT_EQ(stored.out, kept.blob.hex() + "\n");
    EXPECT_EQ(repo.try_git({"cat-file", "-e", kept.blob.hex()}).status, 0);
    EXPECT_FALSE(worktree::changed_since(repo.dir(), kept));
    ASSERT_TRUE(worktree::put_back(repo.dir(), kept));
    EXPECT_EQ(read_file(repo.dir() / row.path), before);
    EXPECT_TRUE(worktree::changed_since(repo.dir(), kept));
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    expect_sound(repo);
  }
}

TEST(Discard, AGitThatDiscardsSomethingElseIsUndone) {
  const std::string real = testsupport::find_on_path("git");
  const std::string wrapper =
      "case \" $* \" in *\" apply \"*) sed 's/^-five$/-five\\n+extra/' | '" + real +
      "' \"$@\";; *) exec '" + real + "' \"$@\";; esac";
  Repo repo;
  repo.write("f.txt", numbered(1, 10));
  repo.commit("base");
  const std::string mine = with_line(with_line(numbered(1, 10), 5, "five"), 6, "six");
  repo.write("f.txt", mine);
  const auto picked = pick(repo, Side::Unstaged, "f.txt", 0, {5});
  const auto r = open(repo);
  testsupport::GitSpy spy(wrapper);
  auto steps = worktree::discard_lines(r, repo.dir(), picked);
  const auto outcome = worktree::run_steps(repo.dir(), *steps);
  EXPECT_FALSE(outcome.changed);
  EXPECT_EQ(outcome.message,
            "not discarded: the file did not match what was shown \u2014 nothing changed");
  EXPECT_EQ(read_file(repo.dir() / "f.txt"), mine);
}

}  // namespace
