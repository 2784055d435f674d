// The Files items and the Diff pane's text.

#include "lines.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "colours.hpp"

namespace tui {
namespace {

using seltra::ChangeKind;
using seltra::LineKind;
using term::Color;
using term::Line;
using term::Style;

const char* glyph(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added:
      return "+";
    case ChangeKind::Deleted:
      // The minus sign U+2212, not the ASCII hyphen; like the arrow for renames it takes several
      // bytes in UTF-8, so a glyph's byte length is not its width.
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
  return side == seltra::Side::Unstaged ? colour::kUnstaged : colour::kStaged;
}

std::string labelled(ChangeKind kind, const std::string& label) {
  std::string s = glyph(kind);
  s += ' ';
  s += label;
  return s;
}

// The sign in front comes from the line's kind and is added here, so line.text is expected without
// it.
Line diff_line(const seltra::Line& line) {
  switch (line.kind) {
    case LineKind::Context:
      return Line(" " + line.text, Style{}.with_fg(term::kGrey));
    case LineKind::Added:
      return Line("+" + line.text, Style{}.with_fg(colour::kAdded));
    case LineKind::Removed:
      return Line("-" + line.text, Style{}.with_fg(colour::kRemoved));
    case LineKind::Marker:
      return Line("\\" + line.text, Style{}.with_fg(colour::kHunkHeader));
  }
  return Line();
}

}  // namespace

term::Line file_item(const seltra::diff::FileChange& change) {
  return Line(labelled(change.kind, seltra::diff::label(change)), Style{});
}

term::Line file_item(const seltra::worktree::Entry& entry, seltra::Side side) {
  return Line(labelled(entry.kind, entry.label), Style{}.with_fg(side_colour(side)));
}

std::vector<term::Line> file_items(const std::vector<seltra::diff::FileChange>& files) {
  std::vector<Line> items;
  items.reserve(files.size());
  for (const auto& f : files) items.push_back(file_item(f));
  return items;
}

std::vector<term::Line> file_items(const std::vector<seltra::worktree::Entry>& entries,
                                   seltra::Side side) {
  std::vector<Line> items;
  items.reserve(entries.size());
  for (const auto& e : entries) items.push_back(file_item(e, side));
  return items;
}

namespace {

// Collects the lines [first, end) of a text that is walked from its start
// without building what lies before or after the window: runs of lines are
// skipped by their count.
class Window {
 public:
  // The end stops at SIZE_MAX instead of wrapping: with first 10 and count SIZE_MAX the sum would
  // wrap to 9, and the window would be empty.
  Window(std::size_t first, std::size_t count)
      : first_(first), end_(count > SIZE_MAX - first ? SIZE_MAX : first + count) {}

  bool done() const { return at_ >= end_; }
  // A run of `n` lines; make(i) builds the i-th of them, only when visible.
  template <class Make>
  void run(std::size_t n, Make make) {
    std::size_t i = first_ > at_ ? std::min(first_ - at_, n) : 0;
    for (; i < n && at_ + i < end_; ++i) lines.push_back(make(i));
    // The whole run is counted, built or not, so that the next one starts at its true place in the
    // text.
    at_ += n;
  }
  // True, and the lines counted, when all `n` lines lie before the window.
  bool skip(std::size_t n) {
    if (at_ + n > first_) return false;
    at_ += n;
    return true;
  }
  template <class Make>
  void one(Make make) {
    run(1, [&](std::size_t) { return make(); });
  }

  std::vector<Line> lines;

