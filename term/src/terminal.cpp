#include "term/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "term/io.hpp"

namespace term {
namespace {

using Clock = std::chrono::steady_clock;

// Alternate screen on, cursor hidden, bracketed paste on (so that pasted
// text can be told from typed keys).
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
// Ends a synchronized update a crash may have interrupted, resets the pen,
// turns bracketed paste off, shows the cursor and leaves the alternate
// screen. It starts with ESC, which also cuts off a control sequence left
// half written.
constexpr std::string_view kLeave = "\x1b[?2026l\x1b[0m\x1b[?2004l\x1b[?25h\x1b[?1049l";

// Signals after which the terminal is restored and the process ends as the
// signal would have ended it: faults the CPU raises, then abort() and the
// requests to end sent by other processes.
constexpr std::array kFaults = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::array kRequests = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Signals nobody means for this program, whose default action still ends it
// (timers, resource limits, a power failure, a stray kill -USR1). They are
// hooked only while that default is in place: a handler or an ignore set up
// before init() is someone's plan for them and stays. SIGPIPE is not among
// them: it is ignored for the whole process, so that a dead git is an error.
constexpr std::array kStray = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGPWR
                               SIGPWR
#endif
};

// What the signal handlers and the terminate handler need to put the
// terminal back, and nothing more. There is one such state because a process
// has one set of signal dispositions; only one Terminal can be initialised at
// a time.
struct SignalRestore {
  std::atomic<bool> active{false};  // a Terminal is initialised and not restored
  std::atomic<bool> armed{false};   // the terminal is in raw mode on the alternate screen
  int tty_fd = -1;
  int out_fd = -1;
  int wake_fd = -1;  // write end of the self-pipe
  termios saved{};
  termios raw{};
  std::array<struct sigaction, NSIG> previous{};
  std::array<bool, NSIG> hooked{};
  std::terminate_handler previous_terminate = nullptr;
  std::atomic<void (*)()> last_words{nullptr};  // see Terminal::at_fatal_signal
  bool own_alt_stack = false;                   // set up here because the thread had none
  alignas(16) char alt_stack[64 * 1024];
};
SignalRestore signal_restore;

// Async-signal-safe: write(2) and tcsetattr(3) only.
void write_raw(std::string_view bytes) {
  for (int tries = 0; !bytes.empty() && tries < 64; ++tries) {
    const ssize_t n = ::write(signal_restore.out_fd, bytes.data(), bytes.size());
    if (n > 0)
      bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno != EINTR && errno != EAGAIN)
      return;
  }
}

void emergency_restore() {
  if (!signal_restore.armed.exchange(false)) return;
  write_raw(kLeave);
  ::tcsetattr(signal_restore.tty_fd, TCSANOW, &signal_restore.saved);
}

// Wakes Terminal::wait. Both reasons (a resize, a continue after a stop)
// mean the same to it: report Resize and repaint the whole screen. A full
// pipe already holds a wake-up, so a failed write loses nothing.
void wake() {
  if (signal_restore.wake_fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_restore.wake_fd, &byte, 1);
  }
}

bool is_fault(int sig) {
  for (int s : kFaults)
    if (s == sig) return true;
  return false;
}

void on_fatal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  emergency_restore();
  if (void (*last)() = signal_restore.last_words.load()) last();
  // Hand the signal to whoever had it before (usually the default action).
  ::sigaction(sig, &signal_restore.previous[static_cast<std::size_t>(sig)], nullptr);
  // A fault raised by the CPU happens again when the handler returns; a
  // signal sent by a process (kill, raise, abort) is sent again. It stays
  // blocked until the handler returns.
  if (!(is_fault(sig) && info != nullptr && info->si_code > 0)) ::raise(sig);
  errno = saved_errno;
}

// Takes the screen back after a stop: raw mode, the alternate screen, and a
// wake-up that makes the next frame whole.
void reenter() {
  if (!signal_restore.active.load() || signal_restore.armed.exchange(true)) return;
  ::tcsetattr(signal_restore.tty_fd, TCSANOW, &signal_restore.raw);
  write_raw(kEnter);
  wake();
}

void on_stop(int) {
  const int saved_errno = errno;
  emergency_restore();
  struct sigaction mine {
  }, dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
  ::sigaction(SIGTSTP, &mine, nullptr);
  // The SIGCONT handler has taken the screen back by now. In an orphaned
  // process group (no shell to continue it) the kernel discards the stop
  // instead, and nobody else would.
  reenter();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  reenter();
  errno = saved_errno;
}

