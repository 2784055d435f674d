// The stash's entries and what each saved, against git stash list and git
// stash show.

#include "seltra/stash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/repo.hpp"

namespace {

using testsupport::lines;
using testsupport::Repo;

char glyph(seltra::ChangeKind kind) {
  switch (kind) {
    case seltra::ChangeKind::Added:
      return 'A';
    case seltra::ChangeKind::Deleted:
      return 'D';
    case seltra::ChangeKind::Modified:
      return 'M';
    case seltra::ChangeKind::Untracked:
      return '?';
    default:
      return 'X';
  }
}

// "M\tpath" lines of git diff --name-status between two revisions.
std::vector<std::string> name_status(Repo& repo, const std::string& from, const std::string& to) {
  return lines(repo.git({"diff", "--no-renames", "--name-status", from, to}));
}

// Three stashes: a work-tree change; a staged change changed again in the
// work tree beside a file staged as it is; untracked files with a change.
TEST(Stash, EntriesAndWhatEachSavedAgainstGit) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("gone.txt", "gone\n");
  repo.commit("base");
  repo.write("a.txt", "a changed\n");
  repo.git_at_clock({"stash", "push", "-q", "-m", "work tree"});
  repo.write("a.txt", "a staged\n");
  repo.write("b.txt", "b staged\n");
  repo.remove("gone.txt");
  repo.git({"add", "-A"});
  repo.write("a.txt", "a staged, then changed\n");
  repo.git_at_clock({"stash", "push", "-q"});
  repo.write("new.txt", "new\n");
  repo.write("dir/also.txt", "also\n");
  repo.write("b.txt", "b again\n");
  repo.git_at_clock({"stash", "push", "-q", "--include-untracked", "-m", "with untracked"});

  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  const auto entries = seltra::stash::list(*opened);
  ASSERT_TRUE(entries.ok()) << entries.error().text;
  const auto listed = lines(repo.git({"stash", "list", "--format=%gd%x09%H%x09%gs"}));
  ASSERT_EQ(entries->size(), 3u);
  ASSERT_EQ(listed.size(), 3u);
  for (std::size_t n = 0; n < listed.size(); ++n) {
    const auto& e = (*entries)[n];
    EXPECT_EQ(e.name() + "\t" + e.id.hex() + "\t" + e.message, listed[n]);
  }
  EXPECT_EQ((*entries)[1].message.rfind("WIP on main: ", 0), 0u) << (*entries)[1].message;

  for (const auto& e : *entries) {
    SCOPED_TRACE(e.name());
    const auto saved = seltra::stash::changes(*opened, e.id, seltra::Paths{});
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    // The work tree's part and the untracked files: git stash show's.
    std::vector<std::string> shown, staged;
    for (const auto& f : *saved) {
      const std::string line = std::string(1, glyph(f.kind)) + "\t" + f.path;
      (f.staged ? staged : shown).push_back(line);
    }
    auto expected = lines(repo.git(
        {"stash", "show", "--no-renames", "--name-status", "--include-untracked", e.name()}));
    const auto untracked = lines(
        repo.git({"stash", "show", "--no-renames", "--name-status", "--only-untracked", e.name()}));
    for (const auto& u : untracked) {
      std::erase(expected, u);
      expected.push_back("?" + u.substr(1));
    }
    EXPECT_EQ(shown, expected);
    // The staged part: the index against the base where it differs from
    // the work tree.
    std::vector<std::string> differing;
    const auto index = name_status(repo, e.name() + "^1", e.name() + "^2");
    const auto work = name_status(repo, e.name() + "^1", e.name());
    for (const auto& line : index) {
      const bool same =
          std::find(work.begin(), work.end(), line) != work.end() &&
          repo.try_git({"diff", "--quiet", e.name() + "^2", e.name(), "--", line.substr(2)})
                  .status == 0;
      if (!same) differing.push_back(line);
    }
    EXPECT_EQ(staged, differing);
  }
  // The middle stash: a.txt staged and changed again is there twice, b.txt
  // and the deletion staged as they are only once.
  const auto middle = seltra::stash::changes(*opened, (*entries)[1].id, seltra::Paths{});
  ASSERT_TRUE(middle.ok());
  std::vector<std::string> labels;
  for (const auto& f : *middle) labels.push_back(seltra::diff::label(f));
  EXPECT_EQ(labels, (std::vector<std::string>{"a.txt", "b.txt", "gone.txt", "a.txt (staged)"}));
  // Paths limit each part.
  const auto limited =
      seltra::stash::changes(*opened, (*entries)[0].id, seltra::Paths::of({"dir"}));
  ASSERT_TRUE(limited.ok());
  ASSERT_EQ(limited->size(), 1u);
  EXPECT_EQ((*limited)[0].path, "dir/also.txt");
  EXPECT_EQ((*limited)[0].kind, seltra::ChangeKind::Untracked);
}

TEST(Stash, NoStashIsNoEntry) {
  Repo repo;
  repo.commit("base");
  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  const auto entries = seltra::stash::list(*opened);
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries->empty());
}

}  // namespace
