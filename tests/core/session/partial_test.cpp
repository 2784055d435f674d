// Parts of a file staged, unstaged and discarded through the Session with
// git beside it (the front end's path), against a real git: the index and
// the work tree end as git itself leaves them with git's own patch (a whole
// hunk) or as the lines picked say, whatever the repository's
// configuration; a git that does something else is caught and undone; and
// what can't be done exactly as shown is refused with a word.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "lines_of_text.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"
#include "seltra/worktree.hpp"

namespace {

namespace worktree = seltra::worktree;
using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using seltra::Side;
using testsupport::numbered;
using testsupport::Repo;
using testsupport::with_line;

// Binary mode keeps "\r\n" as it is on disk, which the CRLF and core.autocrlf rows depend on. A
// file that can't be opened reads as an empty string, so a deleted file compares equal to itself
// before and after an action; whether a file exists has to be checked separately.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Asks git fsck whether the object database still holds together after the action, and puts both
// of its output streams in the failure text.
void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// A Session with git in the background, on working-tree row `side`, with
// `path`'s diff read.
Session on_file(Repo& repo, Side side, const std::string& path) {
  auto opened = Session::new_(repo.dir());
  if (!opened) ADD_FAILURE() << opened.error().text;
  Session s = std::move(opened).value();
  // The first settle has to come before the search, because the index given to open_file is a
  // position in the list that the status read fills in. The second one waits for the diff of the
  // file just opened. A path that isn't listed opens nothing here.
  s.select(Selection::working(side));
  s.settle();
  const auto& list = s.changes.of(side);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].path == path) s.open_file(FileRef::working(side, i));
  s.settle();
  return s;
}

// The Pick of hunk `hunk` of `path`'s block, its lines [first, last] or
// all of them.
Session::Pick pick(const Session& s, const std::string& path, std::size_t hunk,
                   std::optional<std::size_t> first = std::nullopt,
                   std::optional<std::size_t> last = std::nullopt) {
  // The block is found through its file's index and the path in the changes list, not by its
  // label, which is merely copied into the Pick. The hunk number is not checked against the
  // block's hunks, so a refusal test can ask for hunk 0 of a file that shows none.
  for (std::size_t b = 0; b < s.diffs.size(); ++b) {
    const auto& d = s.diffs[b];
    const auto& list = s.changes.of(d.file.side);
    if (d.file.index < list.size() && list[d.file.index].path == path)
      return {b, d.label, hunk, hunk, first, last ? last : first};
  }
  // A helper that returns a value can't use ASSERT, so the failure is recorded and an empty Pick
  // lets the caller go on.
  ADD_FAILURE() << "no block for " << path;
  return {};
}

// One way of staging or unstaging part of a file. The hunk and its lines count from 0, and lines
// count within the hunk, context included.
struct IndexRow {
  const char* name;
  std::function<void(Repo&)> setup;                         // in both repositories
  std::vector<std::pair<std::string, std::string>> config;  // ours only
  Side side;
  std::string path;
  std::size_t hunk;
  std::optional<std::size_t> first, last;  // none: the whole hunk
  // For picked lines, the index content they must leave; a whole hunk must
  // leave what git's own one-hunk patch leaves.
  std::string index;
  std::string message;
};

