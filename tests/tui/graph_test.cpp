/*
 * Checks how one history row becomes coloured one-cell spans, and how a commit's whole line is put
 * together around them. Rows come from the layout code for the worked examples and are built by
 * hand for the edge cases; graph() turns each into spans, whose joined text and styles are then
 * compared. The default form stops at twelve columns, the wide form at the room it is given, and
 * in both a dot past the cut is pulled back in with a marker after it.
 */
#include "graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "colours.hpp"
#include "history/layout.hpp"
#include "lane_examples.hpp"

namespace tui {
namespace {

using seltra::history::Row;

std::string cells(const std::vector<term::Span>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.text;
  return out;
}

TEST(Graph, WorkedExamplesDrawTheirGlyphs) {
  for (const auto& example : testsupport::lane_examples()) {
    SCOPED_TRACE(example.name);
    std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
    for (const auto& r : example.rows) pairs.emplace_back(r.id, r.parents);
    const auto rows = seltra::history::layout(pairs);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + example.rows[i].id);
      const auto spans = graph(rows[i]);
      // One span per lane is sure only while a row fits the default form's twelve columns, so the
      // worked examples have to stay that narrow.
      EXPECT_EQ(spans.size(), rows[i].width);
      EXPECT_EQ(cells(spans), example.rows[i].cells);
    }
  }
}

TEST(Graph, ColumnsUseThePaletteByIndexAndAreNeverBold) {
  // Lane 9 is the dot; columns 0..8 pass; 13 lanes wide, 12 drawn.
  std::vector<std::uint32_t> passing;
  // Lane 10 is left out because it is the parent and gets the corner; lane 12 is there only to
  // make the row 13 wide.
  for (std::uint32_t i = 0; i < 13; ++i)
    if (i != 9 && i != 10) passing.push_back(i);
  const auto spans = graph(Row::make(9, {10}, passing));
  ASSERT_EQ(spans.size(), 12u);
  EXPECT_EQ(cells(spans), "│││││││││●┐│");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].style.fg, colour::kPalette[i % 8]) << i;
    EXPECT_FALSE(spans[i].style.bold);
  }
  // A literal colour pins the palette itself: column 9 takes entry 9 % 8 = 1.
  EXPECT_EQ(spans[9].style.fg, term::Color::rgb(109, 212, 126));
}

TEST(Graph, WideRowsAreCutAtTwelveColumns) {
  // 15 lanes, the dot at lane 5: the 13th lane and beyond are not drawn.
  std::vector<std::uint32_t> passing;
  for (std::uint32_t i = 0; i < 15; ++i)
    if (i != 5) passing.push_back(i);
  // The parent is the dot's own lane, so no corner is drawn.
  EXPECT_EQ(cells(graph(Row::make(5, {5}, passing))), "│││││●││││││");
  // The dot at lane 11 is the last column drawn: nothing is hidden from it.
  EXPECT_EQ(cells(graph(Row::make(11, {}, {0, 13}))), "│          ●");
}

