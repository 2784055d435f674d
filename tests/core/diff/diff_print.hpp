#pragma once
// gtest printers for the commit diff types, so failures show texts rather
// than bytes. Found by argument-dependent lookup.

#include <ostream>

#include "seltra/diff.hpp"

namespace seltra {

inline void PrintTo(const Hunk& h, std::ostream* os) {
  *os << "\n" << h.header;
  for (const Line& l : h.lines)
    *os << "\n"
        << " +-\\"[static_cast<int>(l.kind) & 3] << l.text;
}

namespace diff {

inline void PrintTo(const FileChange& f, std::ostream* os) {
  static constexpr const char* kNames[] = {"Added",   "Deleted",   "Modified",
                                           "Renamed", "Untracked", "Conflicted"};
  *os << kNames[static_cast<int>(f.kind) % 6] << " " << (f.old ? f.old->short_hex() : "-") << " "
      << (f.new_ ? f.new_->short_hex() : "-") << " '" << label(f) << "'";
}

}  // namespace diff
}  // namespace seltra