void on_winch(int) {
  const int saved_errno = errno;
  wake();
  errno = saved_errno;
}

[[noreturn]] void on_terminate() {
  emergency_restore();
  if (signal_restore.previous_terminate != nullptr) signal_restore.previous_terminate();
  std::abort();
}

// Which earlier actions a hook leaves in place.
enum class Keep : std::uint8_t {
  Nothing,
  Ignored,  // a signal the caller chose to ignore (nohup, a background job)
  Handled,  // any action but the default one
};

// Installs `sa` for `sig`, keeping the previous action to put back (and to
// hand fatal signals on to), unless `keep` says the previous one stays.
void hook(int sig, struct sigaction sa, Keep keep) {
  auto& prev = signal_restore.previous[static_cast<std::size_t>(sig)];
  if (::sigaction(sig, nullptr, &prev) != 0) return;
  const bool is_default = !(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_DFL;
  if (keep == Keep::Ignored && !(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) return;
  if (keep == Keep::Handled && !is_default) return;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags |= SA_ONSTACK;
  if (::sigaction(sig, &sa, nullptr) == 0)
    signal_restore.hooked[static_cast<std::size_t>(sig)] = true;
}

void hook_fatal(int sig, Keep keep) {
  struct sigaction sa {};
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = on_fatal;
  hook(sig, sa, keep);
}

void hook_event(int sig, void (*handler)(int), Keep keep) {
  struct sigaction sa {};
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = handler;
  hook(sig, sa, keep);
}

// A crash from a stack overflow can only be handled on a stack of its own.
void ensure_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  stack_t st{};
  st.ss_sp = signal_restore.alt_stack;
  st.ss_size = sizeof signal_restore.alt_stack;
  signal_restore.own_alt_stack = ::sigaltstack(&st, nullptr) == 0;
}

void drop_alt_stack() {
  if (!signal_restore.own_alt_stack) return;
  stack_t st{};
  st.ss_flags = SS_DISABLE;
  ::sigaltstack(&st, nullptr);
  signal_restore.own_alt_stack = false;
}

void install_hooks() {
  signal_restore.previous_terminate = std::set_terminate(on_terminate);
  ensure_alt_stack();
  for (int sig : kFaults) hook_fatal(sig, Keep::Nothing);
  hook_fatal(SIGABRT, Keep::Nothing);
  for (int sig : kRequests) hook_fatal(sig, Keep::Ignored);
  for (int sig : kStray) hook_fatal(sig, Keep::Handled);
  hook_event(SIGTSTP, on_stop, Keep::Ignored);
  hook_event(SIGCONT, on_continue, Keep::Nothing);
  hook_event(SIGWINCH, on_winch, Keep::Nothing);
}

void remove_hooks() {
  for (std::size_t sig = 0; sig < signal_restore.hooked.size(); ++sig) {
    if (!signal_restore.hooked[sig]) continue;
    ::sigaction(static_cast<int>(sig), &signal_restore.previous[sig], nullptr);
    signal_restore.hooked[sig] = false;
  }
  drop_alt_stack();
  std::set_terminate(signal_restore.previous_terminate);
  signal_restore.previous_terminate = nullptr;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

using seltra::base::Pipe;

}  // namespace

struct Terminal::Impl {
  Impl(int in, int out) : in_fd(in), out_fd(out) {}

  int in_fd;
  int out_fd;
  bool active = false;
  // The modes found by the first init(), the user's own: every restore puts
  // them back and every later init() starts from them, whatever a program
  // that had the terminal meanwhile left behind (an editor killed in raw
  // mode, a script's `stty raw -echo`).
  std::optional<termios> original;
  Pipe wake_pipe;  // the self-pipe: signal handlers write, wait() reads
  Decoder decoder;
  BurstFilter bursts;
  std::deque<Event> queue;
  Clock::time_point hold_deadline;  // when held input bytes (or a paste) count as complete
  Buffer prev;
  bool repaint = true;  // the next frame is drawn whole
  ColorDepth depth = ColorDepth::True;

  Rect size() const {
    winsize ws{};
    if ((::ioctl(out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) &&
        (::ioctl(in_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)) {
      ws.ws_col = 80;
      ws.ws_row = 24;
    }
    return Rect{0, 0, ws.ws_col, ws.ws_row};
  }

  // Empties the self-pipe; whatever woke it (a resize, a continue after a
  // stop) is reported as one Resize event and makes the next frame whole.
  void drain_wake() {
    char buf[64];
    ssize_t n;
    bool any = false;
    while ((n = ::read(wake_pipe.read.get(), buf, sizeof buf)) > 0) any = true;
    if (any) {
      repaint = true;
      Event e;
      e.type = Event::Type::Resize;
      queue.push_back(e);
    }
  }

  // Keys decoded from one read (or a flush of the decoder) go through the
  // burst filter, which drops pastes the terminal did not mark.
  void pass(const std::vector<Event>& events, Clock::time_point now) {
    std::vector<Event> acting;
    bursts.feed(events, now, acting);
    queue.insert(queue.end(), acting.begin(), acting.end());
  }

  std::error_code read_input() {
    char buf[4096];
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n > 0) {
      std::vector<Event> events;
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
      const Clock::time_point now = Clock::now();
      pass(events, now);
      hold_deadline = now + decoder.hold_time();
      return {};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);  // the terminal went away
    if (errno == EINTR || errno == EAGAIN) return {};
    return last_error();
  }
};

Terminal::Terminal(int in_fd, int out_fd) : impl_(std::make_unique<Impl>(in_fd, out_fd)) {}

void Terminal::at_fatal_signal(void (*fn)()) {
  signal_restore.last_words.store(fn);
}

Terminal::~Terminal() {
  restore();
}

std::error_code Terminal::init() {
  if (impl_->active) return {};
  if (signal_restore.active.load()) return std::make_error_code(std::errc::device_or_resource_busy);
  termios found{};
  if (::tcgetattr(impl_->in_fd, &found) != 0) return last_error();
  if (!impl_->original) impl_->original = found;
  const termios& saved = *impl_->original;
  if (std::error_code err = seltra::base::open_pipe(impl_->wake_pipe, O_NONBLOCK | O_CLOEXEC))
    return err;

  signal_restore.tty_fd = impl_->in_fd;
  signal_restore.out_fd = impl_->out_fd;
  signal_restore.wake_fd = impl_->wake_pipe.write.get();
  signal_restore.saved = saved;
  signal_restore.raw = saved;
  ::cfmakeraw(&signal_restore.raw);
  signal_restore.raw.c_cc[VMIN] = 1;
  signal_restore.raw.c_cc[VTIME] = 0;
  impl_->active = true;
  signal_restore.active.store(true);
  install_hooks();

  signal_restore.armed.store(true);
  if (::tcsetattr(impl_->in_fd, TCSADRAIN, &signal_restore.raw) != 0) {
    const std::error_code err = last_error();
    restore();
    return err;
  }
  if (std::error_code err = write_all(impl_->out_fd, kEnter)) {
    restore();
    return err;
  }
  impl_->repaint = true;
  return {};
}

std::error_code Terminal::restore() {
  if (!impl_->active) return {};
  impl_->active = false;
  signal_restore.active.store(false);
  std::error_code err;
  if (signal_restore.armed.exchange(false)) {
    err = write_all(impl_->out_fd, kLeave);
    if (::tcsetattr(impl_->in_fd, TCSADRAIN, &signal_restore.saved) != 0 && !err)
      err = last_error();
  }
  remove_hooks();
  signal_restore.wake_fd = -1;
  impl_->wake_pipe.read.reset();
  impl_->wake_pipe.write.reset();
  return err;
}

std::error_code Terminal::reassert() {
  if (!impl_->active) return {};
  impl_->repaint = true;
  if (::tcsetattr(impl_->in_fd, TCSADRAIN, &signal_restore.raw) != 0) return last_error();
  return write_all(impl_->out_fd, kEnter);
}

std::error_code Terminal::pause(std::string_view text) {
  if (impl_->active || !impl_->original) return {};
  const int in = impl_->in_fd;
  const termios& modes = *impl_->original;
  // The key is neither echoed nor a signal (Ctrl+C and Ctrl+Z are keys like
  // any other here); keys typed before the text was shown do not count.
  termios one_key = modes;
  one_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  one_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
  one_key.c_cc[VMIN] = 1;
  one_key.c_cc[VTIME] = 0;
  if (::tcsetattr(in, TCSAFLUSH, &one_key) != 0) return last_error();
  // A line of spaces, then back to its start: a fresh line whether the
  // cursor was at the start of one (the spaces fill it and the cursor waits
  // at its end) or in the middle of the last line of output (they wrap).
  std::string shown = "\x1b[0m\x1b[?25h" + std::string(impl_->size().width, ' ') + "\r";
  shown += text;
  std::error_code err = write_all(impl_->out_fd, shown);
  char buf[64];
  while (!err) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n > 0) break;
    if (n == 0) err = std::make_error_code(std::errc::io_error);
    if (n < 0 && errno != EINTR) err = last_error();
  }
  // The rest of a key that is a sequence (an arrow key) goes too.
  pollfd more{in, POLLIN, 0};
  while (!err && ::poll(&more, 1, 30) > 0 && (more.revents & POLLIN) &&
         ::read(in, buf, sizeof buf) > 0) {
  }
  // The line held only the text; the next output starts there.
  if (!err) err = write_all(impl_->out_fd, "\r\x1b[K");
  if (::tcsetattr(in, TCSADRAIN, &modes) != 0 && !err) err = last_error();
  return err;
}

