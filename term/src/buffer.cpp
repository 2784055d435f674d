#include "term/buffer.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>
#include <vector>

#include "term/utf8.hpp"

namespace term {
namespace {

// A cell keeps at most this many combining marks; more are dropped, so a run
// of marks cannot grow one cell without bound.
constexpr int kMaxMarks = 8;
constexpr std::uint16_t kTabWidth = 8;

// The one-cell stand-in for a control character: the Unicode control
// pictures for C0 and DEL, the replacement character for C1. Anything else is
// returned unchanged.
char32_t visible(char32_t cp) {
  if (cp < 0x20) return 0x2400 + cp;
  if (cp == 0x7F) return 0x2421;
  if (cp >= 0x80 && cp <= 0x9F) return utf8::kReplacement;
  return cp;
}

bool is_mark(char32_t cp) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

int width_of(char32_t cp) {
  if (cp < 0x7F) return 1;  // printable ASCII; controls were replaced before
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

}  // namespace

// Lays out text cell by cell into one row of a buffer. It carries the last
// cell written across the spans of a line, so a combining mark at the start
// of a span still joins the character before it.
class Buffer::Writer {
 public:
  Writer(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t max_width,
         std::uint16_t tab_origin)
      : buf_(buf),
        y_(y),
        col_(x),
        limit_(static_cast<std::uint16_t>(
            std::min<unsigned>(buf.area_.right(), unsigned{x} + max_width))),
        tab_origin_(std::min(tab_origin, x)) {}

  // Draws `text`. Returns false once a character past the clip edge was met,
  // after which nothing more of the line is laid out (marks right at the
  // edge still join the last cell, also from the next span).
  bool write(std::string_view text, Style style) {
    std::size_t i = 0;
    while (i < text.size()) {
      const utf8::Step step = utf8::decode(text, i);
      i += step.len;
      const char32_t cp = step.kind == utf8::Step::Kind::Ok ? step.cp : utf8::kReplacement;
      if (col_ >= limit_) {
        // Only marks that belong to the last visible character are still
        // taken; the first other character ends the line.
        if (!is_mark(cp) || width_of(cp) != 0 || !join(cp)) return false;
        continue;
      }
      if (cp == '\t') {
        tab(style);
        continue;
      }
      const char32_t shown = visible(cp);
      const int w = width_of(shown);
      if (w == 0) {
        if (is_mark(shown)) join(shown);  // other zero-width characters are dropped
        continue;
      }
      if (col_ + w > limit_) {
        col_ = limit_;  // a wide character that does not fit is not drawn
        return false;
      }
      put(shown, w, style);
    }
    return true;
  }

  std::uint16_t column() const { return col_; }

 private:
  void tab(Style style) {
    const unsigned next =
        tab_origin_ + ((unsigned{col_} - tab_origin_) / kTabWidth + 1U) * kTabWidth;
    while (col_ < next && col_ < limit_) put(' ', 1, style);
  }

  void put(char32_t cp, int w, Style style) {
    buf_.unwide(col_, y_);
    if (w == 2) buf_.unwide(static_cast<std::uint16_t>(col_ + 1), y_);
    Cell& cell = buf_.at(col_, y_);
    cell.symbol.clear();
    utf8::append(cell.symbol, cp);
    cell.style = style;
    if (w == 2) {
      Cell& covered = buf_.at(static_cast<std::uint16_t>(col_ + 1), y_);
      covered.symbol.clear();
      covered.style = style;
    }
    last_ = &cell;
    marks_ = 0;
    col_ = static_cast<std::uint16_t>(col_ + w);
  }

  // Adds a combining mark to the last cell written; false when it cannot.
  bool join(char32_t cp) {
    if (!last_ || marks_ >= kMaxMarks) return false;
    utf8::append(last_->symbol, cp);
    ++marks_;
    return true;
  }

  Buffer& buf_;
  std::uint16_t y_;
  std::uint16_t col_;
  std::uint16_t limit_;
  std::uint16_t tab_origin_;
  Cell* last_ = nullptr;
  int marks_ = 0;
};

Buffer::Buffer(Rect area) : area_(area), cells_(std::size_t{area.width} * area.height) {}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) {
  assert(x >= area_.x && x < area_.right() && y >= area_.y && y < area_.bottom());
  return cells_[std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width +
                static_cast<std::uint16_t>(x - area_.x)];
}

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
  return const_cast<Buffer*>(this)->at(x, y);
}

// Before cell (x, y) is overwritten: if it is one half of a wide character,
// the other half becomes a blank, so no half of a wide character is left.
void Buffer::unwide(std::uint16_t x, std::uint16_t y) {
  if (x >= area_.right()) return;
  Cell& cell = at(x, y);
  if (cell.symbol.empty()) {
    // assign(1, ' ') rather than = " ": GCC 12 at -O3 warns falsely
    // (-Wrestrict) about the literal's copy here.
    if (x > area_.x) at(static_cast<std::uint16_t>(x - 1), y).symbol.assign(1, ' ');
  } else if (x + 1 < area_.right()) {
    Cell& right = at(static_cast<std::uint16_t>(x + 1), y);
    if (right.symbol.empty()) right.symbol.assign(1, ' ');
  }
}

