#pragma once
// The line-diff engine: a histogram diff with git's indent heuristic, cut into
// unified-diff hunks exactly as `git diff --histogram` cuts them. Pure: no
// repository, no I/O.

#include <cstdint>
#include <string_view>
#include <vector>

namespace seltra::linediff {

enum class Op : std::uint8_t { Context, Added, Removed };

struct HunkLine {
  Op op;
  std::string_view bytes;  // the line as in the input, line feed included
};

struct Hunk {
  // 1-based starts; a side without lines in the hunk still gets the index of
  // its position plus one ("@@ -1,0 +1,N @@" for an added file).
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::vector<HunkLine> lines;  // within a change: removed lines, then added
};

// Hunks with `context` unchanged lines around each change; changes whose gap
// is at most 2 * context lines share a hunk. Lines end after each line feed;
// a last line without one differs from the same text with one. The views in
// the result point into `old_text` and `new_text`.
//
// The hunks are those of `git diff --histogram` (git 2.39, indent heuristic
// on) with the same context, except that git's headers write an empty side's
// start as the index before it. Where git refuses a pair ("unable to generate
// diff": a region of the old side with more than 64 distinct lines in one
// bucket of its hash table, which takes files crafted for it), the engine
// diffs that region with git's Myers algorithm instead, as it does for
// regions whose shared lines are all too frequent. Each side must have fewer
// than 2^31 lines.
std::vector<Hunk> diff(std::string_view old_text, std::string_view new_text,
                       std::uint32_t context = 3);

}  // namespace seltra::linediff
