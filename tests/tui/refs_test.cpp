// The references window (B) and the stash window (z) on a Tui: what they
// list and draw, the filter, and Enter on a tag and on a stash.

#include "refs.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tui.hpp"

namespace {

using term::Buffer;
using term::KeyCode;
using term::Rect;
using testsupport::Repo;
using tui::Tui;
using tui::WindowId;

term::Key ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

// main (checked out, three commits), feature, a remote's main and the
// local feature tracking nothing; tags v1 (annotated) and light; a stash.
struct Refs {
  Repo origin;
  Repo repo;
  Refs() {
    origin.write("a.txt", "a\n");
    origin.commit("base");
    repo.git({"remote", "add", "origin", origin.dir().string()});
    repo.git({"fetch", "-q", "origin"});
    repo.git({"checkout", "-q", "-b", "main", "--track", "origin/main"});
    repo.write("a.txt", "a\nb\n");
    repo.commit("second");
    repo.git_at_clock({"tag", "-a", "-m", "release", "v1"});
    repo.git({"branch", "feature"});
    repo.write("a.txt", "a\nb\nc\n");
    repo.commit("third");
    repo.git({"tag", "light", "HEAD~2"});
    repo.write("a.txt", "stashed\n");
    repo.git_at_clock({"stash", "push", "-q", "-m", "saved"});
  }
};

Tui started(const Repo& repo) {
  auto s = seltra::Session::new_(repo.dir());
  EXPECT_TRUE(s.ok());
  Tui t(std::move(s).value());
  t.session.step(seltra::Direction::Down);
  t.sync();
  return t;
}

Buffer frame(Tui& t) {
  Buffer b(Rect{0, 0, 120, 30});
  t.draw(b);
  return b;
}

// The rows of the window, trimmed of its borders and trailing blanks.
std::vector<std::string> window_rows(const Buffer& b) {
  std::vector<std::string> out;
  for (std::uint16_t y = 0; y < 30; ++y) {
    std::string row = b.row_text(y);
    const auto left = row.find("\u2502");
    const auto right = row.rfind("\u2502");
    if (left == std::string::npos || left == right) continue;
    row = row.substr(left + 3, right - left - 3);
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

TEST(ReferencesWindow, ListsDrawsFiltersAndGoesToATagsCommit) {
  Refs r;
  Tui t = started(r.repo);
  t.handle_key(ch(U'B'));
  ASSERT_TRUE(t.showing(WindowId::Refs));
  const Buffer b = frame(t);
  const auto rows = window_rows(b);
  const std::string third = r.repo.rev("main").substr(0, 8);
  const std::string second = r.repo.rev("feature").substr(0, 8);
  const std::string base = r.repo.rev("origin/main").substr(0, 8);
  auto has = [&](const std::string& line) {
    return std::find(rows.begin(), rows.end(), line) != rows.end();
  };
  EXPECT_TRUE(has("  feature     " + second + " second")) << b.row_text(10);
  EXPECT_TRUE(has("* main        " + third + " [origin/main] third"));
  EXPECT_TRUE(has("  origin/main " + base + " base"));
  EXPECT_TRUE(has("  light       " + base + " base"));
  EXPECT_TRUE(has("  v1          " + second + " second"));
  EXPECT_EQ(t.window->listed(), 5u);

  // The filter narrows to the names holding the text.
  t.handle_key(ch(U'/'));
  t.handle_key(ch(U'i'));
  t.handle_key(ch(U'g'));
  EXPECT_EQ(t.window->listed(), 2u);  // origin/main, light
  t.handle_key(key(KeyCode::Esc));
  EXPECT_EQ(t.window->listed(), 5u);

  // Enter on the tag: the window closes on the tag's commit, not its object.
  t.handle_key(key(KeyCode::End));
  t.handle_key(key(KeyCode::Enter));
  EXPECT_FALSE(t.window);
  ASSERT_TRUE(t.session.selection);
  ASSERT_FALSE(t.session.selection->is_working());
  EXPECT_EQ(t.session.commits[t.session.selection->index].id.hex(), r.repo.rev("v1^{commit}"));
}

TEST(StashWindow, ListsTheEntriesAndGoesToOnesRow) {
  Refs r;
  r.repo.write("a.txt", "again\n");
  r.repo.git_at_clock({"stash", "push", "-q"});
  Tui t = started(r.repo);
  t.handle_key(ch(U'z'));
  ASSERT_TRUE(t.showing(WindowId::Stashes));
  const auto rows = window_rows(frame(t));
  const auto listed = testsupport::lines(r.repo.git({"stash", "list", "--format=%gd: %gs  %h"}));
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& line : listed) {
    // git's short ids are 7 digits here, the window's 8.
    const auto cut = line.rfind("  ");
    const std::string id = r.repo.rev(line.substr(0, line.find(':'))).substr(0, 8);
    EXPECT_NE(std::find(rows.begin(), rows.end(), line.substr(0, cut) + "  " + id), rows.end())
        << line;
  }
  t.handle_key(ch(U'j'));
  t.handle_key(key(KeyCode::Enter));
  EXPECT_FALSE(t.window);
  ASSERT_TRUE(t.session.selection);
  const auto& row = t.session.commits[t.session.selection->index];
  EXPECT_EQ(row.id.hex(), r.repo.rev("stash@{1}"));
  EXPECT_EQ(row.labels, std::vector<std::string>{"stash@{1}"});
}

}  // namespace
