#pragma once
// A grid of cells the size of the screen. Everything is drawn into a buffer
// first; `render` turns the difference between two buffers into bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/style.hpp"

namespace term {

struct Rect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;

  constexpr std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
  constexpr std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
  constexpr bool empty() const { return width == 0 || height == 0; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Cell {
  // The grapheme drawn in this cell (a character plus any combining marks);
  // empty for the cell covered by the right half of a wide character.
  std::string symbol = " ";
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  Rect area() const { return area_; }
  // The cell at absolute position (x, y), which must lie inside area().
  // A cell set directly must hold one printable character (plus marks), and
  // a wide one must be followed by an empty cell; set_string keeps to that.
  Cell& at(std::uint16_t x, std::uint16_t y);
  const Cell& at(std::uint16_t x, std::uint16_t y) const;

  // Draws UTF-8 `text` starting at column x of row y, clipped to `max_width`
  // columns and to the buffer. Widths come from utf8proc: wide characters
  // take two cells (one that does not fit before the edge is not drawn),
  // combining marks join the previous cell (at most 8 per cell), other
  // zero-width characters are dropped. C0 and C1 controls and DEL are drawn
  // as one visible picture cell each (U+2400..U+241F, U+2421, U+FFFD for C1);
  // invalid UTF-8 is drawn as U+FFFD; a tab advances to the next multiple of
  // 8 columns counted from `tab_origin`. Only the visible part is laid out,
  // so a huge line costs what its visible part costs (zero-width characters
  // take no column, so a run of them inside the visible part is still read
  // to its end). Returns the column after the last cell drawn.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                           std::uint16_t max_width, std::uint16_t tab_origin);
  // Draws the spans of `line` one after another (tabs counted from x).
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                         std::uint16_t max_width);
  // Turns on reverse video in every cell of `area` (the list highlight).
  void set_reversed(Rect area);
  // Every cell back to a blank in the default style.
  void clear();
  // Row y as plain text (tests and debugging).
  std::string row_text(std::uint16_t y) const;

 private:
  class Writer;
  void unwide(std::uint16_t x, std::uint16_t y);

  Rect area_;
  std::vector<Cell> cells_;
};

// `text` as it may be written to a terminal outside the screen (error
// messages): every control character (C0, DEL, C1) becomes the picture the
// buffer draws for it, invalid UTF-8 becomes U+FFFD, the rest is unchanged.
std::string neutralise(std::string_view text);

// Where the longest tail of UTF-8 `text` that fits in `columns` columns
// starts (a byte offset; 0 when all of it fits), with widths as set_string
// lays the text out (a tab counts as 8 columns). A tail never starts inside
// a character.
std::size_t fitting_tail(std::string_view text, std::size_t columns);

// The bytes that change the terminal's screen from `prev` to `next`: only
// changed cells are written, cursor moves are skipped for adjacent cells and
// style codes are written only where the style changes (colours as `depth`
// allows: 24-bit as SGR 38;2 / 48;2, palette colours as 38;5 / 48;5, on a
// 256-colour terminal 24-bit ones as the nearest palette entry, on a
// 16-colour one every colour as the nearest of SGR 30-37 / 90-97 (40-47 /
// 100-107), with None no colour at all, bold and reverse video only). The frame is wrapped in the
// synchronized-output markers (CSI ? 2026 h ... CSI ? 2026 l); when nothing
// changed the result is empty. With `prev` null or of another size the screen
// is cleared and every cell that is not blank is written. Text never reaches
// the terminal as a control sequence: a cell holding anything unprintable is
// written as U+FFFD.
std::string render(const Buffer* prev, const Buffer& next, ColorDepth depth = ColorDepth::True);

}  // namespace term
