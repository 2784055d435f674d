#pragma once
// The coloured lane cells at the start of a commit's History line, and the
// commit's whole History line.

#include <vector>

#include "seltra/history.hpp"
#include "term/style.hpp"

namespace tui {

// At most this many lane columns are drawn; wider rows lose their right part.
inline constexpr std::uint32_t kGraphColumns = 12;

// One span per lane column, for columns 0 .. min(width, 12) - 1.
std::vector<term::Span> graph(const seltra::history::Row& row);

// The History line of a commit: graph cells, a space, the labels, the
// summary, and the short id and date in dark grey.
term::Line commit_line(const seltra::history::Commit& commit);

}  // namespace tui
