#pragma once
// A virtual terminal screen for tests, backed by libvterm: feed it the bytes
// a program writes, then read cells (text, colours, bold, reverse) and rows.
// Columns and rows count from 0.

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct VColor {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;            // palette index, when Indexed
  std::uint8_t r = 0, g = 0, b = 0;  // the colour as RGB, also for Indexed and Default

  static VColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  static VColor indexed(std::uint8_t index);
  static VColor none() { return {}; }

  // Same kind and same index (Indexed) or same RGB (Rgb); Default equals
  // Default. The RGB of Indexed and Default colours is not compared.
  friend bool operator==(const VColor& a, const VColor& b);
};
std::ostream& operator<<(std::ostream& os, const VColor& c);

struct VCell {
  std::string text;  // UTF-8; " " when blank; "" for the right half of a wide character
  int width = 1;     // 2 for a wide character
  VColor fg, bg;
  bool bold = false;
  bool reverse = false;
};

class VScreen {
 public:
  VScreen(int cols, int rows);
  ~VScreen();
  VScreen(const VScreen&) = delete;
  VScreen& operator=(const VScreen&) = delete;

  // Interprets bytes written to the terminal.
  void feed(std::string_view bytes);
  void resize(int cols, int rows);
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  VCell cell(int col, int row) const;
  // A whole row, blanks as spaces, a wide character once (so the text is
  // `cols()` columns wide, not necessarily `cols()` characters).
  std::string row(int row) const;
  // `width` columns of a row from `col` on.
  std::string text(int col, int row, int width) const;
  // Every row with trailing blanks removed, one per line.
  std::string dump() const;
  // True when some row contains `needle`.
  bool contains(std::string_view needle) const;

  bool alt_screen() const { return alt_screen_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Bytes the terminal sent back (answers to queries) since the last call.
  std::string take_replies();

 private:
  static int on_settermprop(VTermProp prop, VTermValue* value, void* self);
  static void on_output(const char* s, std::size_t len, void* self);

  VTerm* vt_;
  VTermScreen* screen_;
  int cols_, rows_;
  bool alt_screen_ = false;
  bool cursor_visible_ = true;
  std::string replies_;
};

// Compares rows first_row, first_row + 1, ... with `expected`, ignoring
// trailing blanks on both sides. Use as EXPECT_TRUE(rows_are(...)).
::testing::AssertionResult rows_are(const VScreen& screen, int first_row,
                                    const std::vector<std::string>& expected);

}  // namespace testsupport
