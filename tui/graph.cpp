/*
 * Builds a commit's History line from coloured spans. columns() settles how many lane columns fit
 * and whether the commit's own lane is cut off; graph() and graph_cells() both go by its answer,
 * so the count matches the spans drawn. commit_line() then adds the text after those cells.
 */
#include "graph.hpp"

#include <algorithm>
#include <string>

#include "colours.hpp"

namespace tui {
namespace {

constexpr const char* kDot = "●";
constexpr const char* kParent = "┐";
constexpr const char* kPassing = "│";

bool contains(const std::vector<std::uint32_t>& lanes, std::uint32_t i) {
  return std::find(lanes.begin(), lanes.end(), i) != lanes.end();
}

// The lane columns drawn for a row, and whether its own lane is beyond them.
struct Columns {
  std::uint32_t count = 0;
  bool hidden = false;
};

Columns columns(const seltra::history::Row& row, GraphForm form, std::uint32_t room) {
  std::uint32_t limit = kGraphColumns;
  if (form == GraphForm::Wide) {
    // Every lane that fits; when the dot does not, one column is kept for
    // the "›".
    limit = row.lane < room ? room : std::max<std::uint32_t>(room, 2) - 1;
  }
  // Cut, a row of width 20 with its dot in lane 15 gives 12 columns and hidden. Wide with room 10,
  // lane 9 gets all 10 columns, but lane 12 gets 9 and the mark fills the tenth.
  const std::uint32_t count = std::min(row.width, limit);
  return {count, row.lane >= count};
}

}  // namespace

std::size_t graph_cells(const seltra::history::Row& row, GraphForm form, std::uint32_t room) {
  const Columns c = columns(row, form, room);
  return std::size_t{c.count} + (c.hidden ? 1 : 0);
}

std::vector<term::Span> graph(const seltra::history::Row& row, GraphForm form, std::uint32_t room) {
  const Columns c = columns(row, form, room);
  std::vector<term::Span> cells;
  cells.reserve(std::size_t{c.count} + 1);
  for (std::uint32_t i = 0; i < c.count; ++i) {
    // The dot takes the place of whatever lane the last column held: lane 15 is drawn in column 11
    // with palette entry 7.
    if (c.hidden && i + 1 == c.count) {
      cells.push_back({kDot, term::Style{}.with_fg(colour::kPalette[row.lane % 8])});
      break;
    }
    // The first match wins, so a lane that both passes and leads to a parent shows the parent's
    // corner.
    const char* glyph = i == row.lane                   ? kDot
                        : contains(row.parent_lanes, i) ? kParent
                        : row.passes(i)                 ? kPassing
                                                        : " ";
    cells.push_back({glyph, term::Style{}.with_fg(colour::kPalette[i % 8])});
  }
  if (c.hidden) cells.push_back({kHiddenLanes, term::Style{}.with_fg(term::kDarkGrey)});
  return cells;
}

term::Line commit_line(const seltra::history::Commit& commit, GraphForm form, std::uint32_t room,
                       const Head* head) {
  term::Line line(graph(commit.row, form, room));
  // highlight_commit in the History pane counts the graph cells plus this one span to find where
  // the text starts.
  line.spans.push_back({" ", term::Style{}});
  const term::Style label_style =
      term::Style{}.with_fg(colour::kPalette[commit.row.lane % 8]).with_bold();
  const bool at_head = head && head->id == commit.id;
  if (at_head && !head->branch) line.spans.push_back({"[HEAD] ", label_style});
  bool marked = false;
  for (const std::string& label : commit.labels) {
    // A tag may share the branch's name: the first such label (refs/heads/
    // sorts before refs/remotes/ and refs/tags/) is the branch's.
    const bool current = at_head && !marked && head->branch && label == *head->branch;
    marked = marked || current;
    line.spans.push_back({(current ? "[@" : "[") + label + "] ", label_style});
  }
  line.spans.push_back({commit.summary, term::Style{}});
  // The id and date stay together as the last span, after two spaces, because highlight_commit
  // finds the id's digits by that layout.
  line.spans.push_back(
      {"  " + commit.id.short_hex() + "  " + commit.date, term::Style{}.with_fg(term::kDarkGrey)});
  return line;
}

}  // namespace tui
