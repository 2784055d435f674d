/*
 * Checks two decisions taken from the environment: the colour depth, and whether a terminal can be
 * used at all. The first works on values passed in. The second also consults terminfo, so its test
 * writes small compiled entries into a temporary directory and points TERMINFO there. That
 * variable belongs to the whole process, so it must be put back at the end.
 */
#include "term/capabilities.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.hpp"

namespace term {
namespace {

TEST(ColorDepth, FromTheEnvironment) {
  const struct {
    // The values are TERM, COLORTERM and NO_COLOR, with null for unset. NO_COLOR wins over the
    // others, then a known COLORTERM, then the terminal's name; "yes" is not known, so the name
    // decides.
    TerminalEnv env;
    ColorDepth depth;
  } cases[] = {
      {{"xterm-256color", "truecolor", nullptr}, ColorDepth::True},
      {{"xterm-256color", "24bit", nullptr}, ColorDepth::True},
      {{"xterm-direct", nullptr, nullptr}, ColorDepth::True},
      {{"alacritty", nullptr, nullptr}, ColorDepth::True},
      {{"xterm-256color", nullptr, nullptr}, ColorDepth::Palette256},
      {{"screen-256color", "yes", nullptr}, ColorDepth::Palette256},
      {{"xterm", nullptr, nullptr}, ColorDepth::Basic16},
      {{"linux", "", nullptr}, ColorDepth::Basic16},
      {{"xterm-256color", "truecolor", ""}, ColorDepth::None},  // set, even empty
      {{"xterm", nullptr, "1"}, ColorDepth::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env.term) + " " + (c.env.colorterm ? c.env.colorterm : "-") + " " +
                 (c.env.no_color ? "NO_COLOR" : ""));
    EXPECT_EQ(color_depth(c.env), c.depth);
  }
}

// A compiled terminfo entry named `name` (the legacy format) with only the
// string capabilities up to cursor addressing, which it has when `cup`.
std::string entry(const std::string& name, bool cup) {
  std::string names = name + "|test terminal";
  names += '\0';
  const std::string table = std::string("\x1b[%i%p1%d;%p2%dH") + '\0';
  // Numbers in this format are 16 bits, low byte first.
  auto put = [](std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  std::string out;
  // The header holds the magic number, the size of the names, no booleans, no numbers, 11 strings
  // and the size of the string table.
  for (unsigned v : {0432U, static_cast<unsigned>(names.size()), 0U, 0U, 11U,
                     static_cast<unsigned>(table.size())})
    put(out, v);
  out += names;
  // The offsets must start at an even byte: 12 header bytes and 27 of names make 39, so one is
  // added.
  if (out.size() % 2) out += '\0';
  // Cursor addressing is string number 10, so ten absent ones (0xFFFF) come before it.
  for (int i = 0; i < 10; ++i) put(out, 0xFFFF);
  put(out, cup ? 0 : 0xFFFF);
  return out + table;
}

TEST(Unsupported, RefusesWhatCannotMoveTheCursor) {
  testsupport::TempDir dir;
  // Terminfo files entries under the first letter of their name.
  std::filesystem::create_directories(dir.path() / "t");
  std::ofstream(dir.path() / "t" / "testterm-cup", std::ios::binary) << entry("testterm-cup", true);
  std::filesystem::create_directories(dir.path() / "x");
  std::ofstream(dir.path() / "x" / "xterm-testterm", std::ios::binary)
      << entry("xterm-testterm", true);
  std::ofstream(dir.path() / "t" / "testterm-nocup", std::ios::binary)
      << entry("testterm-nocup", false);
  // The value is copied because setenv may invalidate the pointer; afterwards the pointer only
  // tells whether the variable was set.
  const char* before = ::getenv("TERMINFO");
  const std::string saved = before ? before : "";
  ::setenv("TERMINFO", dir.path().c_str(), 1);

  const struct {
    const char* term;
    bool runs;
  } cases[] = {
      {nullptr, false},
      {"", false},
      {"dumb", false},
      {"xterm-256color", true},
      {"tmux-256color", true},
      {"screen", true},
      {"linux", true},
      {"testterm-cup", true},
      {"xterm-testterm", true},  // unknown here, but terminfo knows it
      {"testterm-nocup", false},
      {"no-such-terminal-here", false},
      {"xterm-nonexistent", false},
      {"screen-nonexistent-256color", false},
      {"xterm-kitty", true},
      {"rxvt-unicode-256color", true},
      {"../t/testterm-cup", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "unset");
    // An empty answer means the terminal will do; otherwise it is a reason that must fit on one
    // line.
    const std::string why = unsupported({c.term, nullptr, nullptr});
    EXPECT_EQ(why.empty(), c.runs) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
  if (before)
    ::setenv("TERMINFO", saved.c_str(), 1);
  else
    ::unsetenv("TERMINFO");
}

}  // namespace
}  // namespace term
