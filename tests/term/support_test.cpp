// The pseudo-terminal runner and the libvterm screen that the screen and
// end-to-end tests are built on.

#include <gtest/gtest.h>

#include <csignal>

#include "fixture.hpp"
#include "pty.hpp"
#include "vscreen.hpp"

namespace {

using testsupport::Pty;
using testsupport::VColor;
using testsupport::VScreen;

TEST(Pty, RunsAProgramWithItsDirectoryEnvironmentAndSeparateErrors) {
  testsupport::TempDir dir;
  // The final true keeps standard error apart: "oops" must turn up in errors() and not in
  // output().
  Pty pty({"sh", "-c", "printf '%s %s' \"$PWD\" \"$GREETING\"; printf oops >&2; exit 3"}, 80, 5,
          dir.path(), {{"GREETING", "hello"}}, true);
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(3)) << *exit;
  // The temporary path may contain symbolic links, which canonical resolves, as the shell's own
  // $PWD is expected to be.
  const std::string dir_name = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(pty.output(), dir_name + " hello");
  EXPECT_EQ(pty.errors(), "oops");
  // With no time to wait, this passes only if the output is already on the screen once the exit
  // has been seen.
  EXPECT_TRUE(pty.wait_for_text("hello", std::chrono::milliseconds(0)));
}

TEST(Pty, ReportsSignalsAndTimesOut) {
  // Echo is turned off before "ready" is printed, so the test can't send its line too early and
  // the terminal doesn't echo it onto the screen. The closing sleep keeps the program alive to be
  // killed.
  Pty pty({"sh", "-c", "stty -echo; printf ready; read line; printf 'got %s' \"$line\"; sleep 30"},
          40, 3);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  EXPECT_FALSE(pty.wait_for_text("never", std::chrono::milliseconds(50)));
  // The terminal's input mode turns the carriage return into the newline that ends read.
  pty.send("abc\r");
  EXPECT_TRUE(pty.wait_for_text("got abc"));
  EXPECT_FALSE(pty.wait_exit(std::chrono::milliseconds(50)));
  pty.signal(SIGKILL);
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->killed_by(SIGKILL)) << *exit;
  EXPECT_FALSE(pty.modes().c_lflag & ECHO);  // what the program left behind
  EXPECT_TRUE(pty.initial_modes().c_lflag & ECHO);
}

TEST(Pty, AfterAMissedExpectationLaterWaitsAreShort) {
  using namespace std::chrono_literals;
  Pty pty({"sh", "-c", "printf ready; sleep 30"}, 40, 3);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  EXPECT_FALSE(pty.wait_for_text("never", 100ms));  // short: not yet a miss
  auto start = std::chrono::steady_clock::now();
  // This wait counts as the miss, and must itself still last its full second.
  EXPECT_FALSE(pty.wait_for_text("never", 1s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pty.wait_for_text("never"));
  EXPECT_FALSE(pty.wait_exit());
  // Two waits with default timeouts ran since start; the third share of kAfterAMiss is slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * Pty::kAfterAMiss);
}

TEST(Pty, ResizeIsSeenByTheProgram) {
  // "ready" comes after the trap is set, so the resize can't be missed. The shell runs a trap only
  // once the current command ends, hence the short sleeps.
  Pty pty({"sh", "-c", "trap 'stty size' WINCH; printf ready; while :; do sleep 0.05; done"}, 40,
          5);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  pty.resize(60, 7);
  // stty prints rows before columns, the reverse of resize's arguments.
  EXPECT_TRUE(pty.wait_for_text("7 60"));
  EXPECT_EQ(pty.screen().cols(), 60);
  EXPECT_EQ(pty.screen().rows(), 7);
}

TEST(VScreen, CellsRowsAndModes) {
  VScreen s(10, 3);
  s.feed("\x1b[?1049h\x1b[?25l");
  EXPECT_TRUE(s.alt_screen());
  EXPECT_FALSE(s.cursor_visible());
  // Cursor positions in the sequence count from 1 and give the row first, so 2;3 is cell(2, 1).
  // The literal is split because the "e" would otherwise be read as part of the hex escape.
  s.feed(
      "\x1b[2;3H\x1b[1;7;38;5;8;48;2;1;2;3mA\x1b[0m\xE4\xB8\xAD"
      "e\xCC\x81");
  const auto a = s.cell(2, 1);
  EXPECT_EQ(a.text, "A");
  EXPECT_EQ(a.fg, VColor::indexed(8));
  EXPECT_EQ(a.bg, VColor::rgb(1, 2, 3));
  EXPECT_TRUE(a.bold && a.reverse);
  EXPECT_EQ(s.cell(3, 1).text, "中");
  EXPECT_EQ(s.cell(3, 1).width, 2);
  EXPECT_EQ(s.cell(4, 1).text, "");
  EXPECT_EQ(s.cell(5, 1).text, "e\xCC\x81");
  EXPECT_EQ(s.cell(6, 1).fg, VColor::none());
  EXPECT_EQ(s.row(1), "  A中e\xCC\x81    ");  // ten columns
  // The count is in columns, not characters: one for A and two for the wide character.
  EXPECT_EQ(s.text(2, 1, 3), "A中");
  EXPECT_TRUE(testsupport::rows_are(s, 0, {"", "  A中e\xCC\x81"}));
  // Blanks at the end of a row may be left out of the expected text, but other characters may not.
  EXPECT_FALSE(testsupport::rows_are(s, 1, {"  A"}));
  s.feed("\x1b[?1049l\x1b[?25h");
  EXPECT_FALSE(s.alt_screen());
  EXPECT_TRUE(s.cursor_visible());
  // Back on the main screen, which was never written to.
  EXPECT_EQ(s.row(1), "          ");
  s.feed("\x1b[6n");  // a query: the answer is kept for the program
  // Leaving the alternate screen also put the cursor back where it was on entry, at the top left.
  EXPECT_EQ(s.take_replies(), "\x1b[1;1R");
}

}  // namespace
