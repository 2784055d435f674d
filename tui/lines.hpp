#pragma once
// The Files items and the Diff pane's text, made from the Session's values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "seltra/session.hpp"
#include "term/style.hpp"

namespace tui {

// One Files item: "{glyph} {path}" (commit files, default style) or
// "{glyph} {label}" in the side's colour (working-tree entries).
term::Line file_item(const seltra::diff::FileChange& change);
term::Line file_item(const seltra::worktree::Entry& entry, seltra::Side side);
// Files list items.
std::vector<term::Line> file_items(const std::vector<seltra::diff::FileChange>& files);
std::vector<term::Line> file_items(const std::vector<seltra::worktree::Entry>& entries,
                                   seltra::Side side);

// The Diff pane's text and the index of the selected file's header line
// (0 when none; at most 65535).
std::pair<std::vector<term::Line>, std::uint16_t> diff_lines(const seltra::Session& session);
// Lines [first, first + count) of that text, built without the lines
// around them, so a frame costs what the pane shows, not the diff's size.
std::vector<term::Line> diff_window(const seltra::Session& session, std::size_t first,
                                    std::size_t count);
// The header index alone, counted without building the text.
std::uint16_t diff_header(const seltra::Session& session);
// The number of lines of that text.
std::size_t diff_height(const seltra::Session& session);

// What line `line` of that text is: which file block (an index into the
// Session's diffs), the hunk whose header is at or above it in that block
// (none on the file's own header line), and which line of that hunk it is
// (none on the hunk's header and the empty lines after the hunks). Nothing
// past the last block.
struct DiffSpot {
  std::size_t block = 0;
  std::optional<std::size_t> hunk;
  std::optional<std::size_t> line;
  friend bool operator==(const DiffSpot&, const DiffSpot&) = default;
};
std::optional<DiffSpot> diff_spot(const seltra::Session& session, std::size_t line);
// The text's line of `spot` (the hunk's header when spot.line is none, the
// block's header when spot.hunk is none).
std::size_t diff_line_of(const seltra::Session& session, const DiffSpot& spot);

}  // namespace tui
