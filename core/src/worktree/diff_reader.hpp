#pragma once
// The diffs of one side's entries in list order, for the Diff pane: tracked
// files in batches, one git run for many files read only as far as they are
// asked for; untracked files one git run each.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "seltra/git.hpp"
#include "seltra/worktree.hpp"
#include "worktree/hunks.hpp"

namespace seltra::worktree {

// The most files one batched run asks for (its command line stays short).
inline constexpr std::size_t kBatchFiles = 512;

class DiffReader {
 public:
  // `entries` is the side's list; it must outlive the DiffReader.
  DiffReader(git::Tree dir, Side side, const std::vector<Entry>& entries)
      : dir_(std::move(dir)), side_(side), entries_(entries) {}

  // The diff of entries[index], as `patch` gives it. Asked for in ascending
  // order of index, a batch's run is read once from start to end. When a
  // batched run fails, each of its files is run on its own, so that every
  // error lands on its own file.
  Result<Diff> get(std::size_t index);
  // `get` without blocking: nothing while git has not yet written all of
  // the file's diff (wait on `watch` and ask again).
  std::optional<Result<Diff>> try_get(std::size_t index);
  // Appends the pipes of the run that the last try_get waits for.
  void watch(std::vector<pollfd>& fds) const;

 private:
  struct Batch {
    // Declared so that the batch counts as default-constructible while the
    // enclosing class is still incomplete (clang asks at optional<Batch>).
    Batch() {}
    std::size_t first = 0, end = 0;  // the indices it covers
    std::optional<git::Child> child;
    FileCutter cutter{kKeptLines};
    std::map<std::string, Diff> ready;
    bool failed = false;
  };
  // The run of one untracked file, or of one tracked file whose batch failed.
  struct Single {
    Single() {}
    std::size_t index = 0;
    std::optional<git::Child> child;
    HunkSplitter splitter{kKeptLines};
    bool untracked = false;
  };
  void start(std::size_t index);
  // Reads on until the block of `path` is ready or the run ends; without
  // `block`, only what is there now. True when it is ready or the run ended.
  bool read_until(const std::string& path, bool block);
  // The diff of entries[index] through a run of its own; nothing yet
  // while that run goes on (without `block`).
  std::optional<Result<Diff>> single(std::size_t index, bool block);
  std::optional<Result<Diff>> fetch(std::size_t index, bool block);

  git::Tree dir_;
  Side side_;
  const std::vector<Entry>& entries_;
  std::optional<Batch> batch_;
  std::optional<Single> single_;
};

}  // namespace seltra::worktree