// Builds the same repository twice. The Session acts on `ours`; for a whole hunk, git applies its
// own one-hunk patch to `theirs` and the two index entries must agree. For picked lines no plain
// git command gives the answer, so the row spells out the content.
TEST(SessionParts, TheIndexEndsAsGitOrThePickedLinesSay) {
  const std::string thirty = numbered(1, 30);
  const std::string three_changes =
      with_line(with_line(with_line(thirty, 3, "LINE 3"), 15, "LINE 15"), 27, "LINE 27");
  // Makes a setup that leaves the change in the work tree, unstaged. The inner lambda copies the
  // strings because it runs long after these parameters are gone.
  auto file = [](std::string path, std::string base, std::string now) {
    return [=](Repo& r) {
      r.write(path, base);
      r.commit("base");
      r.write(path, now);
    };
  };
  // The same with the change added to the index, so that it shows on the Staged side.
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
  const auto all = std::nullopt;
  const IndexRow rows[] = {
      {"the middle hunk of three",
       file("f.txt", thirty, three_changes),
       {},
       Side::Unstaged,
       "f.txt",
       1,
       all,
       all,
       "",
       "staged hunk"},
      {"the last hunk of a file without a final line end",
       file("end.txt", "a\nb\nc\nd\ne\nf\ng\nh\ni\nlast", "A\nb\nc\nd\ne\nf\ng\nh\ni\nLAST"),
       {},
       Side::Unstaged,
       "end.txt",
       1,
       all,
       all,
       "",
       "staged hunk"},
      {"one line of a CRLF file",
       file("crlf.txt", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n"),
       {},
       Side::Unstaged,
       "crlf.txt",
       0,
       4,
       4,
       "a\r\nb\r\nc\r\nd\r\n",
       "staged 1 line"},
      {"one added line",
       file("m.txt", seven, mixed),
       {},
       Side::Unstaged,
       "m.txt",
       0,
       5,
       5,
       "1\n2\n3\n4\nY\n5\n6\n7\n",
       "staged 1 line"},
      {"one removed line",
       file("m.txt", seven, mixed),
       {},
       Side::Unstaged,
       "m.txt",
       0,
       2,
       2,
       "1\n2\n4\n5\n6\n7\n",
       "staged 1 line"},
      {"a range of mixed lines",
       file("m.txt", seven, mixed),
       {},
       Side::Unstaged,
       "m.txt",
       0,
       3,
       7,
       "1\n2\n3\nX\nY\n5\nZ\n6\n7\n",
       "staged 4 lines"},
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
       1,
       1,
       "two\n",
       "staged 1 line"},
      {"unstage a hunk",
       staged("f.txt", thirty, three_changes),
       {},
       Side::Staged,
       "f.txt",
       2,
       all,
       all,
       "",
       "unstaged hunk"},
      {"unstage one line",
       staged("m.txt", seven, mixed),
       {},
       Side::Staged,
       "m.txt",
       0,
       4,
       4,
       "1\n2\nY\n5\nZ\n6\n7\n",
       "unstaged 1 line"},
      {"a deleted file, whole",
       [](Repo& r) {
         // Here the work file is gone before the action, and staging the hunk must take the entry
         // out of the index as well.
         r.write("gone.txt", "x\ny\n");
         r.commit("base");
         r.remove("gone.txt");
       },
       {},
       Side::Unstaged,
       "gone.txt",
       0,
       all,
       all,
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
       1,
       1,
       "y\n",
       "unstaged 1 line"},
      // " -a -b +a␠␠ +b\t c": the first line and its replacement, and -b.
      {"apply.whitespace=fix and trailing spaces",
       file("ws.txt", "a\nb\nc\n", "a  \nb\t\nc\n"),
       {{"apply.whitespace", "fix"}},
       Side::Unstaged,
       "ws.txt",
       0,
       0,
       2,
       "a  \nc\n",
       "staged 3 lines"},
      {"apply.whitespace=error and trailing spaces",
       file("ws.txt", "a\nb\nc\n", "a  \nb\t\nc\n"),
       {{"apply.whitespace", "error"}},
       Side::Unstaged,
       "ws.txt",
       0,
       all,
       all,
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
       1,
       2,
       "a\nB\nc\nd\n",
       "staged 2 lines"},
      {"a name that is not UTF-8",
       file("caf\xe9 \"x\".txt", thirty, with_line(with_line(thirty, 2, "two"), 20, "twenty")),
       {},
       Side::Unstaged,
       "caf\xe9 \"x\".txt",
       1,
       3,
       4,
       with_line(thirty, 20, "twenty"),
       "staged 2 lines"},
  };
  for (const IndexRow& row : rows) {
    SCOPED_TRACE(row.name);
    Repo ours, theirs;
    row.setup(ours);
    row.setup(theirs);
    // Set after the setup and in `ours` alone. A plain git apply would strip the trailing spaces
    // under "fix" and reject the patch under "error"; `theirs` shows the result without that
    // setting.
    for (const auto& [key, value] : row.config) ours.git({"config", key, value});
    const std::string work = read_file(ours.dir() / row.path);
    Session s = on_file(ours, row.side, row.path);
    s.stage_lines(pick(s, row.path, row.hunk, row.first, row.last));
    // The call has merely started the work, so the message and the index can't be judged until
    // settle returns.
    EXPECT_TRUE(s.busy());
    s.settle();
    EXPECT_EQ(s.message, row.message);
    if (!row.first) {
      // git's own patch of that hunk, applied by git.
      const auto entries = worktree::parse(theirs.git({"status", "--porcelain=v1", "-z"}));
      // Stays null when git doesn't list the path on that side; the assertion below then ends the
      // whole test before the pointer is used.
      const worktree::Entry* entry = nullptr;
      for (const auto& e : entries.of(row.side))
        if (e.path == row.path) entry = &e;
      ASSERT_TRUE(entry);
      const auto diff = worktree::patch(theirs.dir(), *entry, row.side);
      // Checked before the hunk is indexed, as a diff with fewer hunks than the row expects would
      // be read out of range.
      ASSERT_TRUE(diff && row.hunk < diff->hunks.size());
      // With --cached git apply changes the index and leaves the work tree alone. A staged hunk
      // describes the way from HEAD to the index, so --reverse takes it out again; "-" makes git
      // read the patch from standard input.
      std::vector<std::string> argv = {"git", "-C", theirs.dir().string(), "apply", "--cached"};
      if (row.side == Side::Staged) argv.push_back("--reverse");
      argv.push_back("-");
      const auto applied = testsupport::run(argv, {}, *diff->hunks[row.hunk].patch);
      ASSERT_EQ(applied.status, 0) << applied.err;
      // ls-files -s prints the mode, blob id and stage, so equal output means equal content and
      // equal mode. For the deleted file both sides are empty.
      EXPECT_EQ(ours.git({"ls-files", "-s", "--", row.path}),
                theirs.git({"ls-files", "-s", "--", row.path}));
    } else {
      // ":path" names the blob in the index, printed as stored, so line ends show up exactly.
      EXPECT_EQ(ours.git({"show", ":" + row.path}), row.index);
    }
    EXPECT_EQ(read_file(ours.dir() / row.path), work);  // the work tree is untouched
    // The view is read again: the status and the diffs show the new index.
    EXPECT_EQ(s.raw_status, ours.git({"status", "--porcelain=v1", "-z"}));
    expect_sound(ours);
  }
}

