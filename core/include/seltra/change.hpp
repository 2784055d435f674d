#pragma once
// What commit diffs and working-tree diffs both produce: the kind of a
// changed file, and hunks of lines.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace seltra {

// Shared by commits and the working tree.
enum class ChangeKind : std::uint8_t {
  Added = 0,
  Deleted = 1,
  Modified = 2,
  Renamed = 3,
  Untracked = 4,
  Conflicted = 5,
};

enum class LineKind : std::uint8_t { Context = 0, Added = 1, Removed = 2, Marker = 3 };

struct Line {
  std::string text;  // without marker, decoded, trailing white space removed
  LineKind kind = LineKind::Context;
  friend bool operator==(const Line&, const Line&) = default;
};

struct Hunk {
  std::string header;  // "@@ -a,b +c,d @@", or "binary file"
  std::vector<Line> lines;
  std::optional<std::string> patch;  // one-hunk patch text (working tree only)
  friend bool operator==(const Hunk&, const Hunk&) = default;
};

}  // namespace seltra
