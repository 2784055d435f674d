// The key map against what is made from it: the README's key table, the
// help window, and the keys themselves.

#include "keymap.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixture.hpp"
#include "tui.hpp"

namespace {

// The table under "## Keys" in the README: from its header row to the first
// line that is no table row.
std::string readme_key_table() {
  std::ifstream in(std::string(SELTRA_SOURCE_DIR) + "/README.md");
  std::string line, table;
  bool in_keys = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) in_keys = line == "## Keys";
    if (!in_keys) continue;
    if (line.starts_with('|')) {
      table += line + "\n";
    } else if (!table.empty()) {
      break;
    }
  }
  return table;
}

TEST(KeyMap, TheReadmeTableIsTheMaps) {
  EXPECT_EQ(readme_key_table(), tui::key_table()) << "the README's key table should read:\n"
                                                  << tui::key_table();
}

// Every key of the map acts as its own row says: no key is bound twice, and
// none is shadowed by a row before it.
TEST(KeyMap, EveryKeyActsAsItsRowSays) {
  for (const auto& b : tui::key_map()) {
    for (const auto& c : b.keys) {
      if (c.code == term::KeyCode::Char && c.ch == 0) continue;
      SCOPED_TRACE(static_cast<int>(b.action));
      EXPECT_EQ(tui::action_for(term::Key{c.code, c.ch, c.mods}), b.action);
    }
  }
}

// The help window shows every help line of the map, keys and words.
TEST(KeyMap, TheHelpWindowListsEveryLine) {
  testsupport::Repo repo;
  auto s = seltra::Session::new_(repo.dir());
  ASSERT_TRUE(s) << s.error().text;
  tui::Tui t(std::move(s).value());
  t.window = tui::help_window();
  term::Buffer b(term::Rect{0, 0, 100, 40});
  t.draw(b);
  std::string screen;
  for (std::uint16_t y = 0; y < 40; ++y) screen += b.row_text(y) + "\n";
  for (const auto& line : tui::help_lines()) {
    EXPECT_NE(screen.find(line.keys), std::string::npos) << line.keys;
    EXPECT_NE(screen.find(line.action), std::string::npos) << line.action;
  }
}

}  // namespace