void Terminal::suspend() {
  if (impl_->active) ::kill(0, SIGTSTP);
}

std::string clipboard_sequence(std::string_view text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  out.reserve(out.size() + (text.size() + 2) / 3 * 4 + 2);
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, text.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(text[i + k]) : 0U);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  out += "\x1b\\";
  return out;
}

std::error_code Terminal::copy(std::string_view text) {
  if (!impl_->active) return {};
  return write_all(impl_->out_fd, clipboard_sequence(text));
}

void Terminal::set_color_depth(ColorDepth depth) {
  if (depth != impl_->depth) impl_->repaint = true;
  impl_->depth = depth;
}

std::error_code Terminal::draw(const std::function<void(Buffer&)>& paint) {
  Buffer next(impl_->size());
  paint(next);
  const std::string bytes = render(impl_->repaint ? nullptr : &impl_->prev, next, impl_->depth);
  impl_->prev = std::move(next);
  impl_->repaint = false;
  if (bytes.empty()) return {};
  if (std::error_code err = write_all(impl_->out_fd, bytes)) {
    impl_->repaint = true;  // the screen is in an unknown state now
    return err;
  }
  return {};
}

std::error_code Terminal::wait(std::chrono::milliseconds timeout, std::optional<Event>& event) {
  return wait(timeout, event, {});
}

