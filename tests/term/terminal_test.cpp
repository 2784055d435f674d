// The Terminal in a real pseudo-terminal: raw mode and the alternate screen
// on and off, events, and restoring on every way out. Most cases run the
// Terminal in a forked child so that signals and crashes end the child, not
// the test.

#include "term/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "pty.hpp"
#include "vscreen.hpp"

namespace term {
namespace {

using namespace std::chrono_literals;
using testsupport::as_job;
using testsupport::Pty;
using testsupport::same_modes;

const std::string kEnter = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
const std::string kLeave = "\x1b[?2026l\x1b[0m\x1b[?2004l\x1b[?25h\x1b[?1049l";

std::string describe(const Key& k) {
  static const char* const names[] = {"Char",   "Enter",    "Tab",    "BackTab", "Backspace", "Esc",
                                      "Up",     "Down",     "Left",   "Right",   "Home",      "End",
                                      "PageUp", "PageDown", "Insert", "Delete",  "F"};
  std::string s = names[static_cast<int>(k.code)];
  if (k.code == KeyCode::Char) s += " " + std::to_string(static_cast<unsigned>(k.ch));
  if (k.code == KeyCode::F) s += std::to_string(static_cast<unsigned>(k.ch));
  if (k.mods) s += " mods " + std::to_string(k.mods);
  return s;
}

// The child of most tests: shows "ready", then the last event and the screen
// size, until q; z suspends. A crash or signal is triggered by the test from outside or
// by `act` once the first frame is out.
int event_echo(const std::function<void()>& act = {}) {
  Terminal t(0, 1);
  if (t.init()) return 3;
  std::string last = "ready";
  int resizes = 0;
  bool acted = false;
  for (;;) {
    const std::error_code err = t.draw([&](Buffer& b) {
      b.set_string(0, 0, last, Style{}, b.area().width, 0);
      const std::string size =
          std::to_string(b.area().width) + "x" + std::to_string(b.area().height);
      b.set_string(0, 1, size, Style{}.with_bold(), b.area().width, 0);
    });
    if (err) return 4;
    if (act && !acted) {
      acted = true;
      act();
    }
    std::optional<Event> e;
    if (t.wait(20s, e)) return 5;
    if (!e) continue;
    if (e->type == Event::Type::Resize) {
      last = "resize " + std::to_string(++resizes);
      continue;
    }
    if (e->key.code == KeyCode::Char && e->key.ch == 'q') break;
    if (e->key.code == KeyCode::Char && e->key.ch == 'z' && e->key.mods == 0) t.suspend();
    last = describe(e->key);
  }
  return t.restore() ? 6 : 0;
}

// What a terminal in raw mode looks like from outside.
bool is_raw(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (ICRNL | IXON)) &&
         !(t.c_oflag & OPOST);
}

TEST(Terminal, RawModeAndAlternateScreenComeAndGo) {
  Pty pty([] { return event_echo(); }, 40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  EXPECT_TRUE(is_raw(pty.modes()));
  EXPECT_TRUE(pty.screen().alt_screen());
  EXPECT_FALSE(pty.screen().cursor_visible());
  EXPECT_EQ(pty.screen().cell(0, 1).text, "4");
  EXPECT_TRUE(pty.screen().cell(0, 1).bold);
  EXPECT_EQ(pty.screen().row(1).substr(0, 4), "40x6");

  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  EXPECT_FALSE(pty.screen().alt_screen());
  EXPECT_TRUE(pty.screen().cursor_visible());
  EXPECT_EQ(pty.output().substr(0, kEnter.size()), kEnter);
  EXPECT_EQ(pty.output().substr(pty.output().size() - kLeave.size()), kLeave);
}

TEST(Terminal, KeysArriveAsEvents) {
  Pty pty([] { return event_echo(); }, 40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  const struct {
    const char* bytes;
    const char* shown;
  } keys[] = {
      {"\x1b[A", "Up"},
      {"\x03", "Char 99 mods 4"},  // Ctrl+C: no signal in raw mode
      {"\x1b", "Esc"},             // alone: after the short wait
      {"x", "Char 120"},
      {"\x1b[1;5B", "Down mods 4"},
      {"\x1bOQ", "F2"},
      {"\x1a", "Char 122 mods 4"},  // Ctrl+Z: no stop in raw mode
      {"\x1b"
       "b",
       "Char 98 mods 2"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.shown);
    pty.send(k.bytes);
    EXPECT_TRUE(pty.wait_for([&](const testsupport::VScreen& s) {
      return s.row(0).rfind(std::string(k.shown) + " ", 0) == 0;
    })) << pty.screen().dump();
  }
  pty.send("q");
  ASSERT_TRUE(pty.wait_exit());
}

TEST(Terminal, ResizeWakesTheWaitAndRepaintsWhole) {
  Pty pty([] { return event_echo(); }, 40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  const std::size_t before = pty.output().size();
  pty.resize(50, 8);
  ASSERT_TRUE(pty.wait_for_text("resize 1"));
  ASSERT_TRUE(pty.wait_for_text("50x8"));
  // The frame after the resize clears the screen and draws everything.
  EXPECT_NE(pty.output().find("\x1b[2J", before), std::string::npos);
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

TEST(Terminal, SignalsFromOutsideRestoreThenEndTheProcess) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGPWR}) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty([] { return event_echo(); }, 40, 6);
    ASSERT_TRUE(pty.wait_for_text("ready"));
    pty.signal(sig);
    const auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->killed_by(sig)) << *exit;
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    EXPECT_FALSE(pty.screen().alt_screen());
    EXPECT_TRUE(pty.screen().cursor_visible());
  }
}

