#pragma once
// The coloured lane cells at the start of a commit's History line, and the
// commit's whole History line.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "seltra/history.hpp"
#include "term/style.hpp"

namespace tui {

// At most this many lane columns are drawn in the usual form.
inline constexpr std::uint32_t kGraphColumns = 12;
// After a dot drawn at the last column for a lane beyond it.
inline constexpr const char* kHiddenLanes = "\u203a";

// How the graph is drawn: its first kGraphColumns lane columns (the usual
// form, `w` toggles), or every lane the row uses.
enum class GraphForm : std::uint8_t { Cut, Wide };

// One span per lane column, for columns 0 .. min(width, limit) - 1, where
// limit is kGraphColumns for the cut form and `room` (the columns there are
// to draw in) for the wide one. A commit whose own lane lies beyond the
// limit keeps its dot: the last column shows it, in its lane's colour, and a
// dark-grey "›" after it stands for the lanes hidden between.
std::vector<term::Span> graph(const seltra::history::Row& row, GraphForm form = GraphForm::Cut,
                              std::uint32_t room = std::numeric_limits<std::uint32_t>::max());
// How many spans graph() gives for that row.
std::size_t graph_cells(const seltra::history::Row& row, GraphForm form = GraphForm::Cut,
                        std::uint32_t room = std::numeric_limits<std::uint32_t>::max());

// Where HEAD is: its commit, and the branch it names (none when detached).
struct Head {
  seltra::Oid id;
  std::optional<std::string> branch;
};

// The History line of a commit: graph cells, a space, the labels, the
// summary, and the short id and date in dark grey. On HEAD's commit the
// checked-out branch's label is "[@name]", and a detached HEAD has the label
// "[HEAD]" before the others.
term::Line commit_line(const seltra::history::Commit& commit, GraphForm form = GraphForm::Cut,
                       std::uint32_t room = std::numeric_limits<std::uint32_t>::max(),
                       const Head* head = nullptr);

}  // namespace tui
