#pragma once
// Colours, styles and styled text: the vocabulary shared by the buffer, the
// widgets and the front end.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace term {

struct Color {
  enum class Kind : std::uint8_t { Reset, Indexed, Rgb };
  Kind kind = Kind::Reset;
  std::uint8_t r = 0, g = 0, b = 0;  // Indexed keeps its palette index in r

  static constexpr Color reset() { return {}; }
  static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Kind::Rgb, r, g, b};
  }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// How colours reach the terminal: 24-bit as they are; on a 256-colour
// terminal as the nearest palette entry; on a 16-colour one as the nearest
// basic colour; with None not at all.
enum class ColorDepth : std::uint8_t { None, Basic16, Palette256, True };

// The terminal palette's grey and dark grey (colours 7 and 8).
inline constexpr Color kGrey = Color::indexed(7);
inline constexpr Color kDarkGrey = Color::indexed(8);

struct Style {
  Color fg;
  Color bg;
  bool bold = false;
  bool reversed = false;

  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bold(bool on = true) const {
    Style s = *this;
    s.bold = on;
    return s;
  }
  friend constexpr bool operator==(const Style&, const Style&) = default;
};

struct Span {
  std::string text;  // UTF-8; control characters are drawn as visible pictures
  Style style;
};

// One display line: spans drawn left to right, never wrapped.
struct Line {
  std::vector<Span> spans;

  Line() = default;
  explicit Line(std::vector<Span> s) : spans(std::move(s)) {}
  Line(std::string text, Style style) { spans.push_back({std::move(text), style}); }
};

}  // namespace term
