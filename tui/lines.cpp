// The Files items and the Diff pane's text.

#include <string>

#include "colours.hpp"
#include "tui.hpp"

namespace tui {
namespace {

using seltra::ChangeKind;
using seltra::LineKind;
using term::Color;
using term::Line;
using term::Style;

constexpr Color kUnstaged = colour::kOrange;
constexpr Color kStaged = colour::kGreen;
constexpr Color kCommitFile = colour::kYellow;
constexpr Color kHunkHeader = colour::kBlue;
constexpr Color kRemoved = colour::kPink;

const char* glyph(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added:
      return "+";
    case ChangeKind::Deleted:
      return "\u2212";
    case ChangeKind::Modified:
      return "~";
    case ChangeKind::Renamed:
      return "\u2192";
    case ChangeKind::Untracked:
      return "?";
    case ChangeKind::Conflicted:
      return "!";
  }
  return "?";
}

Color side_colour(seltra::Side side) {
  return side == seltra::Side::Unstaged ? kUnstaged : kStaged;
}

std::string labelled(ChangeKind kind, const std::string& label) {
  std::string s = glyph(kind);
  s += ' ';
  s += label;
  return s;
}

Line diff_line(const seltra::Line& line) {
  switch (line.kind) {
    case LineKind::Context:
      return Line(" " + line.text, Style{}.with_fg(term::kGrey));
    case LineKind::Added:
      return Line("+" + line.text, Style{}.with_fg(kStaged));
    case LineKind::Removed:
      return Line("-" + line.text, Style{}.with_fg(kRemoved));
    case LineKind::Marker:
      return Line("\\" + line.text, Style{}.with_fg(kHunkHeader));
  }
  return Line();
}

}  // namespace

term::Line file_item(const seltra::diff::FileChange& change) {
  return Line(labelled(change.kind, change.path), Style{});
}

term::Line file_item(const seltra::worktree::Entry& entry, seltra::Side side) {
  return Line(labelled(entry.kind, entry.label), Style{}.with_fg(side_colour(side)));
}

std::vector<term::Line> Tui::file_items(const std::vector<seltra::diff::FileChange>& files) {
  std::vector<Line> items;
  items.reserve(files.size());
  for (const auto& f : files) items.push_back(file_item(f));
  return items;
}

std::vector<term::Line> Tui::file_items(const std::vector<seltra::worktree::Entry>& entries,
                                        seltra::Side side) {
  std::vector<Line> items;
  items.reserve(entries.size());
  for (const auto& e : entries) items.push_back(file_item(e, side));
  return items;
}

std::pair<std::vector<term::Line>, std::uint16_t> Tui::diff_lines(const seltra::Session& session) {
  std::vector<Line> lines;
  std::uint16_t header = 0;
  for (const auto& d : session.diffs) {
    if (session.file && d.file == *session.file)
      header = static_cast<std::uint16_t>(std::min<std::size_t>(lines.size(), 65535));
    Color colour =
        d.file.kind == seltra::FileRef::Kind::Commit ? kCommitFile : side_colour(d.file.side);
    lines.emplace_back(labelled(d.kind, d.label), Style{}.with_fg(colour).with_bold());
    for (const auto& hunk : d.hunks) {
      lines.emplace_back(hunk.header, Style{}.with_fg(kHunkHeader));
      for (const auto& line : hunk.lines) lines.push_back(diff_line(line));
      lines.emplace_back();
    }
    if (d.left_out != 0) {
      lines.emplace_back("\u2026 " + std::to_string(d.left_out) + " more lines not kept",
                         Style{}.with_fg(term::kDarkGrey));
    }
    lines.emplace_back();
  }
  if (session.more_files != 0) {
    lines.emplace_back(
        "\u2026 " + std::to_string(session.more_files) + " more files, pick one to read on",
        Style{}.with_fg(term::kDarkGrey));
  }
  return {std::move(lines), header};
}

}  // namespace tui
