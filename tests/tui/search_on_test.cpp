// A History search past the rows loaded, on the in-memory Tui: a typed text
// that matches nothing there says so and Enter searches on, n goes on before
// it goes round, Esc stops, and the status line counts the matches.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "tui.hpp"

namespace {

using seltra::Session;
using term::KeyCode;
using testsupport::Repo;
using tui::Tui;

term::Key ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

void type(Tui& t, std::u32string_view keys) {
  for (char32_t c : keys) t.handle_key(c == U'\n' ? key(KeyCode::Enter) : ch(c));
}

std::size_t at(const Tui& t) {
  return t.session.selection ? t.session.selection->index : SIZE_MAX;
}

// "Initial revision" first, then c00 to c19: with a limit of 4 the History
// holds c19 to c16, and "more below".
struct Cut {
  Repo repo;
  Cut() {
    repo.write("a.txt", "0\n");
    repo.commit("Initial revision");
    for (int i = 0; i < 20; ++i) {
      repo.write("a.txt", std::to_string(i) + "\n");
      repo.commit((i < 10 ? "c0" : "c") + std::to_string(i));
    }
  }
  Tui started() const {
    auto s = Session::new_(repo.dir());
    if (!s) ADD_FAILURE() << s.error().text;
    Tui t(std::move(s).value());
    t.session.commit_limit = 4;
    t.session.reload();
    while (t.session.loading()) t.session.load_step(1);
    t.session.step(seltra::Direction::Down);
    t.sync();
    EXPECT_EQ(t.session.commits.size(), 4u);
    EXPECT_TRUE(t.session.more_history());
    return t;
  }
};

TEST(TuiSearchOn, ATypedTextBeyondTheLoadedRowsIsFoundWithEnter) {
  Cut f;
  Tui t = f.started();
  t.search_in_key = std::chrono::milliseconds{0};
  type(t, U"/Initial");
  while (t.searching()) t.search_slice();
  EXPECT_EQ(t.note, "no match in the 4 loaded commits \u2014 Enter searches on");
  EXPECT_EQ(at(t), 0u);
  EXPECT_EQ(t.session.commits.size(), 4u);  // nothing loaded while typing

  // Enter: slice after slice until the match, counting the commits
  // looked through meanwhile.
  std::string shown;
  t.after_step = [&] {
    term::Buffer b(term::Rect{0, 0, 100, 30});
    t.draw(b);
    if (shown.empty() && b.row_text(29).starts_with("searching\u2026 ")) shown = b.row_text(29);
  };
  type(t, U"\n");
  EXPECT_TRUE(t.searching());
  // A key meanwhile is answered, and the History is still what is searched.
  t.handle_key(key(KeyCode::Tab));
  EXPECT_TRUE(t.searching());
  while (t.searching()) t.search_slice();
  t.after_step = nullptr;
  EXPECT_EQ(t.focus, tui::Pane::Files);
  EXPECT_NE(shown.find(" commits   tab panes"), std::string::npos) << shown;
  ASSERT_EQ(t.session.commits.size(), 21u);
  EXPECT_EQ(at(t), 20u);
  EXPECT_EQ(t.session.commits[20].summary, "Initial revision");
  EXPECT_EQ(t.matched, "match 1 of 1");
  EXPECT_EQ(t.history.list.selected, 20u);
}

TEST(TuiSearchOn, NGoesOnBeforeItGoesRoundAndCountsTheMatches) {
  Cut f;
  Tui t = f.started();
  // c19 to c16 match "c1"; more could follow.
  type(t, U"/c1\n");
  EXPECT_EQ(at(t), 0u);
  EXPECT_EQ(t.matched, "match 1 of 4+");
  type(t, U"nnn");
  EXPECT_EQ(at(t), 3u);
  EXPECT_EQ(t.matched, "match 4 of 4+");
  // The last loaded match: n loads on to c15, ... c10.
  type(t, U"n");
  while (t.searching()) t.search_slice();
  EXPECT_EQ(at(t), 4u);
  EXPECT_EQ(t.session.commits[4].summary, "c15");
  EXPECT_EQ(t.note, "");
  EXPECT_EQ(t.matched.rfind("match 5 of ", 0), 0u);
  // A key meanwhile is the next key: the count goes with it.
  t.handle_key(key(KeyCode::Tab));
  EXPECT_EQ(t.matched, "");
}

TEST(TuiSearchOn, EscStopsWhereItIsAndKeysAreAnswered) {
  Cut f;
  Tui t = f.started();
  t.search_in_key = std::chrono::milliseconds{0};
  t.history.slice_commits = 1;
  type(t, U"/nowhere");
  while (t.searching()) t.search_slice();
  type(t, U"\n");
  ASSERT_TRUE(t.searching());
  t.search_slice();
  // Tab and back-tab are answered, and the search goes on.
  t.handle_key(key(KeyCode::Tab));
  EXPECT_EQ(t.focus, tui::Pane::Files);
  t.handle_key(key(KeyCode::BackTab));
  EXPECT_TRUE(t.searching());
  EXPECT_EQ(t.handle_key(key(KeyCode::Esc)), Tui::After::Continue);
  EXPECT_FALSE(t.searching());
  EXPECT_EQ(t.note, "search stopped");
  EXPECT_EQ(at(t), 0u);
  EXPECT_LT(t.session.commits.size(), 21u);
  // Again, to the end: no match at all, and the panes where they were.
  type(t, U"/nowhere\n");
  while (t.searching()) t.search_slice();
  EXPECT_EQ(t.note, "no match for nowhere");
  EXPECT_FALSE(t.session.more_history());
  EXPECT_EQ(t.session.commits.size(), 21u);
  EXPECT_EQ(at(t), 0u);
}

}  // namespace
