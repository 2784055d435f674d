// The window over the panes: scrolling, the border's count, a list's
// selection and filter, and the help window on it.

#include "window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "keymap.hpp"
#include "settle.hpp"
#include "tui.hpp"

namespace {

using tuitest::press;

using term::Buffer;
using term::KeyCode;
using term::Rect;
using tui::Window;
using Outcome = Window::Outcome;

term::Key ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < n; ++i) texts.push_back("line " + std::to_string(i));
  return texts;
}

// The whole screen as text, row after row.
std::string screen(Window& w, std::uint16_t width, std::uint16_t height) {
  Buffer b(Rect{0, 0, width, height});
  w.draw(b);
  std::string s;
  for (std::uint16_t y = 0; y < height; ++y) s += b.row_text(y) + "\n";
  return s;
}

// A text window scrolls by line, page and to either end, never past them,
// and says in its bottom border which lines it shows; when all fit it says
// nothing and does not move.
TEST(Window, TextScrollsAndCountsInItsBorder) {
  Window w(tui::WindowId::Help, Window::Kind::Text, "T", numbered(34));
  std::string s = screen(w, 40, 12);  // 10 rows inside the borders
  EXPECT_NE(s.find("line 0 "), std::string::npos);
  EXPECT_NE(s.find("line 9 "), std::string::npos);
  EXPECT_EQ(s.find("line 10"), std::string::npos);
  EXPECT_NE(s.find("\u2518"), std::string::npos);
  EXPECT_NE(s.find(" 1\u201310 of 34 \u2500\u2518"), std::string::npos) << s;
  struct Step {
    term::Key key;
    std::size_t top;
  };
  const Step steps[] = {
      {ch(U'j'), 1},           {key(KeyCode::Down), 2},
      {ch(U'k'), 1},           {key(KeyCode::Up), 0},
      {ch(U'k'), 0},           {key(KeyCode::PageDown), 10},
      {ch(U'G'), 24},          {key(KeyCode::PageDown), 24},
      {ch(U'j'), 24},          {key(KeyCode::PageUp), 14},
      {key(KeyCode::Home), 0}, {key(KeyCode::End), 24},
      {ch(U'g'), 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.key.code) * 1000 + static_cast<int>(step.key.ch));
    EXPECT_EQ(w.key(step.key), Outcome::Taken);
    screen(w, 40, 12);
    EXPECT_EQ(w.top(), step.top);
  }
  w.key(ch(U'G'));
  s = screen(w, 40, 12);
  EXPECT_NE(s.find("line 33"), std::string::npos);
  EXPECT_NE(s.find(" 25\u201334 of 34 "), std::string::npos) << s;

  // A taller screen shows all: no count, and the keys move nothing.
  s = screen(w, 40, 40);
  EXPECT_EQ(w.top(), 0u);
  EXPECT_EQ(s.find(" of 34"), std::string::npos);
  w.key(ch(U'j'));
  screen(w, 40, 40);
  EXPECT_EQ(w.top(), 0u);

  EXPECT_EQ(w.key(key(KeyCode::Esc)), Outcome::Closed);
  EXPECT_EQ(w.key(ch(U'q')), Outcome::Closed);
  EXPECT_EQ(w.key(ch(U'/')), Outcome::Ignored);  // a text window has no filter
  EXPECT_EQ(w.key(key(KeyCode::Enter)), Outcome::Ignored);
  EXPECT_EQ(w.key(ch(U'x')), Outcome::Ignored);
}

