#pragma once
// Cutting git's unified diffs into hunks as their bytes arrive, so that a
// huge diff costs no more memory than what is kept of it.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seltra/worktree.hpp"

namespace seltra::worktree {

// The longest line kept whole; a longer one is cut there (its hunk then has
// no one-hunk patch, since the patch would not be the file's).
inline constexpr std::size_t kLineBytes = 1 << 20;

// Cuts the diff of one file into hunks, line by line. Hunks are kept until
// `kept_lines` lines (headers and body lines) are kept; the rest is only
// counted in `left_out`, and the hunk cut short loses its patch.
class HunkSplitter {
 public:
  explicit HunkSplitter(std::size_t kept_lines = std::numeric_limits<std::size_t>::max())
      : kept_lines_(kept_lines) {}

  // Any piece of the text; lines may span pieces.
  void feed(std::string_view bytes);
  // One whole line with its line feed (the last line may lack it); `cut`
  // when bytes of it were dropped.
  void feed_line(std::string_view raw, bool cut = false);
  // Ends the text: a last line without a line feed still counts.
  Diff finish();

 private:
  std::size_t kept_lines_;
  std::size_t kept_ = 0;
  bool full_ = false;
  // The header of the file part being read (all of it before its first
  // hunk), and whether lines still go to it.
  std::string preamble_;
  bool preamble_cut_ = false;
  bool in_preamble_ = true;
  std::string partial_;
  bool partial_cut_ = false;
  Diff diff_;
};

// The diff shown of an untracked folder: one hunk "untracked folder: N
// files" whose lines are the paths of the files in it (git ls-files
// --others -z: NUL-terminated, decoded for the lines), added; the first
// `kept_lines` of them, the rest counted in left_out. No patch: the folder
// is staged whole.
Diff folder_listing(std::string_view paths, std::size_t kept_lines);

// Undoes git's quoting of a path ("\"a\\tb\"" gives "a<TAB>b"): C escapes
// and octal bytes. Text not in double quotes is returned as it is.
std::string unquote_path(std::string_view quoted);

// The path a file's block of a multi-file diff is about, from the line that
// opens it ("diff --git a/P b/P" with "a/" and "b/" prefixes and the same
// path on both sides, or "diff --cc P"), as bytes (unquoted, not decoded);
// nothing for any other line.
std::optional<std::string> block_path(std::string_view line);

// Cuts the output of one `git diff` over many files into one Diff per file,
// as if each file had been asked for on its own. Blocks arrive in the order
// git prints them; a block that repeats the path of the one before it (a
// type change prints two) continues that file, as it would in a run of its
// own. Lines outside any block (git's "* Unmerged path" notes) are dropped.
class FileCutter {
 public:
  explicit FileCutter(std::size_t kept_lines = std::numeric_limits<std::size_t>::max())
      : kept_lines_(kept_lines), splitter_(kept_lines) {}

  void feed(std::string_view bytes);
  // Ends the text; the last block becomes ready.
  void finish();
  // The files whose blocks are complete, in order; taken out.
  std::vector<std::pair<std::string, Diff>> take_ready();

 private:
  void line(std::string_view raw, bool cut);
  void close_block();

  std::size_t kept_lines_;
  std::string partial_;
  bool partial_cut_ = false;
  std::optional<std::string> path_;
  HunkSplitter splitter_;
  std::vector<std::pair<std::string, Diff>> ready_;
};

}  // namespace seltra::worktree