// One discard: what is asked first, what the work tree holds afterwards and what the status line
// says.
struct DiscardRow {
  const char* name;
  std::function<void(Repo&)> setup;
  std::string path;
  std::optional<std::size_t> hunk;  // none: the whole file from the Files pane
  std::optional<std::size_t> first, last;
  std::string question;
  std::optional<std::string> left;  // the work tree's file after it; nothing: gone
  std::string message;
};

// Follows a discard there and back: question, discard, a look at the file, the index and the
// object database, then U and the same bytes as before.
TEST(SessionParts, DiscardKeepsTheBytesChangesOnlyTheWorkTreeAndUBringsThemBack) {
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
  const auto all = std::nullopt;
  const DiscardRow rows[] = {
      {"a hunk", file("f.txt", twenty, two_changes, false), "f.txt", 1, all, all,
       "discard this hunk of f.txt? y/N", with_line(twenty, 2, "TWO"),
       "discarded hunk of f.txt \u2014 U brings it back"},
      {"a line", file("f.txt", ten, with_line(ten, 5, "five") + "eleven\n", false), "f.txt", 0, 10,
       10, "discard this line of f.txt? y/N", with_line(ten, 5, "five"),
       "discarded 1 line of f.txt \u2014 U brings it back"},
      {"lines of a file git converts (core.autocrlf=true)",
       [](Repo& r) {
         r.git({"config", "core.autocrlf", "true"});
         r.write("lf.txt", "a\nb\nc\n");
         r.commit("base");
         r.write("lf.txt", "a\r\nB\r\nc\r\nd\r\n");
       },
       "lf.txt", 0, 1, 2, "discard these 2 lines of lf.txt? y/N", "a\r\nb\r\nc\r\nd\r\n",
       "discarded 2 lines of lf.txt \u2014 U brings it back"},
      {"every unstaged change of a file, the staged part staying",
       file("f.txt", ten, with_line(ten, 7, "seven"), true), "f.txt", all, all, all,
       "discard all unstaged changes of f.txt? y/N", with_line(ten, 1, "staged"),
       "discarded all unstaged changes of f.txt \u2014 U brings it back"},
      {"an untracked file",
       [](Repo& r) {
         r.write("base.txt", "base\n");
         r.commit("base");
         // The name holds a byte that is not valid UTF-8. The texts shown to the user have U+FFFD
         // in its place, whereas the file operations must use the raw name.
         r.write("new \xff.txt", "mine\n");
       },
       "new \xff.txt", all, all, all, "delete untracked new \uFFFD.txt? y/N", std::nullopt,
       "deleted untracked new \uFFFD.txt \u2014 U brings it back"},
      {"an untracked file's hunk",
       [](Repo& r) {
         r.write("base.txt", "base\n");
         r.commit("base");
         // The single hunk of an untracked file is the whole file, so this must ask about and
         // perform a deletion, not leave an empty file behind.
         r.write("new.txt", "mine\n");
       },
       "new.txt", 0, all, all, "delete untracked new.txt? y/N", std::nullopt,
       "deleted untracked new.txt \u2014 U brings it back"},
  };
  for (const DiscardRow& row : rows) {
    SCOPED_TRACE(row.name);
    Repo repo;
    row.setup(repo);
    const std::string before = read_file(repo.dir() / row.path);
    const std::string index = repo.git({"ls-files", "-s"});
    Session s = on_file(repo, Side::Unstaged, row.path);
    // The whole-file calls take a position in the unstaged list instead of a Pick, so the row's
    // path is looked up here.
    std::size_t at = 0;
    while (at < s.changes.unstaged.size() && s.changes.unstaged[at].path != row.path) ++at;
    const auto p = row.hunk ? pick(s, row.path, *row.hunk, row.first, row.last) : Session::Pick{};
    // Gives either the question or a refusal as an error; a refusal ends the test before anything
    // is discarded.
    auto asked = row.hunk ? s.ask_discard(p) : s.ask_discard_file(at);
    ASSERT_TRUE(asked) << asked.error().text;
    EXPECT_EQ(*asked, row.question);
    if (row.hunk)
      s.discard_lines(p);
    else
      s.discard_file(at);
    s.settle();
    EXPECT_EQ(s.message, row.message);
    if (row.left)
      EXPECT_EQ(read_file(repo.dir() / row.path), *row.left);
    else
      EXPECT_FALSE(std::filesystem::exists(repo.dir() / row.path));
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);  // never the index
    // The bytes are in the object database, as git add would store them.
    const auto stored = testsupport::run(
        {"git", "-C", repo.dir().string(), "hash-object", "--stdin", "--path", row.path}, {},
        before);
    // hash-object without -w computes an id and stores nothing, and --path applies the conversions
    // git add would. cat-file -e then succeeds only if the object exists, so the discard itself
    // must have written it.
    const std::string kept(seltra::text::trim(stored.out));
    EXPECT_EQ(repo.try_git({"cat-file", "-e", kept}).status, 0) << "the bytes were not kept";
    // U: nothing changed since, so it asks nothing.
    ASSERT_TRUE(s.can_bring_back());
    EXPECT_FALSE(s.bring_back_question());
    s.bring_back();
    s.settle();
    EXPECT_EQ(read_file(repo.dir() / row.path), before);
    // One discard can be brought back once; after U nothing is left to offer.
    EXPECT_FALSE(s.can_bring_back());
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    expect_sound(repo);
  }
}

