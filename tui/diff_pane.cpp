// The Diff pane: the details block, if shown, then the file blocks, scrolled
// by lines.

#include <algorithm>
#include <iterator>

#include "lines.hpp"
#include "panes.hpp"

namespace tui {
namespace {

constexpr std::uint16_t kPage = 16;
constexpr std::uint16_t kLast = 65535;

std::uint16_t clamped(std::size_t line) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(line, kLast));
}

}  // namespace

void DiffPane::draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
                    const Look& look) {
  pane_block("Diff", look).render(frame, area);
  const term::Rect inner = term::Block::inner(area);
  // Kept for move(), page_by() and place(), which are given no area and rely on the height of the
  // last draw.
  height_ = inner.height;
  // A pane made smaller keeps the cursor on its last row.
  if (height_ > 0 && cursor_row >= height_) cursor_row = height_ - 1;
  auto text = details_window(session, scroll, inner.height);
  const std::size_t above = details_height(session);
  // The file blocks fill the rows the details leave. With 6 details lines, scroll 4 and 10 rows, 2
  // rows are details and 8 are file lines from 0; with scroll 9 the file lines start at 3.
  if (text.size() < inner.height) {
    auto files =
        diff_window(session, scroll > above ? scroll - above : 0, inner.height - text.size());
    text.insert(text.end(), std::make_move_iterator(files.begin()),
                std::make_move_iterator(files.end()));
  }
  if (look.matches && !look.matches->empty())
    for (auto& line : text) highlight(line, *look.matches);
  if (mark) {
    // The marked lines, bold on dark grey (bold alone without colours).
    const std::size_t lo = std::min(*mark, cursor()), hi = std::max(*mark, cursor());
    // The mark and the cursor are lines of the whole text while i is a pane row, hence scroll + i.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (scroll + i < lo || scroll + i > hi) continue;
      for (auto& span : text[i].spans) {
        span.style.bold = true;
        if (look.colours) span.style.bg = term::kDarkGrey;
      }
    }
  }
  term::render_paragraph(frame, inner, text, 0);
  // A text shorter than the pane can leave the cursor's row empty, and then nothing is reversed.
  if (look.focused && cursor_row < text.size())
    frame.set_reversed({inner.x, static_cast<std::uint16_t>(inner.y + cursor_row), inner.width, 1});
}

// Lines of the details block belong to no file, so they give nullopt; below it the block's height
// is taken off, as diff_spot counts from the first file line.
std::optional<DiffSpot> DiffPane::cursor_spot(const seltra::Session& session) const {
  const std::size_t above = details_height(session);
  if (cursor() < above) return std::nullopt;
  return diff_spot(session, cursor() - above);
}

// Both ends are inclusive and count from the first file line. An end inside the details block is
// moved to 0: with 6 details lines, a mark at 2 and the cursor at 9 give {0, 3}.
std::pair<std::size_t, std::size_t> DiffPane::picked_lines(const seltra::Session& session) const {
  const std::size_t above = details_height(session);
  const std::size_t at = cursor() < above ? 0 : cursor() - above;
  if (!mark) return {at, at};
  const std::size_t other = *mark < above ? 0 : *mark - above;
  return {std::min(at, other), std::max(at, other)};
}

Moved DiffPane::move(seltra::Session& session, seltra::Direction direction) {
  follows_ = false;
  goal.reset();
  if (direction == seltra::Direction::Up) {
    if (cursor_row > 0)
      --cursor_row;
    else if (scroll > 0)
      --scroll;
    return Moved::Scroll;
  }
  // Down stops at the text's last line; on the pane's last row it scrolls.
  const std::size_t height = details_height(session) + diff_height(session);
  // Written as a sum so that an empty text, with height 0, stops here too without an unsigned
  // underflow.
  if (cursor() + 1 >= height) return Moved::Nothing;
  if (cursor_row + 1 < height_)
    ++cursor_row;
  else if (scroll < kLast)
    ++scroll;
  return Moved::Scroll;
}

Moved DiffPane::jump(seltra::Session& session, End end) {
  follows_ = false;
  goal.reset();
  const std::size_t height = details_height(session) + diff_height(session);
  // The last line goes to the top of the pane, not the bottom: a text of 40 lines gives scroll 39.
  scroll = end == End::Last && height > 0 ? clamped(height - 1) : 0;
  cursor_row = 0;
  return Moved::Scroll;
}

Moved DiffPane::go_to(seltra::Session& session, std::size_t at) {
  (void)session;
  follows_ = false;
  goal.reset();
  scroll = clamped(at);
  cursor_row = 0;
  return Moved::Scroll;
}

std::optional<std::size_t> DiffPane::position(const seltra::Session& session,
                                              const Spot& spot) const {
  (void)session;
  return spot.scroll;
}

