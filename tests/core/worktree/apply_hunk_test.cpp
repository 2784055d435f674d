/*
 * Cuts git's own diff output into one-hunk patches, hands them to apply_hunk and checks that the
 * index gains or loses exactly that hunk. The last argument chooses the direction: true stages a
 * hunk of the unstaged diff, false takes out a hunk of the staged one, given in the same forward
 * form. Results are read back through status, a new diff or the index's copy of the file. Only the
 * last test puts a spy script in git's place, to see how the patch travels.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/worktree.hpp"

namespace {

namespace worktree = seltra::worktree;
using testsupport::Repo;

// The one-hunk patches of a file's diff: the text before the first hunk,
// then that hunk.
std::vector<std::string> hunk_patches(const std::string& diff) {
  std::vector<std::size_t> starts;
  // A line of file content begins with a space, +, - or a backslash, so only a hunk header can
  // match here. The + 1 steps over the line feed to the first @.
  for (std::size_t at = diff.find("\n@@ "); at != std::string::npos;
       at = diff.find("\n@@ ", at + 1))
    starts.push_back(at + 1);
  std::vector<std::string> out;
  if (starts.empty()) return out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : diff.size();
    // The text before starts[0] goes in front of every hunk because git apply takes the file names
    // from it.
    out.push_back(diff.substr(0, starts[0]) + diff.substr(starts[i], end - starts[i]));
  }
  return out;
}

std::string diff(Repo& repo, bool cached, const std::string& path) {
  // Fixed against the user's configuration: colour codes or an external diff wouldn't parse as a
  // patch, and git apply strips one leading folder, the a/ or b/.
  std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff", "--src-prefix=a/",
                                   "--dst-prefix=b/"};
  if (cached) args.push_back("--cached");
  args.insert(args.end(), {"--", path});
  return repo.git(args);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string numbered(int from, int to, const std::string& changed_at = {}) {
  std::string out;
  for (int i = from; i <= to; ++i)
    out += (std::to_string(i) == changed_at ? "changed " : "line ") + std::to_string(i) + "\n";
  return out;
}

void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

TEST(ApplyHunk, StagesOneOfTwoHunks) {
  Repo repo;
  repo.write("two hunks.txt", numbered(1, 20));
  repo.commit("base");
  std::string text = numbered(1, 20);
  text.replace(text.find("line 2\n"), 6, "LINE 2");
  text.replace(text.find("line 19\n"), 7, "LINE 19");
  repo.write("two hunks.txt", text);
  const auto patches = hunk_patches(diff(repo, false, "two hunks.txt"));
  ASSERT_EQ(patches.size(), 2u);

  auto done = worktree::apply_hunk(repo.dir(), patches[1], true);
  ASSERT_TRUE(done) << done.error().text;
  const auto staged = hunk_patches(diff(repo, true, "two hunks.txt"));
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].substr(staged[0].find("@@")), patches[1].substr(patches[1].find("@@")));
  const auto left = hunk_patches(diff(repo, false, "two hunks.txt"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("+LINE 2\n"), std::string::npos);
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "MM \"two hunks.txt\"\n");
  EXPECT_EQ(read_file(repo.dir() / "two hunks.txt"), text);  // the work tree is untouched
  expect_sound(repo);
}

TEST(ApplyHunk, UnstagesTheOnlyStagedHunk) {
  Repo repo;
  repo.write("-f.txt", numbered(1, 5));
  repo.commit("base");
  repo.write("-f.txt", numbered(1, 5, "3"));
  repo.git({"add", "--", "-f.txt"});
  const auto patches = hunk_patches(diff(repo, true, "-f.txt"));
  ASSERT_EQ(patches.size(), 1u);

  auto done = worktree::apply_hunk(repo.dir(), patches[0], false);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), " M -f.txt\n");
  expect_sound(repo);
}

TEST(ApplyHunk, HunkWithoutFinalLineFeed) {
  Repo repo;
  repo.write("end.txt", "a\nb\nc");
  repo.commit("base");
  repo.write("end.txt", "a\nb\nC");
  const auto patches = hunk_patches(diff(repo, false, "end.txt"));
  ASSERT_EQ(patches.size(), 1u);
  // Without this marker in the patch git would stage "C" with a line feed after it.
  ASSERT_NE(patches[0].find("\\ No newline at end of file"), std::string::npos);

  auto done = worktree::apply_hunk(repo.dir(), patches[0], true);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(repo.git({"show", ":end.txt"}), "a\nb\nC");
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "M  end.txt\n");
  expect_sound(repo);
}

// apply.whitespace=fix would stage the line without its trailing spaces
// (the index left as it was, yet the hunk reported staged), =error would
// refuse it: the hunk goes in, and comes out, exactly as shown.
TEST(ApplyHunk, TrailingSpacesGoInAsShownWhateverApplyWhitespaceSays) {
  for (const char* setting : {"fix", "error", "strip"}) {
    SCOPED_TRACE(setting);
    Repo repo;
    repo.git({"config", "apply.whitespace", setting});
    repo.write("ws.txt", "a\nb\nc\n");
    repo.commit("base");
    const std::string spaced = "a  \nb\t\nc\n \n";
    repo.write("ws.txt", spaced);
    const auto patches = hunk_patches(diff(repo, false, "ws.txt"));
    ASSERT_EQ(patches.size(), 1u);

    auto done = worktree::apply_hunk(repo.dir(), patches[0], true);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(repo.git({"show", ":ws.txt"}), spaced);
    const auto staged = hunk_patches(diff(repo, true, "ws.txt"));
    ASSERT_EQ(staged.size(), 1u);
    done = worktree::apply_hunk(repo.dir(), staged[0], false);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(repo.git({"show", ":ws.txt"}), "a\nb\nc\n");
    expect_sound(repo);
  }
}

TEST(ApplyHunk, RefusedPatchLeavesTheIndexAsItWas) {
  Repo repo;
  repo.write("f.txt", numbered(1, 5));
  repo.commit("base");
  repo.write("f.txt", numbered(1, 5, "3"));
  const auto patches = hunk_patches(diff(repo, false, "f.txt"));
  ASSERT_EQ(patches.size(), 1u);
  // The index moves on after the diff was taken.
  repo.write("f.txt", numbered(1, 5, "2"));
  repo.git({"add", "f.txt"});
  repo.write("f.txt", numbered(1, 5, "3"));
  const std::string status = repo.git({"status", "--porcelain=v1"});

  for (bool stage : {true, false}) {
    SCOPED_TRACE(stage ? "stage" : "unstage");
    // git status may rewrite the index to refresh its cached file times, so each round reads the
    // bytes anew and compares them before running status again.
    const std::string index = read_file(repo.dir() / ".git/index");
    auto done = worktree::apply_hunk(repo.dir(), patches[0], stage);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text,
              "error: patch failed: f.txt:1\nerror: f.txt: patch does not apply");
    EXPECT_EQ(read_file(repo.dir() / ".git/index"), index);
    EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), status);
  }
  expect_sound(repo);
}

// The patch goes to git through an anonymous file: all of it arrives, from
// its first byte, and a git that exits without reading it is no broken
// pipe but gives its own verdict.
TEST(ApplyHunk, ThePatchArrivesWholeAndAnEarlyExitIsGitsOwnVerdict) {
  // As the program's entry points do.
  ::signal(SIGPIPE, SIG_IGN);
  Repo repo;
  const std::string patch(4 << 20, 'x');  // far more than a pipe holds
  const std::string got = (repo.dir() / "got").string();
  {
    // The patch needn't be a valid diff here, as the script only copies its standard input to a
    // file.
    testsupport::GitSpy spy("cat > '" + got + "'");
    ASSERT_TRUE(worktree::apply_hunk(repo.dir(), patch, true));
    EXPECT_EQ(spy.runs().size(), 1u);
  }
  std::ifstream in(got, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), patch);
  // This script never reads its input, so the error must come from its message and exit status,
  // not from a failed write.
  testsupport::GitSpy spy("echo 'error: refused' >&2; exit 1");
  auto done = worktree::apply_hunk(repo.dir(), patch, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "error: refused");
}

}  // namespace
