#pragma once
// The diff module's own record of one changed entry: what the tree
// comparison finds and what libgit2's rename detection reports, before it
// becomes a FileChange.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "git2/handles.hpp"
#include "seltra/diff.hpp"
#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::diff {

// What happened to an entry, as libgit2's tree diff names it.
enum class Delta : std::uint8_t { Added, Deleted, Modified, TypeChange, Renamed, Copied };

struct Change {
  Delta status = Delta::Modified;
  std::string path;      // raw bytes; the new path of a rename or copy
  std::string old_path;  // raw bytes; a rename's or copy's source, else empty
  std::uint32_t old_mode = 0, new_mode = 0;
  Oid old_id, new_id;
};

// One record of libgit2's tree-to-tree diff. Records of other statuses than
// an addition, deletion, rename, copy or type change count as modifications.
Change from_delta(const git_diff_delta& delta);

// The FileChange of a record: paths decoded lossily, ids kept for the sides
// whose mode is a file mode (100xxx).
FileChange describe(const Change& change);

// `changes` a slice at a time, for a caller that answers keys between the
// slices (a commit of 40 000 files takes tens of milliseconds).
class ChangesReader {
 public:
  // Reads the commit and the root trees; fails as `changes` does when the
  // commit or its tree can't be read. `repo` must outlive the reader.
  static Result<ChangesReader> start(const Repository& repo, const Oid& commit, Paths paths);
  ~ChangesReader();
  ChangesReader(ChangesReader&&) noexcept;
  ChangesReader& operator=(ChangesReader&&) noexcept;

  // Does about `budget` tree entries' worth of the work; true once take()
  // has the answer.
  bool step(std::size_t budget);
  // What `changes` gives, once step() said it is done.
  Result<std::vector<FileChange>> take();

 private:
  ChangesReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace seltra::diff
