#pragma once
// Reading and writing one work-tree file in this process, for the changes
// that must see or put back its exact bytes: never through a symbolic link,
// never blocking on a FIFO, a new file written whole before it takes the
// old one's place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra::worktree {

struct File {
  std::string bytes;
  std::uint32_t permissions = 0644;  // the mode's low 12 bits

  // The mode git records for it.
  std::uint32_t git_mode() const { return (permissions & 0100) ? 0100755 : 0100644; }
};

// The regular file at `path` (bytes, under the work tree): nothing when
// there is none; an error when something else is there (a link, a folder)
// or it cannot be read.
Result<std::optional<File>> read_file(const git::Tree& dir, const std::string& path);

// Puts `file` at `path`: written to a new file beside it, then renamed over
// whatever is there, so that the path holds either the old bytes or all of
// the new ones.
Status write_file(const git::Tree& dir, const std::string& path, const File& file);

// Removes the file at `path`; one already gone is no error.
Status remove_file(const git::Tree& dir, const std::string& path);

}  // namespace seltra::worktree