std::string neutralise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Step step = utf8::decode(text, i);
    utf8::append(out, step.kind == utf8::Step::Kind::Ok ? visible(step.cp) : utf8::kReplacement);
    i += step.len;
  }
  return out;
}

std::size_t fitting_tail(std::string_view text, std::size_t columns) {
  // Each character's start and width, as the writer lays them out; a tab,
  // whose width depends on where it lands, counts as its widest.
  std::vector<std::pair<std::size_t, std::size_t>> chars;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Step step = utf8::decode(text, i);
    const char32_t cp = step.kind == utf8::Step::Kind::Ok ? visible(step.cp) : utf8::kReplacement;
    const int w = step.kind == utf8::Step::Kind::Ok && step.cp == '\t' ? kTabWidth : width_of(cp);
    chars.emplace_back(i, w > 0 ? static_cast<std::size_t>(w) : 0);
    i += step.len;
  }
  std::size_t used = 0;
  std::size_t start = text.size();
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    if (used + it->second > columns) break;
    used += it->second;
    start = it->first;
  }
  return start;
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 Style style, std::uint16_t max_width, std::uint16_t tab_origin) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return x;
  Writer w(*this, x, y, max_width, tab_origin);
  w.write(text, style);
  return w.column();
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return x;
  Writer w(*this, x, y, max_width, x);
  for (const Span& span : line.spans) {
    if (!w.write(span.text, span.style)) break;
  }
  return w.column();
}

void Buffer::set_reversed(Rect r) {
  const unsigned x0 = std::max(r.x, area_.x), y0 = std::max(r.y, area_.y);
  const unsigned x1 = std::min(r.right(), area_.right()), y1 = std::min(r.bottom(), area_.bottom());
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = x0; x < x1; ++x)
      at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).style.reversed = true;
}

void Buffer::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string s;
  if (y < area_.y || y >= area_.bottom()) return s;
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) s += at(x, y).symbol;
  return s;
}

}  // namespace term

// ---------------------------------------------------------------------------
// Frame output