// A list moves its selection and chooses it; / filters as it is typed (a
// longer text narrows, Backspace widens again), the selection staying on
// its line while that is listed; Enter keeps the filter, Esc drops it.
TEST(Window, ListSelectsFiltersAndChooses) {
  std::vector<std::string> texts = {"main", "topic/parser", "topic/lexer", "v1.0", "Parser-old"};
  Window w(tui::WindowId::Help, Window::Kind::List, "Refs", texts);
  EXPECT_EQ(w.chosen(), 0u);
  w.key(ch(U'j'));
  w.key(ch(U'j'));
  EXPECT_EQ(w.chosen(), 2u);
  w.key(key(KeyCode::End));
  EXPECT_EQ(w.chosen(), 4u);
  w.key(ch(U'g'));
  w.key(ch(U'j'));
  EXPECT_EQ(w.key(key(KeyCode::Enter)), Outcome::Chosen);
  EXPECT_EQ(w.chosen(), 1u);

  EXPECT_EQ(w.key(ch(U'/')), Outcome::Taken);
  EXPECT_TRUE(w.filtering());
  for (char32_t c : std::u32string(U"pars")) EXPECT_EQ(w.key(ch(c)), Outcome::Taken);
  // Case ignored for a lower-case text: topic/parser and Parser-old.
  EXPECT_EQ(w.listed(), 2u);
  EXPECT_EQ(w.chosen(), 1u);  // still topic/parser
  w.key(ch(U'j'));            // j is typed, not a move
  EXPECT_EQ(w.filter(), "parsj");
  EXPECT_EQ(w.listed(), 0u);
  EXPECT_EQ(w.chosen(), std::nullopt);
  w.key(key(KeyCode::Backspace));
  EXPECT_EQ(w.listed(), 2u);
  w.key(key(KeyCode::Down));  // arrows still move
  EXPECT_EQ(w.chosen(), 4u);
  std::string s = screen(w, 40, 12);
  EXPECT_NE(s.find("/pars\u258c"), std::string::npos) << s;
  EXPECT_NE(s.find("Parser-old"), std::string::npos);
  EXPECT_EQ(s.find("main"), std::string::npos);

  EXPECT_EQ(w.key(key(KeyCode::Enter)), Outcome::Taken);  // keeps the filter
  EXPECT_FALSE(w.filtering());
  EXPECT_EQ(w.listed(), 2u);
  EXPECT_EQ(w.key(ch(U'n')), Outcome::Ignored);  // the owner's key
  EXPECT_EQ(w.key(key(KeyCode::Enter)), Outcome::Chosen);
  EXPECT_EQ(w.chosen(), 4u);

  w.key(ch(U'/'));  // goes on with the filter kept
  EXPECT_EQ(w.filter(), "pars");
  for (int i = 0; i < 4; ++i) w.key(key(KeyCode::Backspace));
  w.key(ch(U'P'));  // upper case is exact: Parser-old only
  EXPECT_EQ(w.listed(), 1u);
  EXPECT_EQ(w.key(key(KeyCode::Esc)), Outcome::Taken);  // drops the filter
  EXPECT_EQ(w.filter(), "");
  EXPECT_EQ(w.listed(), 5u);
  EXPECT_EQ(w.chosen(), 4u);
  EXPECT_EQ(w.key(key(KeyCode::Esc)), Outcome::Closed);
}

// The help window at 40x12 shows the first ten lines, scrolls with j and the
// Page keys, and says which lines it shows; any other key closes it.
TEST(Window, HelpScrollsOnASmallScreen) {
  testsupport::Repo repo;
  auto s = seltra::Session::new_(repo.dir());
  ASSERT_TRUE(s) << s.error().text;
  tui::Tui t(std::move(s).value());
  press(t, ch(U'?'));
  ASSERT_TRUE(t.showing(tui::WindowId::Help));
  const std::size_t n = tui::help_lines().size();
  auto frame = [&] {
    Buffer b(Rect{0, 0, 40, 12});
    t.draw(b);
    return b;
  };
  Buffer b = frame();
  EXPECT_NE(b.row_text(1).find("Up, k"), std::string::npos) << b.row_text(1);
  EXPECT_NE(b.row_text(11).find(" 1\u201310 of " + std::to_string(n) + " "), std::string::npos)
      << b.row_text(11);
  press(t, ch(U'j'));
  b = frame();
  EXPECT_NE(b.row_text(1).find("Down, j"), std::string::npos) << b.row_text(1);
  EXPECT_NE(b.row_text(11).find(" 2\u201311 of "), std::string::npos) << b.row_text(11);
  press(t, key(KeyCode::PageDown));
  press(t, key(KeyCode::PageDown));
  press(t, key(KeyCode::PageDown));
  b = frame();
  EXPECT_NE(b.row_text(10).find(tui::help_lines().back().keys), std::string::npos)
      << b.row_text(10);
  EXPECT_TRUE(t.showing(tui::WindowId::Help));
  EXPECT_EQ(press(t, ch(U'x')), tui::Tui::After::Continue);
  EXPECT_FALSE(t.window);
}

// Lines read again (a branch made, one deleted) keep the filter, whatever
// case it folds, and the selection: on the line asked for, else near where
// it was.
TEST(Window, ReplacedLinesKeepTheFilterAndTheSelection) {
  Window w(tui::WindowId::Refs, Window::Kind::List, "R", {"Main", "topic", "other", "TOPIC/x"});
  for (const char32_t c : {U'/', U't', U'o', U'p'}) w.key(ch(c));
  w.key(key(KeyCode::Enter));
  ASSERT_EQ(w.listed(), 2u);
  w.key(ch(U'j'));
  EXPECT_EQ(w.chosen(), 3u);
  w.replace({"Main", "new-topic", "other", "topic", "TOPIC/x"}, 1);
  EXPECT_EQ(w.filter(), "top");
  EXPECT_EQ(w.listed(), 3u);
  EXPECT_EQ(w.chosen(), 1u);
  // The line asked for is gone: the selection stays near where it was.
  w.replace({"Main", "topic"}, 4);
  EXPECT_EQ(w.listed(), 1u);
  EXPECT_EQ(w.chosen(), 1u);
  w.replace({"Main"}, std::nullopt);
  EXPECT_EQ(w.listed(), 0u);
  EXPECT_EQ(w.chosen(), std::nullopt);
}

}  // namespace