// Covers the other case of U: the file was edited after the discard, so bringing it back would
// overwrite newer text.
TEST(SessionParts, UAsksWhenTheFileChangedSinceTheDiscard) {
  Repo repo;
  repo.write("f.txt", numbered(1, 10));
  repo.commit("base");
  const std::string mine = with_line(numbered(1, 10), 4, "four");
  repo.write("f.txt", mine);
  Session s = on_file(repo, Side::Unstaged, "f.txt");
  s.discard_lines(pick(s, "f.txt", 0));
  s.settle();
  ASSERT_EQ(read_file(repo.dir() / "f.txt"), numbered(1, 10));
  repo.write("f.txt", "edited since\n");
  EXPECT_EQ(s.bring_back_question(), "f.txt changed since \u2014 overwrite? y/N");
  // Calling bring_back stands for the answer "y". It doesn't refuse over the edit, so the caller
  // has to put the question first.
  s.bring_back();
  s.settle();
  EXPECT_EQ(read_file(repo.dir() / "f.txt"), mine);
  EXPECT_EQ(s.message, "brought back f.txt");
}

// A git that stages or discards something else than the patch it is given:
// what was there goes back, and the status line says so.
TEST(SessionParts, AGitThatDoesSomethingElseIsUndone) {
  // Found before a GitSpy puts the wrapper on PATH. The wrapper calls git by this path; otherwise
  // it would find and run itself.
  const std::string real = testsupport::find_on_path("git");
  auto wrapper = [&](const std::string& sed) {
    // When "apply" is among the arguments, the patch on standard input goes through sed before the
    // real git sees it. Other commands are passed on unchanged.
    return "case \" $* \" in *\" apply \"*) sed '" + sed + "' | '" + real + "' \"$@\";; *) exec '" +
           real + "' \"$@\";; esac";
  };
  struct Case {
    const char* name;
    bool discard, untracked;
    std::string sed;
    std::string message;
  };
  const Case cases[] = {
      {"staging a tracked file", false, false, "s/^+FIVE$/+other/",
       "not staged: the index did not match what was shown \u2014 nothing changed"},
      {"staging an untracked file", false, true, "s/^+FIVE$/+other/",
       "not staged: the index did not match what was shown \u2014 nothing changed"},
      {"discarding", true, false, "s/^+line 5$/+other/",
       "not discarded: the file did not match what was shown \u2014 nothing changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("base.txt", "base\n");
    // When f.txt is left out of the commit, the same text becomes an untracked file and its hunk
    // consists of added lines alone.
    if (!c.untracked) repo.write("f.txt", numbered(1, 10));
    repo.commit("base");
    const std::string mine = with_line(numbered(1, 10), 5, "FIVE");
    repo.write("f.txt", mine);
    const std::string index = repo.git({"ls-files", "-s"});
    const std::string status = repo.git({"status", "--porcelain=v1"});
    Session s = on_file(repo, Side::Unstaged, "f.txt");
    const auto p = pick(s, "f.txt", 0);
    // Installed after the Session has read its diff, so the Pick comes from what the ordinary git
    // showed.
    testsupport::GitSpy spy(wrapper(c.sed));
    if (c.discard)
      s.discard_lines(p);
    else
      s.stage_lines(p);
    s.settle();
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    // Guards against a leftover entry: an untracked file must still be listed as untracked, not as
    // partly added.
    EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), status);
    EXPECT_EQ(read_file(repo.dir() / "f.txt"), mine);
    // A discard that was undone must leave nothing for U to bring back.
    EXPECT_FALSE(s.can_bring_back());
    expect_sound(repo);
  }
}