namespace term {
namespace {

void append_uint(std::string& out, unsigned n) {
  char digits[10];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out += digits[--len];
}

struct Rgb {
  int r, g, b;
};

int distance(Rgb a, Rgb b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The 16 basic colours as xterm draws them by default.
constexpr Rgb kBasic[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                            {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                            {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// The levels of the 6x6x6 colour cube (entries 16 to 231).
constexpr int kCube[6] = {0, 95, 135, 175, 215, 255};

int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCube[i] - v) < std::abs(kCube[best] - v)) best = i;
  return best;
}

// Entry `i` of the 256-colour palette as RGB.
Rgb palette_rgb(unsigned i) {
  if (i < 16) return kBasic[i];
  if (i < 232) {
    const unsigned c = i - 16;
    return {kCube[c / 36], kCube[c / 6 % 6], kCube[c % 6]};
  }
  const int grey = 8 + 10 * static_cast<int>(i - 232);
  return {grey, grey, grey};
}

// The nearest entry of the cube or of the grey ramp (232 to 255).
unsigned nearest_256(Rgb c) {
  const int r = nearest_level(c.r), g = nearest_level(c.g), b = nearest_level(c.b);
  const auto cube = static_cast<unsigned>(16 + 36 * r + 6 * g + b);
  const int mean = (c.r + c.g + c.b) / 3;
  const int step = std::clamp((mean - 8 + 5) / 10, 0, 23);
  const auto grey = static_cast<unsigned>(232 + step);
  return distance(c, palette_rgb(grey)) < distance(c, palette_rgb(cube)) ? grey : cube;
}

unsigned nearest_16(Rgb c) {
  unsigned best = 0;
  for (unsigned i = 1; i < 16; ++i)
    if (distance(c, kBasic[i]) < distance(c, kBasic[best])) best = i;
  return best;
}

// A colour that is not Reset, in the SGR parameters `depth` allows (never
// called with ColorDepth::None).
void append_color(std::string& out, const Color& c, bool background, ColorDepth depth) {
  const Rgb rgb = c.kind == Color::Kind::Indexed ? palette_rgb(c.r) : Rgb{c.r, c.g, c.b};
  if (depth == ColorDepth::Basic16) {
    const unsigned i = c.kind == Color::Kind::Indexed && c.r < 16 ? c.r : nearest_16(rgb);
    append_uint(out, (background ? 40U : 30U) + (i < 8 ? i : 60U + i - 8));
    return;
  }
  out += background ? "48;" : "38;";
  if (c.kind == Color::Kind::Indexed || depth == ColorDepth::Palette256) {
    out += "5;";
    append_uint(out, c.kind == Color::Kind::Indexed ? c.r : nearest_256(rgb));
    return;
  }
  out += "2;";
  append_uint(out, c.r);
  out += ';';
  append_uint(out, c.g);
  out += ';';
  append_uint(out, c.b);
}

// One SGR sequence that changes the terminal's pen from `from` to `to`.
// Switching anything off goes through a full reset (SGR 0), then the
// attributes that stay on are set again.
void append_sgr(std::string& out, Style from, const Style& to, ColorDepth depth) {
  const bool reset = (from.bold && !to.bold) || (from.reversed && !to.reversed) ||
                     (from.fg != to.fg && to.fg.kind == Color::Kind::Reset) ||
                     (from.bg != to.bg && to.bg.kind == Color::Kind::Reset);
  out += "\x1b[";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (reset) {
    sep();
    out += '0';
    from = Style{};
  }
  if (to.bold && !from.bold) {
    sep();
    out += '1';
  }
  if (to.reversed && !from.reversed) {
    sep();
    out += '7';
  }
  if (to.fg != from.fg) {
    sep();
    append_color(out, to.fg, false, depth);
  }
  if (to.bg != from.bg) {
    sep();
    append_color(out, to.bg, true, depth);
  }
  out += 'm';
}

void append_move(std::string& out, unsigned x, unsigned y) {
  out += "\x1b[";
  append_uint(out, y + 1);
  out += ';';
  append_uint(out, x + 1);
  out += 'H';
}

// A symbol is written only when every character in it is printable. The
// buffer never stores anything else, but cells can be set directly, and no
// text may reach the terminal as a control sequence.
bool printable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    const utf8::Step step = utf8::decode(s, i);
    if (step.kind != utf8::Step::Kind::Ok || step.cp < 0xA0) return false;
    i += step.len;
  }
  return true;
}

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";

// Whether cell (x, y) of `next` must be written: on a cleared screen (`prev`
// null) every cell that is not blank, else every cell that differs. A wide
// character is followed by the empty cell it covers; the pair is redrawn when
// either half changed.
bool must_write(const Buffer* prev, const Buffer& next, std::uint16_t x, std::uint16_t y,
                bool wide) {
  const Cell& cell = next.at(x, y);
  if (prev == nullptr) return cell != Cell{};
  if (cell != prev->at(x, y)) return true;
  const auto right = static_cast<std::uint16_t>(x + 1);
  return wide && next.at(right, y) != prev->at(right, y);
}

// The terminal's pen and cursor while a frame is written; -1: not known.
struct Pen {
  Style style;
  int x = -1, y = -1;
};

// Writes one cell `width` columns wide at (x, y), moving the cursor and
// changing the style only where needed. `right` is the screen's width: at
// the right edge the wrap is pending, so the cursor's place is not known.
void write_cell(std::string& out, const Cell& cell, std::uint16_t x, std::uint16_t y, int width,
                int right, Pen& pen, ColorDepth depth) {
  if (pen.x != x || pen.y != y) append_move(out, x, y);
  Style style = cell.style;
  if (depth == ColorDepth::None) style.fg = style.bg = Color::reset();
  if (style != pen.style) {
    append_sgr(out, pen.style, style, depth);
    pen.style = style;
  }
  if (cell.symbol.empty() || !printable(cell.symbol)) {
    out += cell.symbol.empty() ? " " : "\xEF\xBF\xBD";
  } else {
    out += cell.symbol;
  }
  pen.x = x + width < right ? x + width : -1;
  pen.y = y;
}

}  // namespace

std::string render(const Buffer* prev, const Buffer& next, ColorDepth depth) {
  const Rect area = next.area();
  const bool full = prev == nullptr || prev->area() != area;
  std::string out;
  out.reserve(full ? std::size_t{area.width} * area.height * 4 + 64 : 256);
  out += kSyncBegin;
  if (full) out += "\x1b[0m\x1b[H\x1b[2J";  // the screen is now all blank cells
  const std::size_t header = out.size();

  Pen pen;  // every frame ends with the pen reset
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      const Cell& cell = next.at(x, y);
      const bool wide = !cell.symbol.empty() && x + 1 < area.right() &&
                        next.at(static_cast<std::uint16_t>(x + 1), y).symbol.empty();
      if (must_write(full ? nullptr : prev, next, x, y, wide))
        write_cell(out, cell, x, y, wide ? 2 : 1, area.right(), pen, depth);
      if (wide) ++x;
    }
  }
  if (!full && out.size() == header) return {};
  if (pen.style != Style{}) out += "\x1b[0m";
  out += kSyncEnd;
  return out;
}

}  // namespace term
