// The changes of some lines of a file on their own, without a Session: what
// happens around git's run (an --intent-to-add entry taken out again, an
// index refused before git runs). The tables that compare the results with
// git's are the Session's (tests/core/session/partial_test.cpp).

#include "worktree/change.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "lines_of_text.hpp"
#include "seltra/repo.hpp"
#include "seltra/worktree.hpp"

namespace {

namespace worktree = seltra::worktree;
using seltra::Hunk;
using testsupport::numbered;
using testsupport::Repo;
using testsupport::with_line;
using worktree::Apply;
using worktree::Side;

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

}  // namespace
