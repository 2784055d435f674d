#pragma once
// The widgets the front end is drawn from: bordered blocks, selectable lists
// and scrolled paragraphs.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "term/buffer.hpp"
#include "term/style.hpp"

namespace term {

// A frame of single lines ("┌┐└┘│─") with a title in the top border (left
// aligned, after the corner).
struct Block {
  std::string title;
  Style border;       // style of the border lines
  Style title_style;  // style of the title text

  void render(Buffer& buf, Rect area) const;
  // The area inside the borders.
  static Rect inner(Rect area);
};

// Position of a list: the selected item and the first visible item.
struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;

  // Selecting nothing also puts the offset back to 0.
  void select(std::optional<std::size_t> index) {
    selected = index;
    if (!index) offset = 0;
  }
};

// Draws a list of `count` one-line items into `area`. `item(i)` is called
// only for the items that are visible, so the cost of a frame does not depend
// on `count`. Before drawing, the offset is moved just enough to keep the
// selected item visible (a selection past the end counts as the last item);
// with no selection it goes back to 0. The selection itself is never
// changed. The selected item's row is drawn reversed across the whole width
// of `area`, with no highlight symbol.
void render_list(Buffer& buf, Rect area, std::size_t count,
                 const std::function<Line(std::size_t)>& item, ListState& state);

// Draws `lines` into `area` from line `scroll` on, without wrapping (long
// lines are cut at the right edge) and without sideways scrolling.
void render_paragraph(Buffer& buf, Rect area, std::span<const Line> lines, std::size_t scroll);

}  // namespace term