 private:
  std::size_t first_;
  std::size_t end_;
  // Place in the whole text of the next line to come, not an index into lines.
  std::size_t at_ = 0;
};

// The lines a file's block takes: its header, per hunk the hunk's header,
// its lines and an empty line, the count of lines not kept when there are
// any, then one more empty line.
std::size_t block_height(const seltra::FileDiff& d) {
  // The 2 are the file's header and the last empty line. One hunk of 5 lines with nothing left out
  // gives 2 + 5 + 2 = 9. This must agree with what add_block emits, since skipping, scrolling and
  // diff_spot all count with it.
  std::size_t n = d.left_out != 0 ? 3 : 2;
  for (const auto& hunk : d.hunks) n += hunk.lines.size() + 2;
  return n;
}

void add_block(const seltra::FileDiff& d, Window& w) {
  const Color colour =
      d.file.kind == seltra::FileRef::Kind::Commit ? colour::kCommitFile : side_colour(d.file.side);
  w.one([&] { return Line(labelled(d.kind, d.label), Style{}.with_fg(colour).with_bold()); });
  for (const auto& hunk : d.hunks) {
    // Leaving early keeps at_ short of the block's end, which does not matter: it is already at or
    // past end_, so nothing later is built.
    if (w.done()) return;
    w.one([&] { return Line(hunk.header, Style{}.with_fg(colour::kHunkHeader)); });
    w.run(hunk.lines.size(), [&](std::size_t i) { return diff_line(hunk.lines[i]); });
    w.one([] { return Line(); });
  }
  if (d.left_out != 0) {
    w.one([&] {
      return Line("\u2026 " + std::to_string(d.left_out) + " more lines not kept",
                  Style{}.with_fg(term::kDarkGrey));
    });
  }
  w.one([] { return Line(); });
}

}  // namespace

std::vector<term::Line> diff_window(const seltra::Session& session, std::size_t first,
                                    std::size_t count) {
  Window w(first, count);
  for (const auto& d : session.diffs) {
    if (w.done()) break;
    if (!w.skip(block_height(d))) add_block(d, w);
  }
  // This line belongs to no block. If the loop stopped early the window is full, and one() adds
  // nothing.
  if (session.more_files != 0) {
    w.one([&] {
      return Line(
          "\u2026 " + std::to_string(session.more_files) + " more files, pick one to read on",
          Style{}.with_fg(term::kDarkGrey));
    });
  }
  // lines is a member of w, so without the move it would be copied.
  return std::move(w.lines);
}

std::uint16_t diff_header(const seltra::Session& session) {
  if (!session.file) return 0;
  std::size_t at = 0;
  for (const auto& d : session.diffs) {
    // Capped before the cast, which would otherwise turn 70000 into 4464. A selected file that has
    // no block among the diffs gives 0, like no selection.
    if (d.file == *session.file)
      return static_cast<std::uint16_t>(std::min<std::size_t>(at, 65535));
    at += block_height(d);
  }
  return 0;
}

std::size_t diff_height(const seltra::Session& session) {
  // The 1 is the line about more files that diff_window adds after the blocks.
  std::size_t n = session.more_files != 0 ? 1 : 0;
  for (const auto& d : session.diffs) n += block_height(d);
  return n;
}

std::optional<DiffSpot> diff_spot(const seltra::Session& session, std::size_t line) {
  for (std::size_t b = 0; b < session.diffs.size(); ++b) {
    const seltra::FileDiff& d = session.diffs[b];
    const std::size_t height = block_height(d);
    if (line >= height) {
      line -= height;
      continue;
    }
    DiffSpot spot{b, std::nullopt, std::nullopt};
    if (line == 0) return spot;
    std::size_t rest = line - 1;  // past the file's header
    for (std::size_t h = 0; h < d.hunks.size(); ++h) {
      const std::size_t n = d.hunks[h].lines.size();
      spot.hunk = h;
      if (rest == 0) return spot;  // its header
      if (rest <= n) {
        spot.line = rest - 1;
        return spot;
      }
      if (rest == n + 1) return spot;  // the empty line after it
      rest -= n + 2;
    }
    // spot.hunk still names the last hunk here, or none in a block without hunks.
    return spot;  // the lines after the last hunk
  }
  // The line about more files ends here too, as it lies past the last block.
  return std::nullopt;
}

// Undoes diff_spot for headers and hunk lines; a spot taken from an empty line leads back to its
// hunk's header. A block index past the end gives the height of all blocks together.
std::size_t diff_line_of(const seltra::Session& session, const DiffSpot& spot) {
  std::size_t at = 0;
  for (std::size_t b = 0; b < spot.block && b < session.diffs.size(); ++b)
    at += block_height(session.diffs[b]);
  if (!spot.hunk || spot.block >= session.diffs.size()) return at;
  const auto& hunks = session.diffs[spot.block].hunks;
  at += 1;
  for (std::size_t h = 0; h < *spot.hunk && h < hunks.size(); ++h) at += hunks[h].lines.size() + 2;
  return at + (spot.line ? *spot.line + 1 : 0);
}

std::pair<std::vector<term::Line>, std::uint16_t> diff_lines(const seltra::Session& session) {
  return {diff_window(session, 0, SIZE_MAX), diff_header(session)};
}

}  // namespace tui
