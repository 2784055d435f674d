/*
 * Keeps a libvterm terminal and reads its cells back as text and colours. Bytes go in through
 * feed(); libvterm updates its own screen and calls back with property changes, which set the
 * alternate screen and cursor flags, and with answers to queries, which gather until
 * take_replies(). Rows, searches, dumps and the comparison for assertions are all built on cell().
 * libvterm holds a pointer to the VScreen for its callbacks, so the object must stay at its
 * address.
 */
#include "vscreen.hpp"

#include <vterm.h>

#include "term/utf8.hpp"

namespace testsupport {
namespace {

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

VColor convert(const VTermScreen* screen, VTermColor c, bool foreground) {
  VColor out;
  // Default is tested first because libvterm marks it with a flag beside the RGB or indexed type.
  // The kind and index must be taken before the conversion below, which overwrites `c` with RGB.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
    out.kind = VColor::Kind::Default;
  } else if (VTERM_COLOR_IS_INDEXED(&c)) {
    out.kind = VColor::Kind::Indexed;
    out.index = c.indexed.idx;
  } else {
    out.kind = VColor::Kind::Rgb;
  }
  vterm_screen_convert_color_to_rgb(screen, &c);
  out.r = c.rgb.red;
  out.g = c.rgb.green;
  out.b = c.rgb.blue;
  return out;
}

}  // namespace

VColor VColor::rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  VColor c;
  c.kind = Kind::Rgb;
  c.r = r;
  c.g = g;
  c.b = b;
  return c;
}

VColor VColor::indexed(std::uint8_t index) {
  VColor c;
  c.kind = Kind::Indexed;
  c.index = index;
  return c;
}

bool operator==(const VColor& a, const VColor& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case VColor::Kind::Default:
      return true;
    case VColor::Kind::Indexed:
      return a.index == b.index;
    case VColor::Kind::Rgb:
      return a.r == b.r && a.g == b.g && a.b == b.b;
  }
  return false;
}

std::ostream& operator<<(std::ostream& os, const VColor& c) {
  switch (c.kind) {
    case VColor::Kind::Default:
      return os << "default";
    case VColor::Kind::Indexed:
      // Without int{}, a std::uint8_t would print as a character.
      return os << "palette " << int{c.index};
    case VColor::Kind::Rgb:
      return os << "rgb(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
  }
  return os;
}

VScreen::VScreen(int cols, int rows) : vt_(vterm_new(rows, cols)), cols_(cols), rows_(rows) {
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps a pointer to this table rather than a copy, so it has to outlive the
  // constructor; being the same for every screen, it can be shared.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = on_settermprop;
    return cb;
  }();
  // Set before the reset, so that properties reported by the reset already reach this object.
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VScreen::~VScreen() {
  vterm_free(vt_);
}

int VScreen::on_settermprop(VTermProp prop, VTermValue* value, void* self) {
  auto* me = static_cast<VScreen*>(self);
  if (prop == VTERM_PROP_ALTSCREEN) me->alt_screen_ = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORVISIBLE) me->cursor_visible_ = value->boolean != 0;
  return 1;
}

void VScreen::on_output(const char* s, std::size_t len, void* self) {
  static_cast<VScreen*>(self)->replies_.append(s, len);
}

void VScreen::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VScreen::resize(int cols, int rows) {
  vterm_set_size(vt_, rows, cols);
  cols_ = cols;
  rows_ = rows;
}

// Positions outside the screen give a blank of width 1 in default colours, so callers need not
// check bounds.
VCell VScreen::cell(int col, int row) const {
  VCell out;
  VTermScreenCell c{};
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_ ||
      !vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) {
    out.text = " ";
    return out;
  }
  if (c.chars[0] == static_cast<std::uint32_t>(-1)) {
    out.text.clear();  // covered by the wide character to its left
  } else if (c.chars[0] == 0) {
    out.text = " ";
  } else {
    // A cell can hold a base character followed by combining ones; a 0 ends the list unless it is
    // full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
      term::utf8::append(out.text, c.chars[i]);
  }
  out.width = c.width;
  out.fg = convert(screen_, c.fg, true);
  out.bg = convert(screen_, c.bg, false);
  out.bold = c.attrs.bold != 0;
  out.reverse = c.attrs.reverse != 0;
  return out;
}

// A wide character in columns 0 and 1 and "a" in column 2 give two characters for a width of 3.
// Columns past the right edge are left out, not padded.
std::string VScreen::text(int col, int row, int width) const {
  std::string s;
  for (int x = col; x < col + width && x < cols_; ++x) s += cell(x, row).text;
  return s;
}

std::string VScreen::row(int r) const {
  return text(0, r, cols_);
}

std::string VScreen::dump() const {
  std::string s;
  for (int r = 0; r < rows_; ++r) {
    s += trim_right(row(r));
    s += '\n';
  }
  return s;
}

// Rows are searched one by one, so text wrapped over two rows is not found.
bool VScreen::contains(std::string_view needle) const {
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(needle) != std::string::npos) return true;
  return false;
}

std::string VScreen::take_replies() {
  std::string out;
  out.swap(replies_);
  return out;
}

::testing::AssertionResult rows_are(const VScreen& screen, int first_row,
                                    const std::vector<std::string>& expected) {
  // Collects every differing row before failing, so one message shows them all along with the
  // whole screen. With first_row 2, expected[1] is compared with row 3.
  bool ok = true;
  std::string report;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int r = first_row + static_cast<int>(i);
    const std::string got = trim_right(screen.row(r));
    const std::string want = trim_right(expected[i]);
    if (got == want) continue;
    ok = false;
    report += "row " + std::to_string(r) + ":\n  expected: \"" + want + "\"\n  actual:   \"" + got +
              "\"\n";
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report << "screen:\n" << screen.dump();
}

}  // namespace testsupport
