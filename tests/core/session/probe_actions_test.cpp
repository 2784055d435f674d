// The probe's action sub-commands: one line of the session's message, exit
// status 0 for success and 1 for a refusal.

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"

namespace {

using testsupport::Repo;

// Runs the probe as a child process in throwaway repositories and checks its exit status, its
// output and the state git then reports. The first test sends a table of commands through probe()
// to one repository, so the rows build on each other. The second keeps two repositories set up
// alike: the probe acts on one, plain git on the other, and their indexes and statuses are
// compared after each step. hunk_patch() and numbered() supply the patches and file text for that
// comparison.
testsupport::Outcome probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SELTRA_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv);
}

TEST(ProbeActions, Table) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.git({"branch", "feature"});
  const std::string dir = repo.dir().string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The order matters. The padded " topic " is created as topic, which makes the next row a
  // duplicate, and the last row lists topic as current because creating it also checked it out. A
  // name of blanks alone is refused with an empty line.
  const Case cases[] = {
      {{"commit", dir, "nothing"}, 1, "nothing to commit, working tree clean\n"},
      {{"switch", dir, "nope"}, 1, "fatal: invalid reference: nope\n"},
      {{"switch", dir, "feature"}, 0, "on feature\n"},
      {{"create-branch", dir, " topic "}, 0, "created topic\n"},
      {{"create-branch", dir, "topic"}, 1, "fatal: a branch named 'topic' already exists\n"},
      {{"create-branch", dir, "  "}, 1, "\n"},
      {{"branches", dir}, 0, "current\ttopic\nlocal\tfeature\nlocal\tmain\nlocal\ttopic\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto o = probe(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
  }

  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  auto o = probe({"commit", dir, "line one\n\nline two"});
  EXPECT_EQ(o.status, 0) << o.err;
  // HEAD is on topic since the table ran. Only the first line of the three-line message is echoed,
  // after the 7-digit commit id.
  EXPECT_EQ(o.out, "[topic " + repo.rev("HEAD").substr(0, 7) + "] line one\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo.try_git({"fsck", "--no-progress"}).status, 0);
}

// Hunk `n` of a file's diff as a one-hunk patch: the text before the first
// hunk, then that hunk.
std::string hunk_patch(const std::string& diff, std::size_t n) {
  std::vector<std::size_t> starts;
  // The leading newline ties the match to the start of a line. File text in a diff is prefixed by
  // a space, + or -, so an "@@ " inside it can't match. The + 1 steps over that newline to the
  // hunk header itself.
  for (std::size_t at = diff.find("\n@@ "); at != std::string::npos;
       at = diff.find("\n@@ ", at + 1))
    starts.push_back(at + 1);
  // This also covers a diff without hunks, where starts[0] below would not exist.
  if (n >= starts.size()) return {};
  const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : diff.size();
  return diff.substr(0, starts[0]) + diff.substr(starts[n], end - starts[n]);
}

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// stage and apply-hunk on one repository, the same steps by hand with git on
// its twin: the two indexes stay the same.
TEST(ProbeActions, StageAndApplyHunkMatchGit) {
  auto setup = [](Repo& r) {
    r.write("a.txt", "one\n");
    r.write("two.txt", numbered(1, 20));
    r.commit("base");
    r.write("a.txt", "two\n");
    r.git({"add", "a.txt"});
    std::string text = numbered(1, 20);
    text.replace(text.find("line 2\n"), 6, "LINE 2");
    text.replace(text.find("line 19\n"), 7, "LINE 19");
    r.write("two.txt", text);
    // The leading dash would read as an option without "--", and the space makes git status quote
    // the name.
    r.write("-new file.txt", "new\n");
  };
  Repo ours, theirs;
  setup(ours);
  setup(theirs);
  const std::string dir = ours.dir().string();
  auto apply = [](Repo& r, bool cached, const std::string& path, std::size_t n) {
    std::vector<std::string> diff = {"diff", "--no-color", "--no-ext-diff"};
    if (cached) diff.push_back("--cached");
    diff.insert(diff.end(), {"--", path});
    const std::string patch = hunk_patch(r.git(diff), n);
    std::vector<std::string> argv = {"git", "-C", r.dir().string(), "apply", "--cached"};
    // The cached diff runs from HEAD to the index, so applying it in reverse to the index takes
    // the hunk out again.
    if (cached) argv.push_back("--reverse");
    argv.push_back("-");
    const auto o = testsupport::run(argv, {}, patch);
    EXPECT_EQ(o.status, 0) << o.err;
  };
  struct Step {
    std::vector<std::string> args;  // after the sub-command's DIR
    std::string out;
    std::function<void(Repo&)> by_hand;
  };
  // Each step starts from the index the last one left. After hunk 1 of two.txt is staged, it is
  // the only hunk in the cached diff, so unstaging it names hunk 0. The final a.txt step relies on
  // the earlier one having unstaged that file.
  const Step steps[] = {
      {{"stage", "unstaged", "-new file.txt"},
       "staged -new file.txt\n",
       [](Repo& r) {
         r.git({"add", "--", "-new file.txt"});
       }},
      {{"stage", "staged", "a.txt"},
       "unstaged a.txt\n",
       [](Repo& r) {
         r.git({"reset", "--quiet", "--", "a.txt"});
       }},
      {{"apply-hunk", "unstaged", "two.txt", "1"},
       "staged hunk\n",
       [&](Repo& r) { apply(r, false, "two.txt", 1); }},
      {{"apply-hunk", "staged", "two.txt", "0"},
       "unstaged hunk\n",
       [&](Repo& r) { apply(r, true, "two.txt", 0); }},
      {{"apply-hunk", "unstaged", "a.txt", "0"},
       "staged hunk\n",
       [&](Repo& r) { apply(r, false, "a.txt", 0); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1] + " " + step.args[2]);
    std::vector<std::string> args = {step.args[0], dir};
    args.insert(args.end(), step.args.begin() + 1, step.args.end());
    const auto before = ours.git({"ls-files", "-s"});
    auto o = probe(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, step.out);
    step.by_hand(theirs);
    // Without this, a step that did nothing in either repository would pass the comparison below.
    EXPECT_NE(ours.git({"ls-files", "-s"}), before);
    EXPECT_EQ(ours.git({"ls-files", "-s"}), theirs.git({"ls-files", "-s"}));
    EXPECT_EQ(ours.git({"status", "--porcelain=v1"}), theirs.git({"status", "--porcelain=v1"}));
  }
  EXPECT_EQ(ours.git({"status", "--porcelain=v1"}), "A  \"-new file.txt\"\nM  a.txt\n M two.txt\n");
  EXPECT_EQ(ours.try_git({"fsck", "--no-progress"}).status, 0);

  // Refusals: git's message on one line, exit status 1, the index as it was.
  ours.write(".git/index.lock", "");
  // Git won't write the index while index.lock exists, but ls-files only reads it, so the listing
  // still works here and in the loop.
  const auto index = ours.git({"ls-files", "-s"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stage", dir, "unstaged", "two.txt"},
        std::vector<std::string>{"apply-hunk", dir, "unstaged", "two.txt", "0"}}) {
    SCOPED_TRACE(args[0]);
    auto o = probe(args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.rfind("fatal: Unable to create '", 0), 0u) << o.out;
    // The first newline is also the last character, so the output is a single line. Empty output
    // would pass this, but fails the prefix check above.
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
    EXPECT_EQ(ours.git({"ls-files", "-s"}), index);
  }
  ours.remove(".git/index.lock");

  // What the probe can't find is its own complaint, not an action.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stage", dir, "unstaged", "missing.txt"},
        std::vector<std::string>{"stage", dir, "both", "two.txt"},
        std::vector<std::string>{"apply-hunk", dir, "unstaged", "two.txt", "5"},
        std::vector<std::string>{"apply-hunk", dir, "unstaged", "two.txt", "x"}}) {
    SCOPED_TRACE(args[0] + " " + args[2] + " " + args.back());
    auto o = probe(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("seltra-probe: ", 0), 0u) << o.err;
  }
  EXPECT_EQ(ours.git({"ls-files", "-s"}), index);
  EXPECT_EQ(ours.try_git({"fsck", "--no-progress"}).status, 0);
}

}  // namespace
