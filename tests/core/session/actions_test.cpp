/*
 * Runs the Session's actions (staging, single hunks, commits, branches) on real repositories and
 * compares the outcome with what git itself reports. A test prepares a Repo, opens a Session on
 * it, calls an action and then settle(), and only after that reads the message, lists, diffs or
 * selection. Where the commands matter, a GitSpy is created after the Session is open, so that it
 * sees the action's git runs and not those of opening. The expected messages are often git's own
 * words, so they depend on git's wording.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "../worktree/entry_print.hpp"
#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"

namespace {

using seltra::ChangeKind;
using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using seltra::Side;
using testsupport::Repo;
using Args = std::vector<std::string>;

Session open(const std::filesystem::path& dir) {
  auto s = Session::new_(dir);
  if (!s) ADD_FAILURE() << s.error().text;
  return std::move(s).value();
}

// git fsck exits with a status other than 0 when it finds damaged objects or references; its
// output is added to the failure.
void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// The Session's two lists hold what git reports now.
void expect_current(Repo& repo, const Session& s) {
  // parse() is the library's own, so this shows that the lists are up to date with the index and
  // the work tree; the literal lines compared with status() check the content.
  EXPECT_EQ(s.changes, seltra::worktree::parse(repo.git({"status", "--porcelain=v1", "-z"})));
}

// Without -z git puts quotes around names with spaces or unusual bytes and escapes the bytes in
// octal, which is why the tables hold strings such as "M  \"with space.txt\"".
std::vector<std::string> status(Repo& repo) {
  return testsupport::lines(repo.git({"status", "--porcelain=v1", "--untracked-files=all"}));
}

// Gives the position that stage() expects. The side has to be named because a partly staged file
// has a row in both lists, at positions that may differ.
std::optional<std::size_t> index_of(const Session& s, Side side, const std::string& path) {
  const auto& list = s.changes.of(side);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].path == path) return i;
  return std::nullopt;
}

// Binary mode keeps the bytes as they are, which the comparison of the index file relies on. A
// file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Stages or unstages one row per case and checks the exact command, the message, git's status and
// the row's new place on the other side.
TEST(SessionStage, Table) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    Side side;
    std::string path;
    Args command;  // after the Session's prefix
    std::vector<std::string> after;
    ChangeKind moved;  // the path's kind on the other side afterwards
  };
  const Case cases[] = {
      {"untracked becomes added",
       [](Repo& r) { r.write("new.txt", "n\n"); },
       Side::Unstaged,
       "new.txt",
       {"--literal-pathspecs", "add", "--", "new.txt"},
       {"A  new.txt"},
       ChangeKind::Added},
      {"a path with a space",
       [](Repo& r) { r.write("with space.txt", "changed\n"); },
       Side::Unstaged,
       "with space.txt",
       {"--literal-pathspecs", "add", "--", "with space.txt"},
       {"M  \"with space.txt\""},
       ChangeKind::Modified},
      {"a path beginning with a hyphen",
       [](Repo& r) {
         // Both names look like options of git add. If "-n" were taken for one, nothing would be
         // staged, and "--all" would stage everything; the "--" in the command makes them paths.
         r.write("-n", "n\n");
         r.write("--all", "a\n");
       },
       Side::Unstaged,
       "-n",
       {"--literal-pathspecs", "add", "--", "-n"},
       {"A  -n", "?? --all"},
       ChangeKind::Added},
      {"unstage a path with a space",
       [](Repo& r) {
         r.write("with space.txt", "changed\n");
         r.git({"add", "with space.txt"});
       },
       Side::Staged,
       "with space.txt",
       {"--literal-pathspecs", "reset", "--quiet", "--", "with space.txt"},
       {" M \"with space.txt\""},
       ChangeKind::Modified},
      {"unstage a rename resets both its paths",
       [](Repo& r) {
         // The staged row is listed under the new name only, but the index also records that
         // base.txt is gone. Resetting moved.txt alone would leave that deletion staged, so the
         // command has to name both.
         r.git({"mv", "base.txt", "moved.txt"});
       },
       Side::Staged,
       "moved.txt",
       {"--literal-pathspecs", "reset", "--quiet", "--", "moved.txt", "base.txt"},
       {" D base.txt", "?? moved.txt"},
       ChangeKind::Untracked},
      {"the file named \"-\"",
       [](Repo& r) { r.write("-", "dash\n"); },
       Side::Unstaged,
       "-",
       {"--literal-pathspecs", "add", "--", "-"},
       {"A  -"},
       ChangeKind::Added},
      {"a name that is no UTF-8 beside its look-alike",
       [](Repo& r) {
         // Each of the two bytes is invalid in UTF-8. The second file's name is U+FFFD twice, the
         // character that lossy decoding puts in for such bytes, so the two can look the same on
         // screen. Only the raw bytes passed to git pick the right file.
         r.write("\xff\xfe.txt", "bytes\n");
         r.write("\xef\xbf\xbd\xef\xbf\xbd.txt", "look-alike\n");
       },
       Side::Unstaged,
       "\xff\xfe.txt",
       {"--literal-pathspecs", "add", "--", "\xff\xfe.txt"},
       {"A  \"\\377\\376.txt\"", "?? \"\\357\\277\\275\\357\\277\\275.txt\""},
       ChangeKind::Added},
      {"unstage a name that is no UTF-8",
       [](Repo& r) {
         // Git prints the byte e9 in octal, 351, in the status line expected below.
         r.write("caf\xe9.txt", "bytes\n");
         r.git({"add", "caf\xe9.txt"});
       },
       Side::Staged,
       "caf\xe9.txt",
       {"--literal-pathspecs", "reset", "--quiet", "--", "caf\xe9.txt"},
       {"?? \"caf\\351.txt\""},
       ChangeKind::Untracked},
      {"a name that reads as a pattern stages that file alone",
       [](Repo& r) {
         // Read as a pattern, "a*" would match ab as well. --literal-pathspecs turns that off, so
         // ab stays untracked.
         r.write("a*", "star\n");
         r.write("ab", "b\n");
         r.write(":x", "colon\n");
       },
       Side::Unstaged,
       "a*",
       {"--literal-pathspecs", "add", "--", "a*"},
       {"A  a*", "?? :x", "?? ab"},
       ChangeKind::Added},
      {"a name that reads as pathspec magic unstages that file alone",
       [](Repo& r) {
         r.write(":x", "colon\n");
         r.write("x", "x\n");
         // The setup needs --literal-pathspecs too, since a leading colon otherwise starts
         // pathspec magic. x is staged along with :x to show that the reset leaves it alone.
         r.git({"--literal-pathspecs", "add", "--", ":x", "x"});
       },
       Side::Staged,
       ":x",
       {"--literal-pathspecs", "reset", "--quiet", "--", ":x"},
       {"A  x", "?? :x"},
       ChangeKind::Untracked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("base.txt", "one\ntwo\nthree\nfour\n");
    repo.write("with space.txt", "x\n");
    repo.commit("base");
    c.setup(repo);
    // Opened after the setup, so that the lists already hold the row to act on.
    Session s = open(repo.dir());
    const auto index = index_of(s, c.side, c.path);
    ASSERT_TRUE(index);
    testsupport::GitSpy spy;
    s.stage(c.side, *index);
    s.settle();
    Args command = repo.session_prefix();
    command.insert(command.end(), c.command.begin(), c.command.end());
    const auto runs = spy.runs();
    ASSERT_FALSE(runs.empty());
    // Just the first run is compared; the action may run git again afterwards, for instance to
    // read the lists anew.
    EXPECT_EQ(runs.front(), command);
    // The message is text for display, so the name is decoded with replacements, while the command
    // above carried the raw bytes.
    EXPECT_EQ(s.message, (c.side == Side::Staged ? "unstaged " : "staged ") +
                             seltra::text::decode_lossy(c.path));
    EXPECT_EQ(status(repo), c.after);
    expect_current(repo, s);
    // The path must now be listed on the opposite side. An unstaged new file arrives there as
    // Untracked, an unstaged edit as Modified.
    const Side other = c.side == Side::Staged ? Side::Unstaged : Side::Staged;
    const auto moved = index_of(s, other, c.path);
    ASSERT_TRUE(moved);
    EXPECT_EQ(s.changes.of(other)[*moved].kind, c.moved);
    expect_sound(repo);
  }
}

TEST(SessionStage, RefusalIsGitsMessageAndTheListsAreRead) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("a.txt", "two\n");
  Session s = open(repo.dir());
  ASSERT_EQ(s.changes.unstaged.size(), 1u);
  // The list has one row, so 1 is the first position past its end. The message left by opening
  // must survive the call.
  s.stage(Side::Unstaged, 1);  // out of range: nothing runs
  s.settle();
  EXPECT_EQ(s.message, "1 commits");
  // The file goes away behind the Session's back; a missing index entry
  // makes git refuse the add of a path that is neither here nor known.
  repo.remove("a.txt");
  // Now a.txt is in neither the work tree nor the index, while the Session's list, read earlier,
  // still has it as row 0.
  repo.git({"rm", "-q", "--cached", "a.txt"});
  s.stage(Side::Unstaged, 0);
  s.settle();
  EXPECT_EQ(s.message, "fatal: pathspec 'a.txt' did not match any files");
  // The refused add must still be followed by a new reading: the list from opening held an
  // unstaged change, whereas git now reports a staged deletion.
  expect_current(repo, s);
  expect_sound(repo);
}

// One hunk at a time through the Session's own one-hunk patches, as the
// working-tree rows' diffs hold them.
// f.txt changed on two branches and merged: three stages in the index and
// conflict markers in the file.
void conflict(Repo& r) {
  r.write("f.txt", "base\n");
  r.commit("f");
  r.git({"switch", "-q", "-c", "other"});
  r.write("f.txt", "theirs\n");
  r.commit("theirs");
  r.git({"switch", "-q", "main"});
  r.write("f.txt", "ours\n");
  r.commit("ours");
  // Both branches replaced the same single line, so the merge has to stop with a conflict and a
  // status other than 0.
  EXPECT_NE(r.try_git({"merge", "-q", "other"}).status, 0);
}

// Actions git would carry out but that would not do what the row shows: a
// conflicted file still holding its markers, the staged side of a
// conflicted file, a submodule whose changes are all inside it. Each says
// so and leaves the index as it was.
TEST(SessionStage, RefusedOrWithoutEffect) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    Side side;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"conflict markers left", conflict, Side::Unstaged, "f.txt",
       "f.txt still has conflict markers"},
      {"diff3 markers, the others gone",
       [](Repo& r) {
         conflict(r);
         // Of the markers only the one that opens the base part in diff3 style is left, and that
         // alone must be enough for a refusal.
         r.write("f.txt", "ours\n||||||| base\nbase\n");
       },
       Side::Unstaged, "f.txt", "f.txt still has conflict markers"},
      {"the staged side of a conflict", conflict, Side::Staged, "f.txt",
       "f.txt is unmerged: resolve it first"},
      {"the staged side, markers gone",
       [](Repo& r) {
         conflict(r);
         // The file no longer has markers, but the index still holds the three stages, so the
         // staged side is refused all the same.
         r.write("f.txt", "resolved\n");
       },
       Side::Staged, "f.txt", "f.txt is unmerged: resolve it first"},
      {"a submodule with changes inside it only",
       [](Repo& r) {
         Repo inner;
         inner.write("i.txt", "inner\n");
         inner.commit("inner");
         // Git does not clone submodules from local paths by default, so the file protocol is
         // allowed for this one command.
         r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.dir().string(),
                "sub"});
         r.commit("add sub");
         // The edit is not committed inside sub, so the submodule's commit stays the same. The
         // index records just that commit, hence git add succeeds without changing anything.
         r.write("sub/i.txt", "changed inside\n");
       },
       Side::Unstaged, "sub", "nothing staged: git add left sub as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("base.txt", "one\n");
    repo.commit("base");
    c.setup(repo);
    // ls-files -s prints mode, object id and stage number of each entry. Comparing it later shows
    // that the three stages of a conflict were not folded into one.
    const std::string index = repo.git({"ls-files", "-s"});
    const std::string before = repo.git({"status", "--porcelain=v1", "-z"});
    Session s = open(repo.dir());
    const auto at = index_of(s, c.side, c.path);
    ASSERT_TRUE(at);
    s.stage(c.side, *at);
    s.settle();
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    EXPECT_EQ(repo.git({"status", "--porcelain=v1", "-z"}), before);
    expect_current(repo, s);
    expect_sound(repo);
  }
  // With no marker line left, s on the unstaged side resolves the conflict.
  Repo repo;
  repo.write("base.txt", "one\n");
  repo.commit("base");
  conflict(repo);
  // Close to markers but none of them: seven equals signs followed directly by x, and eight angle
  // brackets instead of seven. Staging must go through.
  repo.write("f.txt", "=======x\n<<<<<<<<\n resolved\n");
  Session s = open(repo.dir());
  const auto at = index_of(s, Side::Unstaged, "f.txt");
  ASSERT_TRUE(at);
  s.stage(Side::Unstaged, *at);
  s.settle();
  EXPECT_EQ(s.message, "staged f.txt");
  EXPECT_EQ(status(repo), std::vector<std::string>{"M  f.txt"});
  expect_sound(repo);
}

TEST(SessionApplyHunk, StageOneOfTwoThenUnstageItAgain) {
  Repo repo;
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\n";
  repo.write("two hunks.txt", text);
  repo.commit("base");
  std::string changed = text;
  changed.replace(changed.find("line 2\n"), 6, "LINE 2");
  changed.replace(changed.find("line 19\n"), 7, "LINE 19");
  repo.write("two hunks.txt", changed);
  Session s = open(repo.dir());
  s.select(Selection::working(Side::Unstaged));
  s.settle();
  ASSERT_EQ(s.diffs.size(), 1u);
  ASSERT_EQ(s.diffs[0].hunks.size(), 2u);
  // A copy, not a reference: s.diffs gets new content after the next action, and this hunk is
  // compared with it further down.
  const auto second = s.diffs[0].hunks[1];
  ASSERT_TRUE(second.patch);

  s.apply_hunk(true, *second.patch);
  s.settle();
  EXPECT_EQ(s.message, "staged hunk");
  // The first M is the hunk now in the index, the second the one still only in the work tree.
  EXPECT_EQ(status(repo), std::vector<std::string>{"MM \"two hunks.txt\""});
  expect_current(repo, s);
  EXPECT_EQ(s.selection, Selection::working(Side::Unstaged));
  ASSERT_EQ(s.diffs.size(), 1u);  // the other hunk is left
  ASSERT_EQ(s.diffs[0].hunks.size(), 1u);
  EXPECT_NE(s.diffs[0].hunks[0].header, second.header);
  EXPECT_NE(s.diffs[0].hunks[0].patch->find("+LINE 2\n"), std::string::npos);

  s.select(Selection::working(Side::Staged));
  s.settle();
  ASSERT_EQ(s.diffs.size(), 1u);
  ASSERT_EQ(s.diffs[0].hunks.size(), 1u);
  // Seen from the staged side, the hunk must show the same lines as the one that was picked.
  EXPECT_EQ(s.diffs[0].hunks[0].lines, second.lines);
  const auto staged = s.diffs[0].hunks[0];
  // With false the patch is taken back out of the index, so it has to be the staged side's patch.
  s.apply_hunk(false, *staged.patch);
  s.settle();
  EXPECT_EQ(s.message, "unstaged hunk");
  EXPECT_EQ(status(repo), std::vector<std::string>{" M \"two hunks.txt\""});
  EXPECT_TRUE(s.changes.staged.empty());
  expect_current(repo, s);
  // The staged row is gone: the selection moves to the one that is left.
  EXPECT_EQ(s.selection, Selection::working(Side::Unstaged));
  // Staging and unstaging hunks touches the index only; the file keeps both edits throughout.
  EXPECT_EQ(read_file(repo.dir() / "two hunks.txt"), changed);
  expect_sound(repo);

  // The same patch again: the index no longer holds it. Git says so and
  // the index stays byte for byte as it was.
  const std::string index = read_file(repo.dir() / ".git/index");
  s.apply_hunk(false, *staged.patch);
  s.settle();
  EXPECT_EQ(s.message,
            "error: patch failed: two hunks.txt:16\nerror: two hunks.txt: patch does not apply");
  EXPECT_EQ(read_file(repo.dir() / ".git/index"), index);
  expect_current(repo, s);
  expect_sound(repo);
}

TEST(SessionApplyHunk, HunkWithoutFinalLineFeed) {
  Repo repo;
  repo.write("-end.txt", "a\nb\nc");
  repo.commit("base");
  repo.write("-end.txt", "a\nb\nC");
  Session s = open(repo.dir());
  s.select(Selection::working(Side::Unstaged));
  s.settle();
  ASSERT_EQ(s.diffs.size(), 1u);
  ASSERT_EQ(s.diffs[0].hunks.size(), 1u);
  // A reference into s.diffs, so it is not read again once apply_hunk() and settle() have run.
  const auto& hunk = s.diffs[0].hunks[0];
  ASSERT_TRUE(hunk.patch);
  ASSERT_NE(hunk.patch->find("\\ No newline at end of file"), std::string::npos);
  s.apply_hunk(true, *hunk.patch);
  s.settle();
  EXPECT_EQ(s.message, "staged hunk");
  // ":-end.txt" names the copy in the index. Had the patch lost its "No newline" line, the staged
  // text would end in a line feed.
  EXPECT_EQ(repo.git({"show", ":-end.txt"}), "a\nb\nC");
  EXPECT_EQ(status(repo), std::vector<std::string>{"M  -end.txt"});
  expect_current(repo, s);
  expect_sound(repo);
}

// Commits with each text and checks either the new commit or that history and HEAD stayed put. In
// every case a.txt is modified beforehand; the setup decides whether that change is staged.
TEST(SessionCommit, Table) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    std::string text;
    bool ok;
    std::string shown;  // "{id}" stands for the new commit's short id
  };
  const Case cases[] = {
      {"staged change",
       [](Repo& r) {
         r.git({"add", "a.txt"});
       },
       "change a", true, "[main {id}] change a"},
      {"quotes and line breaks: one argument, the first line shown",
       [](Repo& r) {
         // Git joins the lines up to the first blank one into the subject, so the break before
         // "and more" shows as a space and "body" is left out of the message.
         r.git({"add", "a.txt"});
       },
       "say \"hi\" 'there'\nand more\n\nbody", true, "[main {id}] say \"hi\" 'there' and more"},
      {"nothing staged, changes present: git's explanation", [](Repo&) {}, "msg", false,
       "no changes added to commit (use \"git add\" and/or \"git commit -a\")"},
      {"a hook refuses on standard error",
       [](Repo& r) {
         r.git({"add", "a.txt"});
         // The hook prints spaces around its text and exits with 1; the message must come out
         // trimmed, as "not today".
         r.write(".git/hooks/pre-commit", "#!/bin/sh\necho '  not today  ' >&2\nexit 1\n");
         // Git skips a hook that is not executable, and the commit would then succeed.
         std::filesystem::permissions(r.dir() / ".git/hooks/pre-commit",
                                      std::filesystem::perms::owner_all);
       },
       "msg", false, "not today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a.txt", "one\n");
    repo.commit("base");
    repo.write("a.txt", "two\n");
    c.setup(repo);
    Session s = open(repo.dir());
    s.step(seltra::Direction::Down);
    s.settle();
    const auto head = s.head;
    const auto commits = s.commits.size();
    s.commit(c.text);
    s.settle();
    if (c.ok) {
      std::string shown = c.shown;
      // The 4 is the length of "{id}". The id is known only after the commit, so its first seven
      // digits are put in here.
      shown.replace(shown.find("{id}"), 4, repo.rev("HEAD").substr(0, 7));
      EXPECT_EQ(s.message, shown);
      ASSERT_EQ(s.commits.size(), commits + 1);
      EXPECT_EQ(s.commits[0].id.hex(), repo.rev("HEAD"));
      EXPECT_EQ(s.head->hex(), repo.rev("HEAD"));
      const std::string object = repo.git({"cat-file", "commit", "HEAD"});
      // In a commit object a blank line separates the headers from the message; skipping the two
      // line feeds leaves the message, which git ends with a line feed of its own.
      EXPECT_EQ(object.substr(object.find("\n\n") + 2), c.text + "\n");
      EXPECT_TRUE(s.changes.staged.empty());
    } else {
      EXPECT_EQ(s.message, c.shown);
      EXPECT_EQ(s.commits.size(), commits);
      EXPECT_EQ(s.head, head);
    }
    expect_current(repo, s);
    expect_sound(repo);
  }
}

TEST(SessionCommit, RefusalWithoutErrorOutputSaysWhy) {
  Repo repo;
  repo.commit("first");
  Session s = open(repo.dir());
  const auto head = s.head;
  s.commit("nothing here");
  s.settle();
  // Git writes this explanation to standard output and leaves standard error empty, so the message
  // has to be taken from there.
  EXPECT_EQ(s.message, "nothing to commit, working tree clean");
  EXPECT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.head, head);
  expect_sound(repo);
}

TEST(SessionCommit, ASelectedCommitStaysSelectedWithItsFilesAndDiffs) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  repo.write("b.txt", "b\n");
  repo.write("c.txt", "c\n");
  repo.commit("second");
  Session s = open(repo.dir());
  // The newest commit is at 0, so "first" is at 1 as long as there are two.
  s.select(Selection::commit(1));  // "first"
  s.settle();
  ASSERT_EQ(s.files.size(), 1u);
  const auto first = s.commits[1].id;
  s.select(Selection::commit(0));  // "second", with its second file open
  s.settle();
  s.open_file(FileRef::commit(1));
  s.settle();
  const auto files = s.files;
  ASSERT_EQ(files.size(), 2u);

  repo.write("d.txt", "d\n");
  repo.git({"add", "d.txt"});
  s.commit("third");
  s.settle();
  ASSERT_EQ(s.commits.size(), 3u);
  EXPECT_EQ(s.commits[0].summary, "third");
  // The new commit takes position 0 and pushes "second" from 0 to 1. The selection has to follow
  // the commit, not keep its number.
  ASSERT_EQ(s.selection, Selection::commit(1));
  EXPECT_EQ(s.commits[1].summary, "second");
  EXPECT_EQ(s.files.size(), files.size());
  EXPECT_EQ(s.file, FileRef::commit(1));
  ASSERT_FALSE(s.diffs.empty());
  EXPECT_TRUE(std::any_of(s.diffs.begin(), s.diffs.end(),
                          [](const seltra::FileDiff& d) { return d.file == FileRef::commit(1); }));
  EXPECT_NE(s.commits[2].id, s.commits[1].id);
  EXPECT_EQ(s.commits[2].id, first);
  expect_sound(repo);
}

TEST(SessionBranches, ReloadAndCommitReadTheBranches) {
  Repo repo;
  repo.commit("first");
  repo.git({"branch", "feature/x"});
  Session s = open(repo.dir());
  EXPECT_EQ(s.branches.local, (std::vector<std::string>{"feature/x", "main"}));
  EXPECT_EQ(s.branches.current, "main");
  // Made outside the Session after it was opened, so the tag can only show up if the commit makes
  // it read the references again.
  repo.git({"tag", "v1"});
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  s.commit("second");
  s.settle();
  EXPECT_EQ(s.branches.tags, std::vector<std::string>{"v1"});
  expect_sound(repo);
}

// Successful cases must move HEAD and reload; refused ones must leave the references and the
// selection alone. Names to create are trimmed first, so one of spaces only is empty and no
// command runs.
TEST(SessionBranches, SwitchAndCreate) {
  struct Case {
    const char* name;
    bool create;
    std::string argument;
    std::string message;  // "" for: nothing runs, the message stays
    std::string current;  // HEAD's branch afterwards
  };
  const Case cases[] = {
      {"switch to a branch", false, "feature", "on feature", "feature"},
      {"switch to a missing branch", false, "nope", "fatal: invalid reference: nope", "main"},
      {"create with spaces around", true, "  new-one \t", "created new-one", "new-one"},
      {"create an existing name", true, "feature", "fatal: a branch named 'feature' already exists",
       "main"},
      {"create from spaces only", true, "   ", "", "main"},
      {"create with a name git refuses", true, "-bad", "fatal: '-bad' is not a valid branch name",
       "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.commit("first");
    repo.git({"branch", "feature"});
    Session s = open(repo.dir());
    s.step(seltra::Direction::Down);
    s.settle();
    // A marker value: if it is still there afterwards, the action wrote no message.
    s.message = "before";
    const std::string refs = repo.git({"for-each-ref"});
    testsupport::GitSpy spy;
    if (c.create)
      s.create_branch(c.argument);
    else
      s.switch_(c.argument);
    s.settle();
    if (c.message.empty()) {
      EXPECT_EQ(s.message, "before");
      EXPECT_TRUE(spy.runs().empty());
    } else {
      EXPECT_EQ(s.message, c.message);
    }
    EXPECT_EQ(repo.git({"symbolic-ref", "--short", "HEAD"}), c.current + "\n");
    EXPECT_EQ(s.branches.current, c.current);
    // The repository starts on main, so another branch afterwards means that the action took
    // effect.
    const bool changed = c.current != "main";
    if (changed) {
      // Reloaded, the selection on the new HEAD's commit.
      ASSERT_TRUE(s.selection);
      ASSERT_LT(s.selection->index, s.commits.size());
      EXPECT_EQ(s.commits[s.selection->index].id, s.head);
    } else {
      EXPECT_EQ(repo.git({"for-each-ref"}), refs);
      // With a single commit, the step before the action left the selection on commit 0, and a
      // refusal must not move it.
      EXPECT_EQ(s.selection, Selection::commit(0));
    }
    expect_sound(repo);
  }
}

// Hunks, switching, creating and committing are silently ignored in a bare repository: no git
// command runs, and the message stays. That is why "patch" need not be a real patch.
TEST(SessionActions, BareRepositoryRunsNothing) {
  Repo bare(true);
  Session s = open(bare.dir());
  s.message = "kept";
  testsupport::GitSpy spy;
  s.apply_hunk(true, "patch");
  s.settle();
  s.switch_("main");
  s.settle();
  s.create_branch("other");
  s.settle();
  s.commit("message");
  s.settle();
  EXPECT_EQ(s.message, "kept");
  EXPECT_TRUE(spy.runs().empty());
}

}  // namespace
