// Finding and reading: the jumps to either end of a pane and the commit
// details in the Diff pane, on the in-memory Tui.

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "settle.hpp"
#include "tui.hpp"

namespace {

using tuitest::press;

using seltra::FileRef;
using seltra::Session;
using term::Buffer;
using term::KeyCode;
using term::Rect;
using testsupport::Repo;
using tui::Pane;
using tui::Tui;

term::Key ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

Tui started(const Repo& repo) {
  auto s = Session::new_(repo.dir());
  if (!s) ADD_FAILURE() << s.error().text;
  Tui t(std::move(s).value());
  t.session.step(seltra::Direction::Down);
  t.sync();
  tuitest::settle(t);
  return t;
}

// The Diff pane's rows of a 160 x 30 frame (rows 16 to 27, inside the pane's
// borders), each without its trailing blanks.
std::vector<std::string> diff_pane(Tui& t) {
  Buffer b(Rect{0, 0, 160, 30});
  t.draw(b);
  std::uint16_t left = 1;
  while (b.at(left, 15).symbol != "\u250c") ++left;
  std::vector<std::string> rows;
  for (std::uint16_t y = 16; y < 28; ++y) {
    std::string row;
    for (auto x = static_cast<std::uint16_t>(left + 1); x < 159; ++x) row += b.at(x, y).symbol;
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// Three commits; the newest changes two files, the middle one is tagged.
struct Fixture {
  Repo repo;
  Fixture() {
    repo.write("a.txt", "one\n");
    repo.commit("first");
    repo.write("a.txt", "one\ntwo\n");
    repo.commit("second");
    repo.git({"tag", "v1"});
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("b.txt", "bee\n");
    repo.commit("third");
  }
};

TEST(TuiJumps, HomeEndAndGoToTheEndsOfEachPane) {
  Fixture f;
  struct Case {
    Pane pane;
    std::function<std::size_t(const Tui&)> at;  // the pane's position
    std::size_t last;
  };
  const Case cases[] = {
      {Pane::History, [](const Tui& t) { return *t.history.list.selected; }, 2},
      {Pane::Files, [](const Tui& t) { return t.session.file->index; }, 1},
      // a.txt's block (7 lines) and b.txt's (5): the last line is 11.
      {Pane::Diff, [](const Tui& t) { return std::size_t{t.diff.scroll}; }, 11},
  };
  for (const auto& c : cases) {
    for (const auto& [last, first] :
         {std::pair{key(KeyCode::End), key(KeyCode::Home)}, std::pair{ch(U'G'), ch(U'g')}}) {
      SCOPED_TRACE(static_cast<int>(c.pane));
      Tui t = started(f.repo);
      t.focus = c.pane;
      press(t, last);
      EXPECT_EQ(c.at(t), c.last);
      press(t, last);  // already there
      EXPECT_EQ(c.at(t), c.last);
      press(t, first);
      EXPECT_EQ(c.at(t), 0u);
    }
  }
  // Going to the last file scrolls to its header; the last commit shows its
  // own file.
  Tui t = started(f.repo);
  t.focus = Pane::Files;
  press(t, key(KeyCode::End));
  EXPECT_EQ(t.diff.scroll, 7);
  EXPECT_EQ(t.files.list.selected, 1u);
  t.focus = Pane::History;
  press(t, key(KeyCode::End));
  EXPECT_EQ(t.session.selection, seltra::Selection::commit(2));
  EXPECT_EQ(t.session.file, FileRef::commit(0));
  EXPECT_EQ(t.diff.scroll, 0);
}

TEST(TuiJumps, EmptyPanesStayPut) {
  Repo repo;  // no commits at all
  Tui t = started(repo);
  for (Pane p : {Pane::History, Pane::Files, Pane::Diff}) {
    t.focus = p;
    press(t, key(KeyCode::End));
    press(t, key(KeyCode::Home));
    EXPECT_FALSE(t.session.selection);
    EXPECT_FALSE(t.session.file);
    EXPECT_EQ(t.diff.scroll, 0);
  }
}

// A merge, amended later (so its committer line differs), with a message of
// several paragraphs.
struct Merge {
  Repo repo;
  Merge() {
    repo.write("a.txt", "one\n");
    repo.commit("first");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("b.txt", "bee\n");
    repo.commit("side");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "one\ntwo\n");
    repo.commit("main work");
    repo.git_at_clock(
        {"merge", "-q", "--no-ff", "-m", "Merge side\n\nBody one\n  indented", "side"});
    repo.git_at_clock({"commit", "-q", "--amend", "--no-edit"});
  }
  std::string date(const char* field) {
    std::string d = repo.git(
        {"log", "-1", std::string("--format=") + field, "--date=format:%a %b %-d %H:%M:%S %Y %z"});
    return d.substr(0, d.size() - 1);
  }
};

TEST(TuiDetails, BlockAboveTheFilesTogglesWithI) {
  Merge m;
  Tui t = started(m.repo);
  const auto plain = diff_pane(t);
  EXPECT_EQ(plain[0], "+ b.txt");  // off at start

  press(t, ch(U'i'));
  const std::string who = "Ada Author <ada@example.com>  ";
  const std::vector<std::string> expected = {
      "commit     " + m.repo.rev("HEAD"),
      "Author     " + who + m.date("%ad"),
      "Committer  " + who + m.date("%cd"),
      "Parents    " + m.repo.rev("HEAD^1").substr(0, 8) + " " + m.repo.rev("HEAD^2").substr(0, 8),
      "",
      "Merge side",
      "",
      "Body one",
      "  indented",
      "",
      "+ b.txt",
  };
  auto shown = diff_pane(t);
  shown.resize(expected.size());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(t.diff.scroll, 0);

  // The choice holds while moving; a root commit has no parents line and,
  // committed as authored, no committer line.
  press(t, key(KeyCode::End));
  shown = diff_pane(t);
  EXPECT_EQ(shown[0], "commit     " + m.repo.rev("main~1~1"));
  EXPECT_EQ(shown[1].rfind("Author     " + who, 0), 0u);
  EXPECT_EQ(shown[2], "");
  EXPECT_EQ(shown[3], "first");

  press(t, ch(U'i'));
  EXPECT_EQ(diff_pane(t)[0], "+ a.txt");
}

TEST(TuiDetails, ScrollStillLandsOnTheSelectedFilesHeader) {
  Fixture f;
  for (bool details : {false, true}) {
    SCOPED_TRACE(details);
    Tui t = started(f.repo);
    if (details) press(t, ch(U'i'));
    t.focus = Pane::Files;
    press(t, ch(U'j'));
    EXPECT_EQ(diff_pane(t)[0], "+ b.txt");
    EXPECT_EQ(t.diff.scroll, (details ? t.diff.details_height(t.session) : 0) + 7);
    // Diff End reaches the last line of the whole text, details included.
    t.focus = Pane::Diff;
    press(t, key(KeyCode::End));
    EXPECT_EQ(diff_pane(t)[0], "");
    EXPECT_EQ(t.diff.scroll, (details ? t.diff.details_height(t.session) : 0) + 11);
    press(t, ch(U'k'));
    press(t, ch(U'k'));
    EXPECT_EQ(diff_pane(t)[0], "+bee");
  }
}

TEST(TuiDetails, WorkingTreeRowsShowNoDetails) {
  Repo repo;
  testsupport::add_changes_on_both_sides(repo);
  Tui t = started(repo);
  ASSERT_TRUE(t.session.selection->is_working());
  const auto before = diff_pane(t);
  press(t, ch(U'i'));
  EXPECT_EQ(t.diff.details_height(t.session), 0u);
  EXPECT_EQ(diff_pane(t), before);
}

TEST(TuiDetails, AHugeMessageIsWindowedLikeTheWholeBlock) {
  Repo repo;
  std::string message = "subject\n";
  for (int i = 0; i < 5000; ++i) message += "\nline " + std::to_string(i);
  repo.write("a.txt", "x\n");
  repo.commit(message);
  Tui t = started(repo);
  press(t, ch(U'i'));
  // The heading (id, author, empty line), the subject, an empty line, 5000
  // lines, an empty line.
  ASSERT_EQ(t.diff.details_height(t.session), 3 + 2 + 5000 + 1u);
  const auto whole = t.diff.details_window(t.session, 0, SIZE_MAX);
  ASSERT_EQ(whole.size(), t.diff.details_height(t.session));
  EXPECT_EQ(whole[3].spans[0].text, "subject");
  EXPECT_EQ(whole[5].spans[0].text, "line 0");
  EXPECT_EQ(whole[5004].spans[0].text, "line 4999");
  for (std::size_t first : {0u, 2u, 3u, 5u, 4999u, 5004u, 5005u, 5006u, 5007u}) {
    const auto part = t.diff.details_window(t.session, first, 3);
    ASSERT_EQ(part.size(), std::min<std::size_t>(3, whole.size() - std::min(first, whole.size())));
    for (std::size_t i = 0; i < part.size(); ++i) {
      std::string a, b;
      for (const auto& s : part[i].spans) a += s.text;
      for (const auto& s : whole[first + i].spans) b += s.text;
      EXPECT_EQ(a, b) << first << "+" << i;
    }
  }
}

}  // namespace

namespace {

// Keys typed in order: Enter for "\n", Esc for "\x1b", Backspace for "\b".
void type(Tui& t, std::u32string_view keys) {
  for (char32_t c : keys) {
    if (c == U'\n')
      press(t, key(KeyCode::Enter));
    else if (c == U'\x1b')
      press(t, key(KeyCode::Esc));
    else if (c == U'\b')
      press(t, key(KeyCode::Backspace));
    else
      press(t, ch(c));
  }
}

// Six commits, newest first: tidy, parser speedup, refactor lexer (by
// another author), docs update (tagged release-1), Fix Parser bug, add
// parser. The newest changes three files.
struct Searchable {
  Repo repo;
  Searchable() {
    repo.write("src/parser.c", "int parse;\n");
    repo.commit("add parser");
    repo.write("src/parser.c", "int parse(void);\n");
    repo.commit("Fix Parser bug");
    repo.write("docs/readme.md", "read me\n");
    repo.commit("docs update");
    repo.git({"tag", "release-1"});
    repo.write("src/lexer.c", "int lex;\n");
    repo.git({"add", "-A"});
    repo.git_at_clock(
        {"commit", "-q", "--author=Bea Other <bea@example.com>", "-m", "refactor lexer"});
    repo.write("src/parser.c", "int parse(void) { return 0; }\n");
    repo.commit("parser speedup");
    repo.write("docs/readme.md", "read me first\n");
    repo.write("src/lexer.c", "int lex(void);\n");
    repo.write("src/parser.c", "int parse(void) { return 1; }\n");
    repo.commit("tidy");
  }
};

std::string fold_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Where the focused pane is: the commit, the file's position, or the scroll.
std::size_t at(const Tui& t) {
  switch (t.focus) {
    case Pane::History:
      return t.session.selection->index;
    case Pane::Files:
      return t.session.file->index;
    case Pane::Diff:
      return t.diff.scroll;
  }
  return SIZE_MAX;
}

TEST(TuiSearch, TypingMovesToTheFirstMatchFromTheStart) {
  Searchable s;
  const std::string lexer = s.repo.rev("main~2");
  struct Case {
    const char* name;
    Pane pane;
    std::size_t start;  // commit to start from (History), else the newest
    std::u32string keys;
    std::size_t expected;
    std::string note;
  };
  const std::u32string id(lexer.begin(), lexer.begin() + 7);
  std::u32string upper;
  for (char c : lexer.substr(0, 8)) upper += static_cast<char32_t>(std::toupper(c));
  const Case cases[] = {
      {"summary ignoring case", Pane::History, 0, U"/parser", 1, ""},
      {"upper case is exact", Pane::History, 0, U"/Parser", 4, ""},
      {"at the start row", Pane::History, 1, U"/parser", 1, ""},
      {"label", Pane::History, 0, U"/release", 3, ""},
      {"author", Pane::History, 0, U"/bea", 2, ""},
      {"id prefix", Pane::History, 0, U"/" + id, 2, ""},
      {"id prefix of whole bytes, upper case", Pane::History, 0, U"/" + upper, 2, ""},
      {"id digits inside are no prefix", Pane::History, 0,
       U"/" + std::u32string(lexer.begin() + 1, lexer.begin() + 9), 0,
       "no match for " + lexer.substr(1, 8)},
      {"wraps", Pane::History, 5, U"/speedup", 1, "search wrapped"},
      {"no match stays", Pane::History, 3, U"/zzz", 3, "no match for zzz"},
      {"no match after a match goes back", Pane::History, 0, U"/lexerz", 0, "no match for lexerz"},
      {"backspace searches again", Pane::History, 0, U"/lexerz\b", 2, ""},
      {"Esc goes back", Pane::History, 0, U"/lexer\x1b", 0, ""},
      {"Enter keeps", Pane::History, 0, U"/lexer\n", 2, ""},
      // Files: docs/readme.md, src/lexer.c, src/parser.c.
      {"a Files path", Pane::Files, 0, U"/lex", 1, ""},
      {"glyphs are no path", Pane::Files, 0, U"/~", 0, "no match for ~"},
      // Diff: ~ docs/readme.md, @@, -read me, +read me first, "", "",
      // ~ src/lexer.c, @@, -int lex;, +int lex(void);
      {"a Diff line", Pane::Diff, 0, U"/lex(", 9, ""},
      {"a Diff header", Pane::Diff, 0, U"/src/", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tui t = started(s.repo);
    t.focus = Pane::History;
    for (std::size_t i = 0; i < c.start; ++i) press(t, ch(U'j'));
    t.focus = c.pane;
    type(t, c.keys);
    EXPECT_EQ(at(t), c.expected);
    EXPECT_EQ(t.note, c.note);
    if (c.pane == Pane::History) {
      EXPECT_EQ(t.history.list.selected, c.expected);
      EXPECT_EQ(t.diff.scroll, 0);  // on the selected commit's first file
    }
    if (c.pane == Pane::Files) {
      EXPECT_EQ(t.diff.scroll, tui::diff_header(t.session));
    }
  }
}

TEST(TuiSearch, NAndNGoRoundTheMatches) {
  Searchable s;
  Tui t = started(s.repo);
  press(t, ch(U'n'));  // nothing searched yet
  EXPECT_EQ(at(t), 0u);
  type(t, U"/parser\n");
  EXPECT_FALSE(t.search.typing);
  ASSERT_EQ(at(t), 1u);
  // parser matches commits 1, 4 and 5.
  struct Step {
    char32_t key;
    std::size_t expected;
    const char* note;
  };
  const Step steps[] = {
      {U'n', 4, ""}, {U'n', 5, ""}, {U'n', 1, "search wrapped"}, {U'N', 5, "search wrapped"},
      {U'N', 4, ""}, {U'N', 1, ""}};
  for (const auto& step : steps) {
    press(t, ch(step.key));
    EXPECT_EQ(at(t), step.expected) << static_cast<char>(step.key);
    EXPECT_EQ(t.note, step.note);
  }
  // Esc forgets the typed text: n still looks for "parser".
  type(t, U"/lexer\x1b");
  press(t, ch(U'n'));
  EXPECT_EQ(at(t), 4u);
}

// The edges of what a search takes: a lone match found again round the end,
// id prefixes of odd length and of all 40 digits, an empty Enter, and the
// Diff pane's scroll given back.
TEST(TuiSearch, EdgesOfTheSearchRules) {
  Searchable s;
  const std::string lexer = s.repo.rev("main~2");  // commit 2, "refactor lexer"
  // Its first seven digits with the last one changed, so that no id begins
  // with them (the first six still match commit 2's).
  std::string near = lexer.substr(0, 7);
  for (char d : std::string("0123456789abcdef")) {
    near[6] = d;
    bool begins = false;
    for (const char* rev : {"main", "main~1", "main~2", "main~3", "main~4", "main~5"})
      begins = begins || s.repo.rev(rev).starts_with(near);
    if (!begins) break;
  }
  auto u32 = [](const std::string& text) { return std::u32string(text.begin(), text.end()); };
  struct Case {
    const char* name;
    std::u32string keys;
    std::size_t expected;
    std::string note;
  };
  const Case cases[] = {
      {"n finds a lone match again", U"/lexer\nn", 2, "search wrapped"},
      {"N finds a lone match again", U"/lexer\nN", 2, "search wrapped"},
      {"odd last digit is checked", U"/" + u32(near), 0, "no match for " + near},
      {"a whole id", U"/" + u32(lexer), 2, ""},
      {"a whole id in upper case", U"/" + u32(fold_upper(lexer)), 2, ""},
      {"one digit more is no id", U"/" + u32(lexer + "0"), 0, "no match for " + lexer + "0"},
      {"an empty Enter keeps the last search", U"/parser\n/\nn", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tui t = started(s.repo);
    type(t, c.keys);
    EXPECT_EQ(at(t), c.expected);
    EXPECT_EQ(t.note, c.note);
  }

  // The Diff pane goes back to its scroll on Esc and when nothing matches.
  for (const std::u32string& keys :
       {std::u32string(U"/lex(\x1b"), std::u32string(U"/zzz"), std::u32string(U"/lex(zz")}) {
    Tui t = started(s.repo);
    t.focus = Pane::Diff;
    type(t, U"jjj");
    ASSERT_EQ(t.diff.scroll, 3);
    type(t, keys);
    EXPECT_EQ(t.diff.scroll, 3);
  }
}

// A search that must wait for rows to be read says how far it is and goes
// on between keys; what it finds is gone to once it is known, and a key
// meanwhile (here Esc) takes the panes back without waiting for it.
TEST(TuiSearch, ASearchThatWaitsGoesOnBetweenKeys) {
  Searchable s;
  Tui t = started(s.repo);
  t.search_in_key = std::chrono::milliseconds{0};
  type(t, U"/bea");
  ASSERT_TRUE(t.searching());
  EXPECT_EQ(at(t), 0u);
  Buffer b(Rect{0, 0, 100, 30});
  t.draw(b);
  EXPECT_NE(b.row_text(29).find("searching\u2026 0 of 6"), std::string::npos) << b.row_text(29);
  type(t, U"\x1b");  // before it is known
  EXPECT_FALSE(t.searching());
  EXPECT_FALSE(t.search.typing);
  type(t, U"/bea");
  while (t.searching()) t.search_slice();
  EXPECT_EQ(at(t), 2u);

  type(t, U"\x1b/zzz");
  EXPECT_FALSE(t.searching());  // the rows are indexed now: answered in the key
  EXPECT_EQ(t.note, "no match for zzz");
  EXPECT_EQ(at(t), 0u);
}

// Rows that come after a search (Down on the last row of a cut History) are
// searched too.
TEST(TuiSearch, RowsLoadedLaterAreSearched) {
  Searchable s;
  Tui t = started(s.repo);
  t.session.commit_limit = 3;
  t.handle_key(ch(U'r'));
  t.run_asked();
  while (t.session.loading()) t.session.load_step(1);
  ASSERT_EQ(t.session.commits.size(), 3u);  // tidy, parser speedup, refactor lexer
  type(t, U"/parser\n");
  ASSERT_EQ(at(t), 1u);
  // n goes on into the history beyond the rows loaded (the next three
  // commits) before it goes round.
  type(t, U"n");
  EXPECT_TRUE(t.searching());
  while (t.searching()) t.search_slice();
  EXPECT_EQ(at(t), 4u);  // Fix Parser bug
  EXPECT_EQ(t.note, "");
  ASSERT_EQ(t.session.commits.size(), 6u);
  type(t, U"GG");
  while (t.session.loading()) t.session.load_step(1);
  type(t, U"gn");
  EXPECT_EQ(at(t), 1u);
  type(t, U"n");
  EXPECT_EQ(at(t), 4u);  // Fix Parser bug
  EXPECT_EQ(t.note, "");
}

// The columns of row y whose cells have a yellow background.
std::vector<std::uint16_t> lit(const Buffer& b, std::uint16_t y) {
  std::vector<std::uint16_t> xs;
  for (std::uint16_t x = 0; x < b.area().width; ++x)
    if (b.at(x, y).style.bg == term::Color::rgb(255, 209, 84)) xs.push_back(x);
  return xs;
}

// The column where `text` starts in row y (case ignored), or -1.
int column(const Buffer& b, std::uint16_t y, std::string_view text) {
  std::string joined;
  std::vector<int> col;
  for (std::uint16_t x = 0; x < b.area().width; ++x) {
    joined += b.at(x, y).symbol;
    col.resize(joined.size(), x);
  }
  const std::size_t hit = tui::fold(joined).find(text);
  return hit == std::string::npos ? -1 : col[hit];
}

std::vector<std::uint16_t> span(int from, int n) {
  std::vector<std::uint16_t> xs;
  for (int x = from; x < from + n; ++x) xs.push_back(static_cast<std::uint16_t>(x));
  return xs;
}

// The visible matches are drawn black on yellow; nothing else is.
TEST(TuiSearch, MatchesAreHighlightedInTheFocusedPane) {
  Searchable s;
  Tui t = started(s.repo);
  type(t, U"/parser");
  Buffer b(Rect{0, 0, 100, 30});
  t.draw(b);
  for (std::uint16_t y = 1; y < 7; ++y) {  // rows of the commits 0 to 5
    SCOPED_TRACE(y);
    const int at_match = column(b, y, "parser");
    EXPECT_EQ(lit(b, y), at_match < 0 ? std::vector<std::uint16_t>{} : span(at_match, 6));
    EXPECT_EQ(at_match >= 0, y == 2 || y == 5 || y == 6);
  }
  EXPECT_EQ(b.at(static_cast<std::uint16_t>(column(b, 2, "parser")), 2).style.fg,
            term::Color::rgb(0, 0, 0));
  EXPECT_EQ(b.row_text(29).substr(0, std::string("/parser\u258c").size()), "/parser\u258c");
  // Other panes show no match: the Diff holds "parse" lines, not lit.
  for (std::uint16_t y = 15; y < 29; ++y) EXPECT_TRUE(lit(b, y).empty()) << y;

  // An id prefix lights those digits of the short id only.
  type(t, U"\x1b/");
  const std::string id = t.session.commits[3].id.short_hex();
  type(t, std::u32string(id.begin(), id.begin() + 5));
  EXPECT_EQ(t.session.selection->index, 3u);
  b = Buffer(Rect{0, 0, 100, 30});
  t.draw(b);
  EXPECT_EQ(lit(b, 4), span(column(b, 4, id), 5));

  // Files and Diff: the pane moved to a match, and every visible match in
  // the pane is lit, nothing else (the other pane's matches neither).
  struct Case {
    Pane pane;
    std::u32string keys;
    std::uint16_t y;  // the row on screen of the match moved to
    std::string text;
    int left, right;  // the pane's columns
  };
  const Case cases[] = {{Pane::Files, U"/lexer", 17, "lexer", 0, 35},
                        {Pane::Diff, U"/(void)", 16, "(void)", 35, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tui u = started(s.repo);
    u.focus = c.pane;
    type(u, c.keys);
    b = Buffer(Rect{0, 0, 100, 30});
    u.draw(b);
    EXPECT_GE(column(b, c.y, c.text), 0);
    std::vector<std::uint16_t> all, expected;
    for (std::uint16_t y = 15; y < 29; ++y) {
      for (auto x : lit(b, y)) all.push_back(static_cast<std::uint16_t>(y * 100 + x));
      std::string joined;
      std::vector<int> col;
      for (std::uint16_t x = 0; x < 100; ++x) {
        joined += b.at(x, y).symbol;
        col.resize(joined.size(), x);
      }
      for (auto at = joined.find(c.text); at != std::string::npos; at = joined.find(c.text, at + 1))
        if (col[at] >= c.left && col[at] < c.right)
          for (auto x : span(col[at], static_cast<int>(c.text.size())))
            expected.push_back(static_cast<std::uint16_t>(y * 100 + x));
    }
    EXPECT_EQ(all, expected);
  }
}

}  // namespace

namespace {

TEST(TuiCopy, YCopiesTheFullIdOfACommitRowOnly) {
  Repo repo;
  testsupport::add_changes_on_both_sides(repo);
  Tui t = started(repo);
  ASSERT_TRUE(t.session.selection->is_working());
  press(t, ch(U'y'));
  EXPECT_FALSE(t.clipboard);
  EXPECT_EQ(t.note, "");
  press(t, key(KeyCode::End));
  press(t, ch(U'y'));
  const std::string id = repo.rev("HEAD");
  EXPECT_EQ(t.clipboard, id);
  Buffer b(Rect{0, 0, 100, 30});
  t.draw(b);
  EXPECT_EQ(b.row_text(29).substr(0, 7 + 40), "copied " + id);
  press(t, ch(U'j'));  // the word lasts until the next key
  b = Buffer(Rect{0, 0, 100, 30});
  t.draw(b);
  EXPECT_EQ(b.row_text(29).substr(0, t.session.message.size()), t.session.message);
}

TEST(TuiHelp, QuestionMarkListsTheKeysAndOtherKeysOnlyCloseIt) {
  Fixture f;
  const term::Key keys[] = {ch(U'q'),
                            key(KeyCode::Esc),
                            {KeyCode::Char, U'c', term::kCtrl},
                            key(KeyCode::Enter),
                            ch(U'c'),
                            ch(U'/'),
                            key(KeyCode::Tab),
                            ch(U'i'),
                            ch(U'?')};
  for (const auto& k : keys) {
    SCOPED_TRACE(static_cast<int>(k.ch));
    Tui t = started(f.repo);
    EXPECT_EQ(press(t, ch(U'?')), Tui::After::Continue);
    ASSERT_TRUE(t.showing(tui::WindowId::Help));
    // Tall enough for the whole list (on a shorter screen it scrolls).
    Buffer b(Rect{0, 0, 100, 50});
    t.draw(b);
    std::string screen;
    for (std::uint16_t y = 0; y < 50; ++y) screen += b.row_text(y) + "\n";
    for (const char* listed : {"Keys", "Up, k", "Page Down", "Shift+Tab", "Home, g", "End, G",
                               "n, N", "Ctrl+C, Esc, q", "search prompt"})
      EXPECT_NE(screen.find(listed), std::string::npos) << listed;
    EXPECT_EQ(press(t, k), Tui::After::Continue);
    EXPECT_FALSE(t.window);
    EXPECT_EQ(t.history.list.selected, 0u);
    EXPECT_EQ(t.focus, Pane::History);
    EXPECT_FALSE(t.prompt.text);
    EXPECT_FALSE(t.search.typing);
    EXPECT_FALSE(t.diff.details);
  }
}

}  // namespace

namespace {

// 200 commits over an empty repository; rows 7, 57, 107 and 157 hold
// "needle".
Session synthetic_history(const Repo& repo) {
  auto opened = Session::new_(repo.dir());
  if (!opened) ADD_FAILURE() << opened.error().text;
  Session s = std::move(opened).value();
  s.commits.resize(200);
  for (std::size_t i = 0; i < s.commits.size(); ++i) {
    auto& c = s.commits[i];
    c.summary = "row " + std::to_string(i) + (i % 50 == 7 ? " needle" : "");
    c.author = "Ada";
    c.id.bytes[0] = static_cast<std::uint8_t>(i);
  }
  return s;
}

using Kind = tui::Answer::Kind;

// The index grows a block at a time; an answer that rows not yet indexed
// could change waits for them, one that they cannot is given at once.
TEST(HistorySearch, AnswersWhatTheIndexedRowsDecide) {
  Repo repo;
  Session s = synthetic_history(repo);
  tui::HistorySearch h;
  const auto none = std::chrono::nanoseconds{0};
  EXPECT_EQ(h.find(s, "needle", 0, tui::Toward::Next).kind, Kind::Pending);
  h.grow(s, none);  // one block of 64 rows
  ASSERT_EQ(h.indexed(), 64u);
  auto a = h.find(s, "needle", 0, tui::Toward::Next);
  EXPECT_EQ(a.kind, Kind::Found);
  EXPECT_EQ(a.hit.at, 7u);
  EXPECT_EQ(h.find(s, "needle", 60, tui::Toward::Next).kind, Kind::Pending);
  EXPECT_EQ(h.find(s, "needle", 60, tui::Toward::Previous).hit.at, 57u);
  EXPECT_EQ(h.find(s, "needle", 100, tui::Toward::Previous).kind, Kind::Pending);
  EXPECT_EQ(h.find(s, "needle", 7, tui::Toward::Previous).kind, Kind::Pending);  // round the start
  while (h.grow(s, none)) {
  }
  EXPECT_EQ(h.indexed(), 200u);
  a = h.find(s, "needle", 60, tui::Toward::Next);
  EXPECT_EQ(a.hit.at, 107u);
  EXPECT_FALSE(a.hit.wrapped);
  a = h.find(s, "needle", 158, tui::Toward::Next);
  EXPECT_EQ(a.hit.at, 7u);
  EXPECT_TRUE(a.hit.wrapped);
  a = h.find(s, "needle", 7, tui::Toward::Previous);
  EXPECT_EQ(a.hit.at, 157u);
  EXPECT_TRUE(a.hit.wrapped);
  EXPECT_EQ(h.find(s, "zzz", 0, tui::Toward::Next).kind, Kind::None);

  // A list that grew in the same load: the new rows wait to be indexed.
  s.commits.resize(260);
  s.commits[230].summary = "needle again";
  EXPECT_EQ(h.find(s, "needle", 158, tui::Toward::Next).kind, Kind::Pending);
  h.grow(s, none);
  EXPECT_EQ(h.find(s, "needle", 158, tui::Toward::Next).hit.at, 230u);
}

// The rows kept for each prefix of the text: a longer text narrows them, a
// shorter one gets the prefix's back, another text starts again.
TEST(HistorySearch, EachPrefixKeepsItsMatches) {
  Repo repo;
  Session s = synthetic_history(repo);
  tui::HistorySearch h;
  while (h.grow(s, std::chrono::nanoseconds{0})) {
  }
  using Rows = std::vector<std::uint32_t>;
  const std::pair<const char*, Rows> steps[] = {
      {"needle", {7, 57, 107, 157}},
      {"needle ", {}},
      {"needle", {7, 57, 107, 157}},
      {"NEEDLE", {}},
      {"row 15", {15, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159}},
      {"row 157", {157}},
      {"row 157 ", {157}},
      {"row 157 n", {157}},
      {"row 1", {}},  // filled below
  };
  for (const auto& [text, rows] : steps) {
    SCOPED_TRACE(text);
    h.find(s, text, 0, tui::Toward::Next);
    if (std::string_view(text) == "row 1") {
      EXPECT_EQ(h.matches().size(), 1u + 10u + 100u);  // 1, 10-19, 100-199
    } else {
      EXPECT_EQ(h.matches(), rows);
    }
  }
}

}  // namespace