TEST(Terminal, IgnoredOrHandledSignalStaysSo) {
  // As under nohup: SIGHUP was ignored before init, so it does not end the
  // program now; SIGPIPE is ignored by the program itself; a handler for
  // SIGUSR1 set up before init is still the one that runs.
  static volatile sig_atomic_t usr1 = 0;
  Pty pty(
      [] {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGUSR1, [](int) { usr1 = 1; });
        return event_echo([] {
          while (usr1 == 0) ::usleep(1000);
        });
      },
      40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  pty.signal(SIGHUP);
  pty.signal(SIGPIPE);
  pty.signal(SIGUSR1);
  pty.send("x");
  EXPECT_TRUE(pty.wait_for_text("Char 120"));
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

// A job started with SIGTSTP ignored can't be stopped: z does nothing, the
// terminal stays the program's, and the keys after it still arrive.
TEST(Terminal, IgnoredStopStaysIgnored) {
  Pty pty(
      [] {
        ::signal(SIGTSTP, SIG_IGN);
        return event_echo();
      },
      40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  pty.send("z");
  EXPECT_TRUE(pty.wait_for_text("Char 122"));
  pty.send("x");
  EXPECT_TRUE(pty.wait_for_text("Char 120"));
  EXPECT_TRUE(is_raw(pty.modes()));
  EXPECT_TRUE(pty.screen().alt_screen());
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

// The restore must be on the screen before any crash report.
void expect_restored_before_report(const Pty& pty, std::string_view report) {
  const std::size_t leave = pty.output().find(kLeave);
  ASSERT_NE(leave, std::string::npos);
  const std::size_t text = pty.output().find(report);
  if (!report.empty()) {
    ASSERT_NE(text, std::string::npos) << pty.output();
    EXPECT_LT(leave, text);
  }
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  EXPECT_FALSE(pty.screen().alt_screen());
}

TEST(Terminal, AbortRestoresBeforeDying) {
  Pty pty([] { return event_echo([] { std::abort(); }); }, 40, 6);
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->killed_by(SIGABRT)) << *exit;
  expect_restored_before_report(pty, "");
}

[[noreturn]] void throw_uncaught() noexcept(false) {
  throw std::runtime_error("boom from the child");
}

TEST(Terminal, TerminateRestoresBeforeTheReportIsPrinted) {
  Pty pty(
      [] {
        return event_echo([] {
          std::thread t(throw_uncaught);  // an exception leaving a thread's function
          t.join();
        });
      },
      40, 6);
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->killed_by(SIGABRT)) << *exit;
  // libstdc++'s handler names the exception on standard error (the pty).
  expect_restored_before_report(pty, "boom from the child");
}

int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (frame[0] == 1 && depth < 0) return 0;  // never: keeps the compiler from calling it endless
  return recurse(depth + 1) + frame[0];
}

