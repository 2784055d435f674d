#pragma once
// The Files items and the Diff pane's text, made from the Session's values.

#include <cstddef>
#include <cstdint>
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

}  // namespace tui
