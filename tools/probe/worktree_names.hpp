/*
 * Converts the working tree's sides and change kinds to fixed words, and a side's word back to its
 * value. side_name and side_named must keep the same two spellings, so that a printed side can be
 * given back as an argument.
 */
#pragma once
// The names the working-tree sub-commands print and read.

#include <optional>
#include <string_view>

#include "seltra/worktree.hpp"

namespace probe {

inline const char* side_name(seltra::worktree::Side side) {
  return side == seltra::worktree::Side::Staged ? "staged" : "unstaged";
}

// The match is exact, so "Staged" or an empty name gives nullopt.
inline std::optional<seltra::worktree::Side> side_named(std::string_view name) {
  if (name == "staged") return seltra::worktree::Side::Staged;
  if (name == "unstaged") return seltra::worktree::Side::Unstaged;
  return std::nullopt;
}

inline const char* kind_name(seltra::ChangeKind kind) {
  switch (kind) {
    case seltra::ChangeKind::Added:
      return "Added";
    case seltra::ChangeKind::Deleted:
      return "Deleted";
    case seltra::ChangeKind::Modified:
      return "Modified";
    case seltra::ChangeKind::Renamed:
      return "Renamed";
    case seltra::ChangeKind::Untracked:
      return "Untracked";
    case seltra::ChangeKind::Conflicted:
      return "Conflicted";
  }
  return "?";
}

}  // namespace probe