// Refused with a word, never half done.
TEST(SessionParts, WhatCantBeDoneAsShownIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    std::string path;
    std::function<void(Repo&, Session&)> meanwhile;  // between the diff and the key
    std::string message;
  };
  const Case cases[] = {
      {"a binary file",
       [](Repo& r) {
         // The length is given because the literal holds a NUL, which would otherwise end the
         // string. That NUL also makes git treat the file as binary, with no text lines to pick.
         r.write("bin", std::string("a\0b", 3));
         r.commit("base");
         r.write("bin", std::string("a\0c", 3));
       },
       "bin",
       {},
       "stage the whole file with s"},
      {"a file that became a link",
       [](Repo& r) {
         r.write("link", "text\n");
         r.commit("base");
         r.remove("link");
         // The link's target doesn't exist, so read_file gives an empty string both before and
         // after.
         std::filesystem::create_symlink("target", r.dir() / "link");
       },
       "link",
       {},
       "stage the whole file with s"},
      {"a conflicted file",
       [](Repo& r) {
         r.write("c.txt", "base\n");
         r.commit("base");
         r.git({"switch", "-q", "-c", "other"});
         r.write("c.txt", "theirs\n");
         r.commit("theirs");
         r.git({"switch", "-q", "main"});
         r.write("c.txt", "ours\n");
         r.commit("ours");
         // Both branches changed the same line, so the merge stops with a conflict and a nonzero
         // exit; try_git lets the setup go on from there.
         r.try_git({"merge", "-q", "other"});
       },
       "c.txt",
       {},
       "c.txt is unmerged: resolve it first"},
      {"a file changed on disk since its diff was read",
       [](Repo& r) {
         r.write("f.txt", "a\n");
         r.commit("base");
         r.write("f.txt", "b\n");
       },
       "f.txt", [](Repo& r, Session&) { r.write("f.txt", "changed again, longer\n"); },
       "f.txt changed on disk \u2014 diff reloaded, try again"},
      {"another action running",
       [](Repo& r) {
         // Two files, so that the running action can stage g.txt, at position 1, while the pick is
         // in f.txt. The checks on f.txt then see just what the refused key did.
         r.write("f.txt", "a\n");
         r.write("g.txt", "a\n");
         r.commit("base");
         r.write("f.txt", "b\n");
         r.write("g.txt", "b\n");
       },
       "f.txt", [](Repo&, Session& s) { s.stage(Side::Unstaged, 1); }, "busy"},
  };
  for (const Case& c : cases) {
    for (const bool discard : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (discard ? ", d" : ", u"));
      Repo repo;
      c.setup(repo);
      Session s = on_file(repo, Side::Unstaged, c.path);
      const auto p = pick(s, c.path, 0);
      // Rows with nothing to do in between hold an empty function, and calling that would throw.
      if (c.meanwhile) c.meanwhile(repo, s);
      // Taken after `meanwhile`, which may have changed the file itself. The listing is limited to
      // this path because in the busy row the index does change, for g.txt.
      const std::string index = repo.git({"ls-files", "-s", "--", c.path});
      const std::string work = read_file(repo.dir() / c.path);
      testsupport::GitSpy spy;
      if (discard) {
        auto asked = s.ask_discard(p);
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error().text, c.message);
      } else {
        s.stage_lines(p);
        // Read before settle: the refusal comes at once, and work that finishes later could
        // replace the message.
        EXPECT_EQ(s.message, c.message);
      }
      s.settle();
      EXPECT_EQ(repo.git({"ls-files", "-s", "--", c.path}), index);
      EXPECT_EQ(read_file(repo.dir() / c.path), work);
      // Status and diff reads are fine here. A run with one of these words would mean that the
      // refused action had already begun to store or apply something.
      for (const auto& run : spy.runs())
        for (const char* word : {"apply", "hash-object", "update-index"})
          EXPECT_EQ(std::find(run.begin(), run.end(), word), run.end()) << word;
    }
  }
}