std::error_code Terminal::wait(std::chrono::milliseconds timeout, std::optional<Event>& event,
                               std::span<pollfd> extra) {
  event.reset();
  for (pollfd& p : extra) p.revents = 0;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<pollfd> fds;
  // The input is looked at once even with no time to wait.
  bool looked = false;
  for (;;) {
    if (!impl_->queue.empty()) {
      event = impl_->queue.front();
      impl_->queue.pop_front();
      return {};
    }
    const Clock::time_point now = Clock::now();
    if (impl_->decoder.pending() && now >= impl_->hold_deadline) {
      std::vector<Event> events;
      impl_->decoder.flush(events);
      impl_->pass(events, now);
      continue;
    }
    if (impl_->bursts.pending() && now >= impl_->bursts.deadline()) {
      std::vector<Event> events;
      impl_->bursts.flush(now, events);
      impl_->queue.insert(impl_->queue.end(), events.begin(), events.end());
      continue;
    }
    if (now >= deadline && looked) return {};
    looked = true;
    Clock::time_point until = std::max(deadline, now);
    if (impl_->decoder.pending() && impl_->hold_deadline < until) until = impl_->hold_deadline;
    if (impl_->bursts.pending() && impl_->bursts.deadline() < until)
      until = impl_->bursts.deadline();
    const auto ms = std::max<std::int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());

    const bool wake = impl_->wake_pipe.read.get() >= 0;
    fds.assign({{impl_->in_fd, POLLIN, 0}, {impl_->wake_pipe.read.get(), POLLIN, 0}});
    if (!wake) fds.pop_back();
    const std::size_t own = fds.size();
    fds.insert(fds.end(), extra.begin(), extra.end());
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bool ready = false;
    for (std::size_t i = 0; i < extra.size(); ++i) {
      extra[i].revents = fds[own + i].revents;
      ready = ready || extra[i].revents != 0;
    }
    if (wake && (fds[1].revents & POLLIN)) impl_->drain_wake();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (std::error_code err = impl_->read_input()) return err;
    } else if (fds[0].revents & POLLNVAL) {
      return std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (!impl_->queue.empty()) continue;
    if (ready) return {};
  }
}

}  // namespace term
