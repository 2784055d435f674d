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

}  // namespace

std::vector<term::Span> graph(const seltra::history::Row& row) {
  const std::uint32_t columns = std::min(row.width, kGraphColumns);
  std::vector<term::Span> cells;
  cells.reserve(columns);
  for (std::uint32_t i = 0; i < columns; ++i) {
    const char* glyph = i == row.lane                   ? kDot
                        : contains(row.parent_lanes, i) ? kParent
                        : row.passes(i)                 ? kPassing
                                                        : " ";
    cells.push_back({glyph, term::Style{}.with_fg(colour::kPalette[i % 8])});
  }
  return cells;
}

term::Line commit_line(const seltra::history::Commit& commit) {
  term::Line line(graph(commit.row));
  line.spans.push_back({" ", term::Style{}});
  const term::Style label_style =
      term::Style{}.with_fg(colour::kPalette[commit.row.lane % 8]).with_bold();
  for (const std::string& label : commit.labels) {
    line.spans.push_back({"[" + label + "] ", label_style});
  }
  line.spans.push_back({commit.summary, term::Style{}});
  line.spans.push_back(
      {"  " + commit.id.short_hex() + "  " + commit.date, term::Style{}.with_fg(term::kDarkGrey)});
  return line;
}

}  // namespace tui