TEST(Graph, ADotBeyondTheCutStandsInTheLastColumnBeforeAMarker) {
  struct Case {
    const char* name;
    Row row;
    const char* cut;
  };
  // Lanes 12 and 14 take palette entries 4 and 6, which tells the lane's colour from that of
  // column 11, entry 3. Lane 19 also gives 3, so it cannot show the difference. In the first case
  // the passing lane 11 gives up its column to the dot.
  const Case cases[] = {
      {"lane 12", Row::make(12, {12}, {0, 1, 11}), "││         ●›"},
      {"lane 14, parent at 0", Row::make(14, {0}, {1, 3}), "┐│ │       ●›"},
      {"lane 19 of 20", Row::make(19, {19}, {0, 11, 18}), "│          ●›"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spans = graph(c.row);
    EXPECT_EQ(cells(spans), c.cut);
    ASSERT_EQ(spans.size(), 13u);
    // The width reported for a row has to agree with the spans drawn, marker included.
    EXPECT_EQ(graph_cells(c.row), 13u);
    // The dot in its own lane's colour, the marker in dark grey.
    EXPECT_EQ(spans[11].style.fg, colour::kPalette[c.row.lane % 8]);
    EXPECT_FALSE(spans[11].style.bold);
    EXPECT_EQ(spans[12].style.fg, term::kDarkGrey);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(spans[i].style.fg, colour::kPalette[i % 8]);
  }
}

TEST(Graph, WideFormDrawsEveryLaneUnlessThePaneIsNarrower) {
  const Row row = Row::make(14, {0, 16}, {1, 3, 15});
  const auto spans = graph(row, GraphForm::Wide);
  EXPECT_EQ(cells(spans), "┐│ │          ●│┐");
  ASSERT_EQ(spans.size(), 17u);
  EXPECT_EQ(graph_cells(row, GraphForm::Wide), 17u);
  for (std::size_t i = 0; i < spans.size(); ++i)
    EXPECT_EQ(spans[i].style.fg, colour::kPalette[i % 8]) << i;
  // Rows that fit are drawn whole; rows wider than the room keep a column
  // for the marker when their dot is beyond it.
  EXPECT_EQ(cells(graph(row, GraphForm::Wide, 17)), "┐│ │          ●│┐");
  // The dot's lane 14 still fits in 16 columns, so lane 16 is dropped without a marker.
  EXPECT_EQ(cells(graph(row, GraphForm::Wide, 16)), "┐│ │          ●│");
  // Here the marker comes out of the room: lanes 0 to 7, the dot in column 8, the marker in column
  // 9. The default form adds it as a 13th cell instead.
  EXPECT_EQ(cells(graph(row, GraphForm::Wide, 10)), "┐│ │    ●›");
  EXPECT_EQ(graph_cells(row, GraphForm::Wide, 10), 10u);
  // Dot and marker are the least that is drawn, even when that is wider than the room.
  EXPECT_EQ(cells(graph(row, GraphForm::Wide, 0)), "●›");
  // The usual rows draw the same in both forms.
  for (const auto& narrow : {Row::make(0, {}, {}), Row::make(2, {0, 3}, {1})})
    EXPECT_EQ(cells(graph(narrow, GraphForm::Wide)), cells(graph(narrow)));
}

TEST(Graph, CommitLineSpans) {
  seltra::history::Commit c;
  c.id = *seltra::Oid::parse("0123456789abcdef0123456789abcdef01234567");
  c.summary = "Fix parser";
  c.date = "2024-02-29";
  c.labels = {"main", "v1.0"};
  c.row = Row::make(2, {2}, {0});
  const term::Line line = commit_line(c);
  // Labels take the colour of the commit's lane, here 2, so they match its dot.
  const term::Style label = term::Style{}.with_fg(colour::kPalette[2]).with_bold();
  const std::vector<std::pair<std::string, term::Style>> want = {
      {"│", term::Style{}.with_fg(colour::kPalette[0])},
      {" ", term::Style{}.with_fg(colour::kPalette[1])},
      {"●", term::Style{}.with_fg(colour::kPalette[2])},
      {" ", term::Style{}},
      {"[main] ", label},
      {"[v1.0] ", label},
      {"Fix parser", term::Style{}},
      {"  01234567  2024-02-29", term::Style{}.with_fg(term::kDarkGrey)},
  };
  ASSERT_EQ(line.spans.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(line.spans[i].text, want[i].first) << i;
    EXPECT_EQ(line.spans[i].style, want[i].second) << i;
  }
}

TEST(Graph, CommitLineWithoutLabelsOrDate) {
  seltra::history::Commit c;
  c.summary = "";
  c.row = Row::make(0, {}, {});
  const term::Line line = commit_line(c);
  // Dot, separator, summary and tail: an empty summary keeps its span, and the tail its two spaces
  // before the missing date.
  ASSERT_EQ(line.spans.size(), 4u);
  EXPECT_EQ(line.spans[3].text, "  00000000  ");
}

}  // namespace
}  // namespace tui
