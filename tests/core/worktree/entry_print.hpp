#pragma once
// gtest printers for the working tree's entries (and, through diff_print,
// hunks), so failures show texts rather than bytes.

#include <ostream>

#include "../diff/diff_print.hpp"
#include "seltra/worktree.hpp"

namespace seltra::worktree {

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << testing::PrintToString(e.label) << " " << testing::PrintToString(e.path) << " kind "
      << static_cast<int>(e.kind) << " from " << testing::PrintToString(e.renamed_from)
      << (e.unmerged ? " unmerged" : "") << "}";
}

}  // namespace seltra::worktree
