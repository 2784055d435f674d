#include "tui.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "settle.hpp"

namespace {

using tuitest::press;

using seltra::FileRef;
using seltra::Session;
using term::Buffer;
using term::Color;
using term::KeyCode;
using term::Rect;
using testsupport::Repo;
using tui::Pane;
using tui::Tui;
using After = Tui::After;

constexpr Color kBlue = Color::rgb(92, 157, 255);
const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

term::Key ch(char32_t c, std::uint8_t mods = 0) {
  return {KeyCode::Char, c, mods};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

Session open(const Repo& repo) {
  auto s = Session::new_(repo.dir());
  if (!s) ADD_FAILURE() << s.error().text;
  return std::move(s).value();
}

// A repository with three commits; the newest changes two files.
struct Fixture {
  Repo repo;
  Fixture() {
    repo.write("a.txt", "one\n");
    repo.commit("first");
    repo.write("a.txt", "one\ntwo\n");
    repo.commit("second");
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("b.txt", "bee\n");
    repo.git({"tag", "v1"});
    repo.commit("third");
  }
};

Tui started(const Repo& repo) {
  Tui t(open(repo));
  t.session.step(seltra::Direction::Down);
  t.sync();
  tuitest::settle(t);
  return t;
}

Buffer frame(Tui& t, std::uint16_t w, std::uint16_t h) {
  Buffer b(Rect{0, 0, w, h});
  t.draw(b);
  return b;
}

TEST(TuiDraw, PanesTakeTheirRectanglesAtTwoSizes) {
  Fixture f;
  Tui t = started(f.repo);
  struct Case {
    std::uint16_t w, h;
    std::uint16_t history_bottom, files_right, band_bottom;
  };
  for (const Case c : {Case{100, 30, 14, 34, 28}, Case{80, 24, 11, 27, 22}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Buffer b = frame(t, c.w, c.h);
    EXPECT_EQ(b.at(0, 0).symbol, "\u250c");
    EXPECT_EQ(b.row_text(0).substr(0, std::string("\u250cHistory").size()), "\u250cHistory");
    EXPECT_EQ(b.at(0, c.history_bottom).symbol, "\u2514");
    EXPECT_EQ(b.at(0, c.history_bottom + 1).symbol, "\u250c");
    EXPECT_EQ(b.at(c.files_right, c.history_bottom + 1).symbol, "\u2510");
    EXPECT_EQ(b.at(c.files_right + 1, c.history_bottom + 1).symbol, "\u250c");
    EXPECT_EQ(b.at(c.w - 1, c.band_bottom).symbol, "\u2518");
    EXPECT_EQ(b.at(c.files_right, c.band_bottom).symbol, "\u2518");
    EXPECT_EQ(b.row_text(c.h - 1).substr(0, 9), "3 commits");
  }
}

TEST(TuiDraw, HistoryRowsShowGraphLabelsSummaryIdAndDate) {
  Fixture f;
  Tui t = started(f.repo);
  Buffer b = frame(t, 100, 30);
  const auto& newest = t.session.commits[0];
  std::string expected = "\u2502\u25cf [@main] third  " + newest.id.short_hex() + "  2023-11-14";
  EXPECT_EQ(b.row_text(1).substr(0, expected.size()), expected);
  // The selected first row is reversed across the list's width.
  EXPECT_TRUE(b.at(1, 1).style.reversed);
  EXPECT_TRUE(b.at(98, 1).style.reversed);
  EXPECT_FALSE(b.at(1, 2).style.reversed);
  EXPECT_EQ(b.row_text(2).substr(0, std::string("\u2502\u25cf [v1] second").size()),
            "\u2502\u25cf [v1] second");
}

TEST(TuiDraw, FocusChangesOnlyTheBorderColours) {
  Fixture f;
  Tui t = started(f.repo);
  const std::pair<std::uint16_t, std::uint16_t> corners[] = {{0, 0}, {0, 15}, {35, 15}};
  const Pane panes[] = {Pane::History, Pane::Files, Pane::Diff};
  for (std::size_t focused = 0; focused < 3; ++focused) {
    SCOPED_TRACE(focused);
    EXPECT_EQ(t.focus, panes[focused]);
    Buffer b = frame(t, 100, 30);
    for (std::size_t pane = 0; pane < 3; ++pane) {
      auto [x, y] = corners[pane];
      EXPECT_EQ(b.at(x, y).style.fg, pane == focused ? kBlue : term::kDarkGrey);
    }
    EXPECT_EQ(b.row_text(1), frame(t, 100, 30).row_text(1));
    ASSERT_EQ(press(t, key(KeyCode::Tab)), After::Continue);
  }
  EXPECT_EQ(t.focus, Pane::History);
  press(t, key(KeyCode::BackTab));
  EXPECT_EQ(t.focus, Pane::Diff);
  press(t, key(KeyCode::BackTab));
  EXPECT_EQ(t.focus, Pane::Files);
}

TEST(TuiDraw, BottomLineShowsMessageAndKeysOrThePrompt) {
  Fixture f;
  Tui t = started(f.repo);
  t.session.message.clear();
  Buffer b = frame(t, 100, 30);
  EXPECT_EQ(b.row_text(29).substr(0, kKeyLine.size()), kKeyLine);
  EXPECT_EQ(b.at(5, 29).style.fg, term::kDarkGrey);

  t.session.message = std::string(150, 'm');
  b = frame(t, 100, 30);
  EXPECT_EQ(b.row_text(29), std::string(100, 'm'));

  press(t, ch(U'c'));
  press(t, ch(U'h'));
  press(t, ch(U'i'));
  b = frame(t, 100, 30);
  EXPECT_EQ(b.row_text(29).substr(0, std::string("commit: hi\u258c").size()), "commit: hi\u258c");
  EXPECT_EQ(b.at(0, 29).style.fg, Color::rgb(255, 209, 84));
  EXPECT_EQ(b.at(8, 29).style.fg, Color::reset());
  EXPECT_EQ(b.at(10, 29).style.fg, term::kGrey);
}

// A message wider than the line scrolls: its end and the cursor stay in
// view, a dark-grey "…" marks where it is cut on the left; one that just
// fits is shown whole.
TEST(TuiDraw, ALongPromptShowsItsEndAndTheCursor) {
  Fixture f;
  Tui t = started(f.repo);
  std::string message;
  for (int i = 0; message.size() < 300; ++i) message += std::to_string(i % 10);
  t.prompt.text = message;
  Buffer b = frame(t, 100, 30);
  // 100 columns: the label (8), "…", 90 characters of the end, the cursor.
  EXPECT_EQ(b.row_text(29), "commit: \u2026" + message.substr(300 - 90) + "\u258c");
  EXPECT_EQ(b.at(8, 29).style.fg, term::kDarkGrey);
  EXPECT_EQ(b.at(9, 29).style.fg, Color::reset());
  EXPECT_EQ(b.at(99, 29).style.fg, term::kGrey);

  t.prompt.text = message.substr(0, 91);
  b = frame(t, 100, 30);
  EXPECT_EQ(b.row_text(29), "commit: " + *t.prompt.text + "\u258c");

  // Wide characters are cut whole: 45 of them fill 90 columns.
  t.prompt.text = std::string();
  for (int i = 0; i < 60; ++i) t.prompt.text->append("\u4e2d");
  b = frame(t, 100, 30);
  std::string tail;
  for (int i = 0; i < 45; ++i) tail += "\u4e2d";
  EXPECT_EQ(b.row_text(29), "commit: \u2026" + tail + "\u258c");
}

TEST(TuiKeys, QuitKeysAndTheirLookalikes) {
  Fixture f;
  Tui t = started(f.repo);
  EXPECT_EQ(press(t, ch(U'q')), After::Quit);
  EXPECT_EQ(press(t, ch(U'q', term::kAlt)), After::Quit);
  EXPECT_EQ(press(t, key(KeyCode::Esc)), After::Quit);
  EXPECT_EQ(press(t, ch(U'c', term::kCtrl)), After::Quit);
  EXPECT_EQ(press(t, ch(U'Q')), After::Continue);
  EXPECT_EQ(press(t, key(KeyCode::F)), After::Continue);
  EXPECT_FALSE(t.prompt.text);
  // Ctrl+Z suspends outside the prompt; z alone opens the stash window;
  // in the prompt, Ctrl+Z is the letter z.
  EXPECT_EQ(press(t, ch(U'z', term::kCtrl)), After::Suspend);
  EXPECT_EQ(press(t, ch(U'z')), After::Continue);
  EXPECT_TRUE(t.showing(tui::WindowId::Stashes));
  press(t, key(KeyCode::Esc));
  press(t, ch(U'c'));
  EXPECT_EQ(press(t, ch(U'z', term::kCtrl)), After::Continue);
  EXPECT_EQ(t.prompt.text, "z");
}

TEST(TuiKeys, PromptEditsAndClosesWithoutCommittingBlankText) {
  Fixture f;
  Tui t = started(f.repo);
  ASSERT_EQ(press(t, ch(U'c')), After::Continue);
  ASSERT_TRUE(t.prompt.text);
  for (char32_t c : {U'q', U'\u00e9', U'\U0001F600'}) press(t, ch(c));
  press(t, ch(U'c', term::kCtrl));  // modifiers are not looked at: appends c
  press(t, key(KeyCode::Up));       // other keys do nothing
  EXPECT_EQ(*t.prompt.text, "q\u00e9\U0001F600c");
  press(t, key(KeyCode::Backspace));
  press(t, key(KeyCode::Backspace));
  EXPECT_EQ(*t.prompt.text, "q\u00e9");
  press(t, key(KeyCode::Esc));
  EXPECT_FALSE(t.prompt.text);

  press(t, ch(U'c'));
  press(t, key(KeyCode::Backspace));  // empty: nothing to remove
  for (char32_t c : {U' ', U' '}) press(t, ch(c));
  t.session.message = "before";
  press(t, key(KeyCode::Enter));
  EXPECT_FALSE(t.prompt.text);
  EXPECT_EQ(t.session.message, "before");  // no commit ran
  EXPECT_EQ(t.session.commits.size(), 3u);
}

TEST(TuiKeys, PromptCommitsTheTextAsTyped) {
  Fixture f;
  f.repo.write("c.txt", "see\n");
  f.repo.git({"add", "c.txt"});
  Tui t = started(f.repo);
  press(t, ch(U'c'));
  for (char32_t c : std::u32string(U" add c ")) press(t, ch(c));
  press(t, key(KeyCode::Enter));
  EXPECT_EQ(t.session.commits.size(), 4u);
  // git's own clean-up drops the trailing space; the leading one shows the
  // text went to git untrimmed.
  EXPECT_EQ(f.repo.git({"log", "-1", "--format=%B"}), " add c\n\n");
}

// A refused commit keeps its message for the next c; Esc drops it, and a
// commit that goes through leaves nothing to bring back.
TEST(TuiKeys, ARefusedMessageComesBackUntilDroppedOrCommitted) {
  Fixture f;
  Tui t = started(f.repo);
  auto type = [&](std::u32string_view text) {
    for (char32_t c : text) press(t, ch(c));
  };
  press(t, ch(U'c'));
  type(U"first try");
  press(t, key(KeyCode::Enter));  // nothing staged: git refuses
  EXPECT_FALSE(t.prompt.text);
  EXPECT_EQ(t.session.commits.size(), 3u);
  press(t, ch(U'c'));
  EXPECT_EQ(t.prompt.text, "first try");
  press(t, key(KeyCode::Esc));
  press(t, ch(U'c'));
  EXPECT_EQ(t.prompt.text, "");

  type(U"again");
  press(t, key(KeyCode::Enter));
  f.repo.write("c.txt", "see\n");
  f.repo.git({"add", "c.txt"});
  press(t, ch(U'c'));
  type(U" and c");
  press(t, key(KeyCode::Enter));  // goes through now
  EXPECT_EQ(t.session.commits.size(), 4u);
  EXPECT_EQ(f.repo.git({"log", "-1", "--format=%s"}), "again and c\n");
  press(t, ch(U'c'));
  EXPECT_EQ(t.prompt.text, "");
}

TEST(TuiKeys, PageKeysSaturate) {
  Fixture f;
  Tui t = started(f.repo);
  for (int i = 0; i < 5000; ++i) press(t, key(KeyCode::PageDown));
  EXPECT_EQ(t.diff.scroll, 65535);
  t.diff.scroll = 10;
  press(t, key(KeyCode::PageUp));
  EXPECT_EQ(t.diff.scroll, 0);
  t.focus = Pane::Diff;
  press(t, key(KeyCode::Up));
  EXPECT_EQ(t.diff.scroll, 0);
  press(t, ch(U'j'));
  EXPECT_EQ(t.diff.scroll, 1);
}

TEST(TuiKeys, MovingInTheHistoryAndFilesScrollsToTheSelectedFile) {
  Fixture f;
  Tui t = started(f.repo);
  ASSERT_EQ(t.session.files.size(), 2u);  // a.txt, b.txt
  t.focus = Pane::Files;
  press(t, ch(U'j'));
  EXPECT_EQ(t.session.file, FileRef::commit(1));
  EXPECT_EQ(t.files.list.selected, 1u);
  // a.txt's block: header, hunk header, 3 lines, blank, blank.
  EXPECT_EQ(t.diff.scroll, 7);

  t.focus = Pane::History;
  t.diff.scroll = 40;
  press(t, ch(U'k'));  // at the first row: stays, but the Diff scrolls back to b.txt
  EXPECT_EQ(t.history.list.selected, 0u);
  EXPECT_EQ(t.session.file, FileRef::commit(1));
  EXPECT_EQ(t.diff.scroll, 7);
  press(t, key(KeyCode::Down));
  EXPECT_EQ(t.history.list.selected, 1u);
  EXPECT_EQ(t.session.file, FileRef::commit(0));
  EXPECT_EQ(t.files.list.selected, 0u);

  press(t, ch(U's'));  // a commit file: nothing happens
  EXPECT_EQ(t.session.message, "3 commits");

  press(t, ch(U'r'));
  EXPECT_EQ(t.history.list.selected, 0u);
}

TEST(TuiLines, DiffLinesHeadersPrefixesAndTheSelectedFilesIndex) {
  Fixture f;
  Tui t = started(f.repo);
  auto& s = t.session;
  s.diffs.clear();
  for (std::size_t i = 0; i < 3; ++i) {
    seltra::FileDiff d;
    d.label = "f" + std::to_string(i);
    d.file = FileRef::commit(i);
    d.kind = seltra::ChangeKind::Modified;
    d.hunks.push_back({"@@ -1,3 +1,4 @@",
                       {{"ctx", seltra::LineKind::Context},
                        {"", seltra::LineKind::Added},
                        {"old", seltra::LineKind::Removed},
                        {"new", seltra::LineKind::Added},
                        {" No newline at end of file", seltra::LineKind::Marker}},
                       std::nullopt});
    s.diffs.push_back(d);
  }
  s.file = FileRef::commit(2);
  s.more_files = 7;
  auto [lines, header] = tui::diff_lines(s);
  EXPECT_EQ(header, 18);
  ASSERT_EQ(lines.size(), 28u);
  auto text = [](const term::Line& l) {
    std::string joined;
    for (const auto& sp : l.spans) joined += sp.text;
    return joined;
  };
  EXPECT_EQ(text(lines[0]), "~ f0");
  EXPECT_TRUE(lines[0].spans[0].style.bold);
  EXPECT_EQ(lines[0].spans[0].style.fg, Color::rgb(255, 209, 84));
  EXPECT_EQ(text(lines[1]), "@@ -1,3 +1,4 @@");
  EXPECT_EQ(lines[1].spans[0].style.fg, kBlue);
  EXPECT_EQ(text(lines[2]), " ctx");
  EXPECT_EQ(lines[2].spans[0].style.fg, term::kGrey);
  EXPECT_EQ(text(lines[3]), "+");
  EXPECT_EQ(lines[3].spans[0].style.fg, Color::rgb(109, 212, 126));
  EXPECT_EQ(text(lines[4]), "-old");
  EXPECT_EQ(lines[4].spans[0].style.fg, Color::rgb(255, 126, 154));
  EXPECT_EQ(text(lines[6]), "\\ No newline at end of file");
  EXPECT_EQ(text(lines[7]), "");
  EXPECT_EQ(text(lines[8]), "");
  EXPECT_EQ(text(lines[27]), "\u2026 7 more files, pick one to read on");
  EXPECT_EQ(lines[27].spans[0].style.fg, term::kDarkGrey);

  s.file.reset();
  EXPECT_EQ(tui::diff_lines(s).second, 0);
}

// The Diff pane is drawn from a window of its text: every window is the same
// slice of the whole text, for files with and without hunks, past the end,
// and across the "more files" line.
TEST(TuiLines, DiffWindowIsASliceOfTheWholeText) {
  Fixture f;
  Tui t = started(f.repo);
  auto& s = t.session;
  s.diffs.clear();
  for (std::size_t i = 0; i < 4; ++i) {
    seltra::FileDiff d;
    d.label = "f" + std::to_string(i);
    d.file = FileRef::commit(i);
    for (std::size_t h = 0; h < i % 3; ++h) {  // 0, 1, 2, 0 hunks
      seltra::Hunk hunk{"@@ " + std::to_string(h) + " @@", {}, std::nullopt};
      for (std::size_t l = 0; l <= h * 3; ++l)
        hunk.lines.push_back(
            {std::to_string(i) + "." + std::to_string(l), seltra::LineKind::Added});
      d.hunks.push_back(hunk);
    }
    s.diffs.push_back(d);
  }
  auto text = [](const std::vector<term::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      std::string joined;
      for (const auto& sp : l.spans) joined += sp.text + "|";
      out.push_back(joined);
    }
    return out;
  };
  for (std::size_t more : {0U, 3U}) {
    s.more_files = more;
    const auto whole = text(tui::diff_lines(s).first);
    ASSERT_EQ(whole.size(), 2 + 5 + 11 + 2 + (more ? 1u : 0u));
    for (std::size_t first = 0; first <= whole.size() + 1; ++first) {
      for (std::size_t count : {0U, 1U, 2U, 5U, 30U}) {
        SCOPED_TRACE(std::to_string(more) + " " + std::to_string(first) + "+" +
                     std::to_string(count));
        const std::size_t b = std::min(first, whole.size());
        const std::size_t e = std::min(first + count, whole.size());
        EXPECT_EQ(text(tui::diff_window(s, first, count)),
                  std::vector<std::string>(whole.begin() + static_cast<std::ptrdiff_t>(b),
                                           whole.begin() + static_cast<std::ptrdiff_t>(e)));
      }
    }
  }
  const std::uint16_t headers[] = {0, 2, 7, 18};
  for (std::size_t i = 0; i < 4; ++i) {
    s.file = FileRef::commit(i);
    EXPECT_EQ(tui::diff_header(s), headers[i]);
    EXPECT_EQ(tui::diff_lines(s).second, tui::diff_header(s));
  }
}

TEST(TuiLines, FileItemsCarryTheGlyphOfTheirKind) {
  using seltra::ChangeKind;
  std::vector<seltra::diff::FileChange> files = {
      {"a.txt", {}, {}, ChangeKind::Added, {}},
      {"b.txt", {}, {}, ChangeKind::Deleted, {}},
      {"c.txt", {}, {}, ChangeKind::Modified, {}},
      {"e.txt", {}, {}, ChangeKind::Renamed, "d.txt"},
  };
  auto items = tui::file_items(files);
  const char* expected[] = {"+ a.txt", "\u2212 b.txt", "~ c.txt", "\u2192 d.txt \u2192 e.txt"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(items[i].spans.size(), 1u);
    EXPECT_EQ(items[i].spans[0].text, expected[i]);
    EXPECT_EQ(items[i].spans[0].style, term::Style{});
  }
  std::vector<seltra::worktree::Entry> entries = {{"new.txt", "new.txt", ChangeKind::Untracked},
                                                  {"x", "x", ChangeKind::Conflicted}};
  auto unstaged = tui::file_items(entries, seltra::Side::Unstaged);
  EXPECT_EQ(unstaged[0].spans[0].text, "? new.txt");
  EXPECT_EQ(unstaged[0].spans[0].style.fg, Color::rgb(255, 166, 87));
  EXPECT_FALSE(unstaged[0].spans[0].style.bold);
  auto staged = tui::file_items(entries, seltra::Side::Staged);
  EXPECT_EQ(staged[1].spans[0].text, "! x");
  EXPECT_EQ(staged[1].spans[0].style.fg, Color::rgb(109, 212, 126));
}

}  // namespace

namespace {

// Changes on both sides of a committed history.
struct Working {
  Repo repo;
  Working() { testsupport::add_changes_on_both_sides(repo); }
};

TEST(TuiWorkingTree, RowsItemsAndDiffsInTheSidesColours) {
  Working w;
  Tui t = started(w.repo);
  auto starts = [](const std::string& row, const std::string& prefix) {
    return row.rfind(prefix, 0) == 0;
  };
  const Color orange = Color::rgb(255, 166, 87), green = Color::rgb(109, 212, 126);
  Buffer b = frame(t, 100, 30);
  EXPECT_TRUE(starts(b.row_text(1), "\u2502\u25cb  Uncommitted changes \u2014 2 files"))
      << b.row_text(1);
  EXPECT_EQ(b.at(1, 1).style.fg, orange);
  EXPECT_TRUE(b.at(1, 1).style.bold);
  EXPECT_TRUE(b.at(1, 1).style.reversed);  // selected at start
  EXPECT_TRUE(starts(b.row_text(2), "\u2502\u25cb  Staged for commit \u2014 1 files"))
      << b.row_text(2);
  EXPECT_EQ(b.at(1, 2).style.fg, green);
  EXPECT_TRUE(starts(b.row_text(3), "\u2502\u25cf [@main] ")) << b.row_text(3);
  // Files: the unstaged side's entries in its colour; Diff: their blocks.
  EXPECT_TRUE(starts(b.row_text(16), "\u2502~ b.txt")) << b.row_text(16);
  EXPECT_EQ(b.at(1, 16).style.fg, orange);
  EXPECT_TRUE(starts(b.row_text(17), "\u2502? new.txt")) << b.row_text(17);
  EXPECT_NE(b.row_text(16).find("\u2502~ b.txt", 20), std::string::npos) << b.row_text(16);
  press(t, key(KeyCode::Down));
  b = frame(t, 100, 30);
  EXPECT_TRUE(b.at(1, 2).style.reversed);
  EXPECT_TRUE(starts(b.row_text(16), "\u2502~ a.txt")) << b.row_text(16);
  EXPECT_EQ(b.at(1, 16).style.fg, green);
}

TEST(TuiWorkingTree, LinesNotKeptAreCountedInDarkGrey) {
  Working w;
  Tui t = started(w.repo);
  ASSERT_FALSE(t.session.diffs.empty());
  t.session.diffs[0].left_out = 1234;
  const auto [lines, header] = tui::diff_lines(t.session);
  // header, hunk header, two lines, empty, the count, empty.
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(lines[5].spans[0].text, "\u2026 1234 more lines not kept");
  EXPECT_EQ(lines[5].spans[0].style.fg, term::kDarkGrey);
  EXPECT_EQ(lines[7].spans[0].text, "? new.txt");
  EXPECT_EQ(tui::diff_header(t.session), 0);
}

}  // namespace

namespace {

// A History cut at its limit: the border says more lies below, and Down (or
// End) on the last row goes on with the walk, the count covering it all.
TEST(TuiMoreHistory, DownOnTheLastRowLoadsTheNextCommits) {
  Fixture f;
  for (const char* last_key : {"j", "End"}) {
    SCOPED_TRACE(last_key);
    Tui t = started(f.repo);
    t.session.commit_limit = 2;
    press(t, ch(U'r'));  // no move before it: the first row, not the second
    EXPECT_EQ(t.history.list.selected, 0u);
    while (t.session.loading()) t.session.load_step(1);
    ASSERT_EQ(t.session.commits.size(), 2u);
    EXPECT_EQ(t.session.message, "2 commits");
    EXPECT_NE(frame(t, 60, 20).row_text(9).find("more below"), std::string::npos);

    press(t, ch(U'j'));
    ASSERT_EQ(t.history.list.selected, 1u);
    t.handle_key(std::string(last_key) == "j" ? ch(U'j') : key(KeyCode::End));
    // The loop loads on, answering keys, until the row is there.
    EXPECT_TRUE(t.history.reaching());
    while (t.history.reaching()) t.load_slice();
    tuitest::settle(t);
    EXPECT_EQ(t.session.commits.size(), 3u);
    EXPECT_EQ(t.history.list.selected, 2u);
    EXPECT_EQ(t.session.commits[2].summary, "first");
    while (t.session.loading()) t.session.load_step(1);
    EXPECT_EQ(t.session.message, "3 commits");
    EXPECT_FALSE(t.session.more_history());
    EXPECT_EQ(frame(t, 60, 20).row_text(9).find("more below"), std::string::npos);
    press(t, ch(U'j'));  // the end of the history: the selection stays
    EXPECT_EQ(t.history.list.selected, 2u);
  }
}

// The same for a view limited to a path: Down on its last row walks the next
// commits and appends those that touch the path; the row above takes the new
// one as its parent.
TEST(TuiMoreHistory, DownOnTheLastRowOfALimitedViewLoadsMore) {
  Repo repo;
  for (const char* name : {"first", "second", "third", "fourth", "fifth"}) {
    const bool touches = std::string(name) != "second" && std::string(name) != "fourth";
    repo.write(touches ? "a.txt" : "b.txt", std::string(name) + "\n");
    repo.commit(name);
  }
  Tui t = started(repo);
  t.session.commit_limit = 2;
  t.session.paths = seltra::Paths::of({"a.txt"});
  press(t, ch(U'r'));
  while (t.session.loading()) t.session.load_step(1);
  ASSERT_EQ(t.session.commits.size(), 1u);
  EXPECT_EQ(t.session.message, "1 commits touching a.txt");
  EXPECT_TRUE(t.session.commits[0].row.parent_lanes.empty());  // its parent lies beyond
  // A History pane of one row, which the row fills: nothing loads on by
  // itself.
  EXPECT_NE(frame(t, 60, 6).row_text(2).find("more below"), std::string::npos);

  t.handle_key(ch(U'j'));
  while (t.history.reaching()) t.load_slice();
  tuitest::settle(t);
  ASSERT_EQ(t.session.commits.size(), 2u);
  EXPECT_EQ(t.history.list.selected, 1u);
  while (t.session.loading()) t.session.load_step(1);
  EXPECT_EQ(t.session.commits[0].summary, "fifth");
  EXPECT_EQ(t.session.commits[1].summary, "third");
  EXPECT_EQ(t.session.commits[0].row.parent_lanes.size(), 1u);
  EXPECT_EQ(t.session.message, "2 commits touching a.txt");

  t.handle_key(key(KeyCode::End));
  while (t.history.reaching()) t.load_slice();
  tuitest::settle(t);
  ASSERT_EQ(t.session.commits.size(), 3u);
  EXPECT_EQ(t.history.list.selected, 2u);
  EXPECT_EQ(t.session.commits[2].summary, "first");
  EXPECT_EQ(t.session.message, "3 commits touching a.txt");
  EXPECT_FALSE(t.session.more_history());
  EXPECT_EQ(frame(t, 60, 20).row_text(9).find("more below"), std::string::npos);
}

// A view limited to a file deleted long ago: the first slices walked hold
// none of its commits, and the History goes on by itself, slice after
// slice, until its rows fill the pane or the history ends, counting the
// commits it looked through.
TEST(TuiMoreHistory, ALimitedViewGoesOnUntilThePaneIsFull) {
  Repo repo;
  repo.write("gone.txt", "1\n");
  repo.commit("add gone");
  for (int i = 0; i < 4; ++i) {
    repo.write("other.txt", "x" + std::to_string(i) + "\n");
    repo.commit("x" + std::to_string(i));
  }
  repo.write("gone.txt", "2\n");
  repo.commit("change gone");
  repo.remove("gone.txt");
  repo.commit("delete gone");
  for (int i = 0; i < 8; ++i) {
    repo.write("other.txt", std::to_string(i) + "\n");
    repo.commit("other " + std::to_string(i));
  }
  struct Case {
    std::uint16_t height;  // of the screen: History panes of 8 and of 2 rows
    std::size_t rows;      // listed when the loading has stopped
    bool more;             // and "more below"
  };
  for (const Case c : {Case{20, 3, false}, Case{8, 2, true}}) {
    SCOPED_TRACE(c.height);
    Tui t = started(repo);
    t.session.commit_limit = 2;
    t.session.paths = seltra::Paths::of({"gone.txt"});
    frame(t, 60, c.height);
    std::size_t searched = 0;  // the highest count of commits looked through shown
    const std::string searching = "searching history for gone.txt\u2026 ";
    t.after_step = [&] {
      const std::string bottom = frame(t, 60, c.height).row_text(c.height - 1);
      if (bottom.starts_with(searching))
        searched = std::max<std::size_t>(searched, std::stoul(bottom.substr(searching.size())));
    };
    t.handle_key(ch(U'r'));
    t.run_asked();
    while (t.session.loading()) t.load_slice();
    t.after_step = nullptr;
    tuitest::settle(t);
    EXPECT_GE(searched, 10u);
    ASSERT_EQ(t.session.commits.size(), c.rows);
    EXPECT_EQ(t.session.commits[0].summary, "delete gone");
    EXPECT_EQ(t.session.commits[1].summary, "change gone");
    EXPECT_EQ(t.session.more_history(), c.more);
    EXPECT_EQ(t.session.message, std::to_string(c.rows) + " commits touching gone.txt");
    // The first row is selected with its files.
    EXPECT_EQ(t.history.list.selected, 0u);
    EXPECT_EQ(t.session.files.size(), 1u);
    const Buffer b = frame(t, 60, c.height);
    const auto border = static_cast<std::uint16_t>(c.height / 2 - 1);
    EXPECT_EQ(b.row_text(border).find("more below") != std::string::npos, c.more)
        << b.row_text(border);
  }
}

}  // namespace
