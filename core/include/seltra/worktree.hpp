#pragma once
// The working tree's status as git reports it.

#include <cstdint>
#include <string>
#include <vector>

#include "seltra/diff.hpp"

namespace seltra::worktree {

enum class Side : std::uint8_t { Staged = 0, Unstaged = 1 };

struct Entry {
  std::string label;  // what the Files pane shows: path, or "old → new"
  std::string path;   // as git printed it; what later git commands get
  ChangeKind kind = ChangeKind::Modified;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Changes {
  std::vector<Entry> staged;
  std::vector<Entry> unstaged;

  const std::vector<Entry>& of(Side side) const { return side == Side::Staged ? staged : unstaged; }
};

}  // namespace seltra::worktree