Answer DiffPane::find(seltra::Session& session, std::string_view text, std::size_t from,
                      Toward toward) {
  // Details first, then files, is the order scroll counts in, so an index into texts is also a
  // line of the pane.
  std::vector<std::string> texts;
  for (const auto& line : details_window(session, 0, SIZE_MAX)) texts.push_back(text_of(line));
  for (const auto& line : diff_window(session, 0, SIZE_MAX)) texts.push_back(text_of(line));
  const Matcher m(text);
  return over(std::move(texts), m).answer(from, toward);
}

Moved DiffPane::page_by(seltra::Session& session, seltra::Direction direction, Paging paging) {
  follows_ = false;
  const std::size_t rows = paged_rows(height_, paging);
  const std::size_t height = details_height(session) + diff_height(session);
  if (height == 0) return Moved::Nothing;
  // The view moves by the rows and the cursor keeps its place in the pane;
  // where the view stops at an end, the cursor goes on the rest of the way.
  std::size_t view = scroll;
  std::size_t row = cursor_row;
  if (direction == seltra::Direction::Up) {
    const std::size_t shift = std::min(view, rows);
    view -= shift;
    row -= std::min(row, rows - shift);
  } else {
    // The view goes no further than to show the last line at the bottom.
    const std::size_t bottom = height > height_ ? height - height_ : 0;
    const std::size_t shift = std::min(rows, bottom > view ? bottom - view : 0);
    view += shift;
    row = std::min(row + (rows - shift), height - 1 - std::min(view, height - 1));
  }
  scroll = clamped(view);
  cursor_row = row;
  return Moved::Scroll;
}

// Moves the view alone, and the cursor keeps its row. Each limit is tested before the arithmetic,
// so scroll stops at 0 or kLast instead of wrapping.
void DiffPane::page(seltra::Direction direction) {
  follows_ = false;
  goal.reset();
  if (direction == seltra::Direction::Up)
    scroll = scroll < kPage ? 0 : static_cast<std::uint16_t>(scroll - kPage);
  else
    scroll = scroll > kLast - kPage ? kLast : static_cast<std::uint16_t>(scroll + kPage);
}

// Puts the selected file's header at the top and has track() keep it there as the diffs change,
// until a call that clears follows_, such as move() or restore().
void DiffPane::follow(const seltra::Session& session) {
  scroll = header(session);
  cursor_row = 0;
  mark.reset();
  goal.reset();
  follows_ = true;
}

void DiffPane::track(const seltra::Session& session) {
  // settle() searches the diffs as read, so a goal waits until the session is neither busy nor
  // reading the status.
  if (goal && !session.busy() && !session.reading_status()) settle(session);
  if (!follows_) return;
  scroll = header(session);
  cursor_row = 0;
}

// Only stores the goal; a later track() moves the cursor. Following ends here, or track() would
// scroll back to the file's header.
void DiffPane::aim(Goal g) {
  goal = std::move(g);
  follows_ = false;
}

void DiffPane::place(std::size_t line) {
  if (line >= scroll && line - scroll < std::max<std::size_t>(height_, 1)) {
    cursor_row = line - scroll;
    return;
  }
  // A line nearer the top than the cursor's row lowers the row, so that line - row cannot go below
  // zero.
  const std::size_t row = std::min(cursor_row, line);
  scroll = clamped(line - row);
  cursor_row = line - scroll;
}

// Needs a goal to be set. Finds the working-tree block with the goal's label and side, then puts
// the cursor on the first added or removed line at or after the goal's place, going on into later
// hunks.
void DiffPane::settle(const seltra::Session& session) {
  const auto& diffs = session.diffs;
  std::size_t b = 0;
  while (b < diffs.size() &&
         !(diffs[b].label == goal->label && diffs[b].file.kind == seltra::FileRef::Kind::Working &&
           diffs[b].file.side == goal->side))
    ++b;
  if (b == diffs.size()) {
    // Not read again yet; or, once everything is in, gone from this side.
    if (session.idle()) goal.reset();
    return;
  }
  const auto& hunks = diffs[b].hunks;
  DiffSpot spot{b, std::nullopt, std::nullopt};
  for (std::size_t h = goal->hunk; h < hunks.size() && !spot.line; ++h) {
    const auto& lines = hunks[h].lines;
    // Only the goal's own hunk is entered part way; later hunks are searched from their first
    // line.
    for (std::size_t i = h == goal->hunk ? goal->line : 0; i < lines.size(); ++i) {
      if (lines[i].kind == seltra::LineKind::Added || lines[i].kind == seltra::LineKind::Removed) {
        spot = {b, h, i};
        break;
      }
    }
  }
  // With no changed line left after the goal, the last line of the last hunk is taken; without
  // hunks the spot names the block alone.
  if (!spot.line && !hunks.empty() && !hunks.back().lines.empty())
    spot = {b, hunks.size() - 1, hunks.back().lines.size() - 1};
  place(details_height(session) + diff_line_of(session, spot));
  goal.reset();
}

// Following is ended as well, or the next track() would replace the restored scroll.
void DiffPane::restore(std::uint16_t at) {
  scroll = at;
  cursor_row = 0;
  follows_ = false;
}

}  // namespace tui
