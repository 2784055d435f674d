#include "graph.hpp"

#include <algorithm>
#include <string>

namespace tui {
namespace {

constexpr const char* kDot = "●";
constexpr const char* kParent = "┐";
constexpr const char* kPassing = "│";

bool contains(const std::vector<std::uint32_t>& lanes, std::uint32_t i) {
  return std::find(lanes.begin(), lanes.end(), i) != lanes.end();
}

}  // namespace

const std::array<term::Color, 8> kGraphPalette = {
    term::Color::rgb(92, 157, 255),  term::Color::rgb(109, 212, 126),
    term::Color::rgb(255, 166, 87),  term::Color::rgb(212, 126, 255),
    term::Color::rgb(255, 209, 84),  term::Color::rgb(79, 214, 210),
    term::Color::rgb(255, 126, 154), term::Color::rgb(158, 167, 179),
};

std::vector<term::Span> graph(const seltra::history::Row& row) {
  const std::uint32_t columns = std::min(row.width, kGraphColumns);
  std::vector<term::Span> cells;
  cells.reserve(columns);
  for (std::uint32_t i = 0; i < columns; ++i) {
    const char* glyph = i == row.lane                   ? kDot
                        : contains(row.parent_lanes, i) ? kParent
                        : row.passes(i)                 ? kPassing
                                                        : " ";
    cells.push_back({glyph, term::Style{}.with_fg(kGraphPalette[i % 8])});
  }
  return cells;
}

term::Line commit_line(const seltra::history::Commit& commit) {
  term::Line line(graph(commit.row));
  line.spans.push_back({" ", term::Style{}});
  const term::Style label_style =
      term::Style{}.with_fg(kGraphPalette[commit.row.lane % 8]).with_bold();
  for (const std::string& label : commit.labels) {
    line.spans.push_back({"[" + label + "] ", label_style});
  }
  line.spans.push_back({commit.summary, term::Style{}});
  line.spans.push_back(
      {"  " + commit.id.short_hex() + "  " + commit.date, term::Style{}.with_fg(term::kDarkGrey)});
  return line;
}

}  // namespace tui