TEST(Terminal, FaultsRestoreBeforeTheDefaultAction) {
  const struct {
    const char* name;
    void (*crash)();
  } table[] = {
      // A page without access: a real fault that no sanitizer check catches
      // first.
      {"page fault",
       [] {
         void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      // The handler needs a stack of its own for this one.
      {"stack overflow", [] { ::_exit(recurse(0)); }},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Pty pty([&] { return event_echo(c.crash); }, 40, 6);
    const auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->exited(0)) << *exit;
    // Without a sanitizer the default action ends the process with SIGSEGV;
    // with one, its own handler runs after ours and reports.
    if (pty.output().find("Sanitizer") == std::string::npos) {
      EXPECT_TRUE(exit->killed_by(SIGSEGV)) << *exit;
      expect_restored_before_report(pty, "");
    } else {
      expect_restored_before_report(pty, "Sanitizer");
    }
  }
}

TEST(Terminal, StopRestoresAndContinueTakesTheScreenBack) {
  // A stop sent from outside, and one asked for by the program (the front
  // end's Ctrl+Z), take the same path.
  for (bool from_outside : {true, false}) {
    SCOPED_TRACE(from_outside ? "SIGTSTP" : "suspend()");
    Pty pty([] { return as_job([] { return event_echo(); }); }, 40, 6);
    ASSERT_TRUE(pty.wait_for_text("ready"));
    if (from_outside)
      pty.signal_foreground(SIGTSTP);
    else
      pty.send("z");
    // Stopped for real: a SIGCONT sent while the handler is still restoring
    // would come before the stop and leave the job stopped.
    ASSERT_TRUE(pty.wait_foreground_stopped());
    EXPECT_FALSE(pty.screen().alt_screen());
    EXPECT_TRUE(pty.screen().cursor_visible());
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));

    pty.signal_foreground(SIGCONT);
    ASSERT_TRUE(pty.wait_for_text("resize 1"));  // a full repaint follows
    EXPECT_TRUE(pty.screen().alt_screen());
    EXPECT_FALSE(pty.screen().cursor_visible());
    EXPECT_TRUE(is_raw(pty.modes()));
    EXPECT_TRUE(pty.wait_for_text("40x6"));

    pty.send("q");
    const auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

// Without a shell to continue it (an orphaned process group, as the test's
// own child is), the kernel discards the stop: the program must go on with
// its screen, not in a restored terminal.
TEST(Terminal, ADiscardedStopKeepsTheScreen) {
  Pty pty([] { return event_echo(); }, 40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  pty.send("z");
  ASSERT_TRUE(pty.wait_for_text("resize 1"));
  EXPECT_TRUE(pty.screen().alt_screen());
  EXPECT_TRUE(is_raw(pty.modes()));
  pty.send("x");
  EXPECT_TRUE(pty.wait_for_text("Char 120"));
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// Pasted text makes no event, also when its end marker is lost: then the
// paste ends after Decoder::kPasteWait without a byte.
TEST(Terminal, PastesMakeNoKeys) {
  Pty pty([] { return event_echo(); }, 40, 6);
  ASSERT_TRUE(pty.wait_for_text("ready"));
  pty.send("\x1b[200~ab\x1b[2");
  pty.pump(50ms);
  pty.send("01~x");
  EXPECT_TRUE(pty.wait_for_text("Char 120"));
  pty.send("\x1b[200~q\rq");  // no end marker
  const auto start = std::chrono::steady_clock::now();
  pty.pump(Decoder::kPasteWait / 2);
  pty.send("y");  // still inside the paste: dropped
  pty.pump(Decoder::kPasteWait + 200ms);
  pty.send("w");
  EXPECT_TRUE(pty.wait_for_text("Char 119"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, Decoder::kPasteWait);
  EXPECT_EQ(pty.output().find("Char 121"), std::string::npos);
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

TEST(Terminal, RestoreIsIdempotentAndInitIsExclusive) {
  Pty pty(
      [] {
        Terminal t(0, 1);
        if (t.init()) return 3;
        Terminal other(0, 1);
        if (other.init() != std::errc::device_or_resource_busy) return 4;
        if (t.restore() || t.restore()) return 5;
        // Restored: another Terminal may take over now.
        if (other.init() || other.restore()) return 6;
        return 0;  // both destructors restore again: nothing more is written
      },
      40, 6);
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_EQ(pty.output(), kEnter + kLeave + kEnter + kLeave);
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

TEST(Terminal, InitFailsOnSomethingThatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    Terminal t(fds[0], fds[1]);
    EXPECT_EQ(t.init(), std::errc::inappropriate_io_control_operation);
    EXPECT_FALSE(t.restore());
  }
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), -1);  // nothing was written
  struct sigaction sa {};
  ::sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  ::close(fds[0]);
  ::close(fds[1]);
}

// The exact bytes of start-up, a frame and shutdown, read from a pipe with a
// small buffer while a timer interrupts the writes.
TEST(Terminal, ExactBytesThroughASlowInterruptedPipe) {
  int master, slave;
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 60;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  const termios before = [&] {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);

  sigset_t alarm_set, old;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_set, &old);
  std::string received;
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      received.append(buf, static_cast<std::size_t>(n));
      ::usleep(20);
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  static std::atomic<int> alarms{0};
  struct sigaction sa {
  }, previous{};
  sa.sa_handler = [](int) { alarms.fetch_add(1); };
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, &previous);
  itimerval every{{0, 300}, {0, 300}};
  ::setitimer(ITIMER_REAL, &every, nullptr);

  auto paint = [](Buffer& b) {
    for (std::uint16_t y = 0; y < b.area().height; ++y) {
      const std::string row =
          "row " + std::to_string(y) + " " + std::string(150, static_cast<char>('a' + y % 26));
      b.set_string(0, y, row, Style{}.with_fg(Color::rgb(static_cast<std::uint8_t>(y), 2, 3)),
                   b.area().width, 0);
    }
  };
  std::error_code init_err, draw_err, restore_err;
  termios during{};
  {
    Terminal t(slave, fds[1]);
    init_err = t.init();
    draw_err = t.draw(paint);
    ::tcgetattr(slave, &during);
    restore_err = t.restore();
  }
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  EXPECT_FALSE(init_err) << init_err.message();
  EXPECT_FALSE(draw_err) << draw_err.message();
  EXPECT_FALSE(restore_err) << restore_err.message();
  EXPECT_TRUE(is_raw(during));
  Buffer expected(Rect{0, 0, 200, 60});
  paint(expected);
  const std::string frame = render(nullptr, expected);
  EXPECT_TRUE(received == kEnter + frame + kLeave)
      << "received " << received.size() << " bytes, expected " << (kEnter + frame + kLeave).size();
  EXPECT_GT(alarms.load(), 0);
  termios after{};
  ::tcgetattr(slave, &after);
  EXPECT_TRUE(same_modes(before, after));
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace term
