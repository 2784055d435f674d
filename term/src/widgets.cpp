/*
 * Draws widgets into a cell buffer within a rectangle the caller gives. A bordered frame paints
 * its edges first and its title over the top edge, and a separate calculation gives the area left
 * inside for other content. Lists and paragraphs share one scheme: each screen row maps to an
 * index counted from a scroll position, and drawing stops when the rows or the items run out. The
 * list keeps its position in state owned by the caller, so it carries over from one draw to the
 * next.
 */
#include "term/widgets.hpp"

#include <algorithm>

namespace term {

void Block::render(Buffer& buf, Rect area) const {
  if (area.empty()) return;
  const std::uint16_t left = area.x, right = static_cast<std::uint16_t>(area.right() - 1);
  const std::uint16_t top = area.y, bottom = static_cast<std::uint16_t>(area.bottom() - 1);
  auto put = [&](std::uint16_t x, std::uint16_t y, const char* symbol) {
    buf.set_string(x, y, symbol, border, 1, x);
  };
  // The left test comes first, so a one-column area gets left corners only. With one row, bottom
  // equals top and the top edge alone is drawn.
  for (std::uint16_t x = left; x <= right; ++x) {
    const char* edge = x == left ? "┌" : x == right ? "┐" : "─";
    put(x, top, edge);
    if (bottom != top) put(x, bottom, x == left ? "└" : x == right ? "┘" : "─");
  }
  for (std::uint16_t y = static_cast<std::uint16_t>(top + 1); y < bottom; ++y) {
    put(left, y, "│");
    if (right != left) put(right, y, "│");
  }
  // Drawn after the border because it overwrites part of the top edge. The width less two keeps
  // both corners: a width of 10 leaves 8 columns for the title.
  if (area.width > 2 && !title.empty()) {
    buf.set_string(static_cast<std::uint16_t>(left + 1), top, title, title_style,
                   static_cast<std::uint16_t>(area.width - 2),
                   static_cast<std::uint16_t>(left + 1));
  }
}

Rect Block::inner(Rect area) {
  // An area too small for two borders gives an empty rectangle; without this check the unsigned
  // subtraction would wrap to a huge size.
  if (area.width < 2 || area.height < 2) {
    return Rect{area.x, area.y, 0, 0};
  }
  return Rect{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 1),
              static_cast<std::uint16_t>(area.width - 2),
              static_cast<std::uint16_t>(area.height - 2)};
}

void render_list(Buffer& buf, Rect area, std::size_t count,
                 const std::function<Line(std::size_t)>& item, ListState& state) {
  if (!state.selected) {
    state.offset = 0;
  } else if (count > 0 && area.height > 0) {
    // Move the window just enough to show the selection (an index past the
    // end counts as the last item).
    const std::size_t sel = std::min(*state.selected, count - 1);
    if (state.offset > sel) state.offset = sel;
    // With height 5, offset 0 and selection 7, the offset becomes 3, so rows 3 to 7 show and the
    // selection is last.
    if (sel >= state.offset + area.height) state.offset = sel + 1 - area.height;
  }
  if (area.empty()) return;
  for (std::uint16_t row = 0; row < area.height; ++row) {
    const std::size_t i = state.offset + row;
    if (i >= count) break;
    const auto y = static_cast<std::uint16_t>(area.y + row);
    buf.set_line(area.x, y, item(i), area.width);
    if (state.selected == i) buf.set_reversed(Rect{area.x, y, area.width, 1});
  }
}

void render_paragraph(Buffer& buf, Rect area, std::span<const Line> lines, std::size_t scroll) {
  for (std::uint16_t row = 0; row < area.height; ++row) {
    const std::size_t i = scroll + row;
    if (i >= lines.size()) break;
    buf.set_line(area.x, static_cast<std::uint16_t>(area.y + row), lines[i], area.width);
  }
}

}  // namespace term
