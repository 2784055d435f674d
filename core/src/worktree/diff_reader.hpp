#pragma once
// The diffs of one side's entries in list order, for the Diff pane: tracked
// files in batches, one git run for many files read only as far as they are
// asked for; untracked files one git run each. The runs are children of the
// owner's set, which the owner pumps and whose ended children it hands back
// with `take`; nothing here waits.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/children.hpp"
#include "seltra/worktree.hpp"
#include "worktree/hunks.hpp"

namespace seltra::worktree {

// The most files one batched run asks for (its command line stays short).
inline constexpr std::size_t kBatchFiles = 512;

class DiffReader {
 public:
  // Its runs go into `children` (which must outlive it) with `tag`.
  DiffReader(git::Children& children, git::Tag tag, git::Tree dir, Side side,
             std::vector<Entry> entries);
  // Lets its runs still going go.
  ~DiffReader();
  DiffReader(const DiffReader&) = delete;
  DiffReader& operator=(const DiffReader&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }

  // The diff of entries[index], as `patch` gives it, once git has written
  // all of it; nothing yet otherwise (the set's watch wakes the owner when
  // more comes). Asked for in ascending order of index, a batch's run is
  // read once from start to end. When a batched run fails, each of its
  // files is run on its own, so that every error lands on its own file.
  std::optional<Result<Diff>> try_get(std::size_t index);
  // Takes in a child that ended; false when it is none of this reader's.
  bool take(git::Ended& done);
  // try_get waited for, for a reader whose set holds nothing else (every
  // child that ends meanwhile is taken in here).
  Result<Diff> get(std::size_t index);

 private:
  struct Batch {
    // Declared so that the batch counts as default-constructible while the
    // enclosing class is still incomplete (clang asks at optional<Batch>).
    Batch() {}
    std::size_t first = 0, end = 0;  // the indices it covers
    git::Children::Id id = 0;        // its run, 0 when it could not start
    FileCutter cutter{kKeptLines};
    std::map<std::string, Diff> ready;
    std::optional<git::Exit> exit;  // once the run has ended
  };
  // The run of one untracked file, or of one tracked file whose batch failed.
  struct Single {
    Single() {}
    std::size_t index = 0;
    git::Children::Id id = 0;
    HunkSplitter splitter{kKeptLines};
    std::optional<git::Exit> exit;
    bool folder = false;  // an untracked folder: its files listed, whole
  };
  void start(std::size_t index);
  bool failed() const;
  // The diff of entries[index] through a run of its own; nothing yet
  // while that run goes on.
  std::optional<Result<Diff>> single(std::size_t index);
  void drop(git::Children::Id id);

  git::Children& children_;
  git::Tag tag_;
  git::Tree dir_;
  Side side_;
  std::vector<Entry> entries_;
  std::optional<Batch> batch_;
  std::optional<Single> single_;
};

// The diff of `entry` when it needs no git run: an untracked file gone,
// unreadable, not a regular one, a link or binary.
std::optional<Diff> untracked_without_git(const git::Tree& dir, const Entry& entry);

// The hunks of an untracked file's diff against /dev/null: git ends it with
// 1 whenever the sides differ, and neither the exit status nor standard
// error say anything there; no hunk has a one-hunk patch.
Diff untracked_diff(HunkSplitter& splitter);

}  // namespace seltra::worktree
