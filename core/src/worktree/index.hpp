#pragma once
// What the index holds for one path, and blobs, read in this process
// through libgit2: the reads a partial change makes before and after git
// runs, without a git run of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "seltra/oid.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::worktree {

// A path's entry at stage 0, or the sign that it has merge stages.
struct IndexEntry {
  std::uint32_t mode = 0;
  Oid blob;
  bool intent = false;    // added with --intent-to-add: no content yet
  bool unmerged = false;  // stages 1 to 3 instead (mode and blob then unset)
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The index file of `repo` as it is on disk now, read afresh (never a copy
// libgit2 kept): the entry of `path` (bytes), nothing when it has none.
// Fails with libgit2's text on an index it cannot read (a split or sparse
// index).
Result<std::optional<IndexEntry>> read_index_entry(const Repository& repo, std::string_view path);

// A blob's bytes.
Result<std::string> read_blob(const Repository& repo, const Oid& id);

// The id git gives `bytes` as a blob.
Oid blob_id(std::string_view bytes);

}  // namespace seltra::worktree