TEST(SessionParts, AStagesEveryListedFileInOneRunAndUnstagesThemAgain) {
  Repo repo;
  repo.write("kept/a.txt", "a\n");
  repo.write("other/b.txt", "b\n");
  repo.commit("base");
  repo.write("kept/a.txt", "changed\n");
  repo.write("other/b.txt", "changed\n");
  for (int i = 0; i < 30; ++i) repo.write("kept/new " + std::to_string(i) + ".txt", "new\n");
  // The edited file is deleted after all, so the folder has one deletion and 30 new files: the 31
  // in the messages. The names with spaces also have to reach git in one piece.
  repo.remove("kept/a.txt");
  // The Session is limited to "kept", so the changed file in "other" must be neither staged nor
  // counted.
  auto opened = Session::limited({repo.dir() / "kept"});
  ASSERT_TRUE(opened) << opened.error().text;
  Session s = std::move(opened).value();
  s.select(Selection::working(Side::Unstaged));
  s.settle();
  testsupport::GitSpy spy;
  s.stage_all(Side::Unstaged);
  s.settle();
  EXPECT_EQ(s.message, "staged all 31 files");
  // The blank in the first status column says that b.txt has nothing in the index, and the M in
  // the second that its edit is still there.
  EXPECT_EQ(repo.git({"status", "--porcelain=v1", "--", "other"}), " M other/b.txt\n");
  EXPECT_EQ(testsupport::lines(repo.git({"diff", "--cached", "--name-only"})).size(), 31u);
  std::size_t adds = 0;
  // Adds one for a run with "add" among its arguments. One such run has to cover the 31 paths, the
  // deleted one included.
  for (const auto& run : spy.runs()) adds += std::find(run.begin(), run.end(), "add") != run.end();
  EXPECT_EQ(adds, 1u);
  s.stage_all(Side::Staged);
  s.settle();
  EXPECT_EQ(s.message, "unstaged all 31 files");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  // With the staged list now empty the answer comes at once, so no settle is needed before the
  // message is read.
  s.stage_all(Side::Staged);
  EXPECT_EQ(s.message, "nothing to unstage");
}

}  // namespace
