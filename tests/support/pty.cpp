/*
 * Runs a child process on the slave side of a pseudo-terminal and drives it from the test through
 * the master side. Output passes through pump(), which appends it to the raw record, feeds it to
 * the virtual screen and sends back the answers the screen gives to the program's queries. The
 * waits for a condition check it, check the deadline, pump for a short while and repeat. Once the
 * child is reaped, its status stays in exit_, which keeps later waits and signals off a process id
 * that is no longer its own.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void set_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// In the child: a clean signal state, whatever the test process did.
void reset_signals() {
  // Ignored signals and the signal mask survive exec, so the program would otherwise inherit those
  // of the test process. The calls for SIGKILL and SIGSTOP fail and change nothing.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Never negative, because poll() takes a negative time-out as waiting without end.
milliseconds left(Clock::time_point deadline) {
  const auto d = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return d.count() > 0 ? d : milliseconds{0};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Exit& e) {
  if (e.signal != 0)
    return os << "killed by signal " << e.signal << " (" << strsignal(e.signal) << ")";
  return os << "exit status " << e.code;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int as_job(const std::function<int()>& fn) {
  const pid_t job = ::fork();
  if (job == 0) {
    // Take the terminal before anything is drawn; a background group may
    // only do that with SIGTTOU blocked.
    ::setpgid(0, 0);
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &old);
    ::tcsetpgrp(0, ::getpid());
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::_exit(fn());
  }
  int status = 0;
  // Without WUNTRACED a stopped job does not end this wait, so the caller remains its parent while
  // it is stopped and continued.
  while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Opens the terminal pair only; the public constructors delegate here and then spawn the child.
// The modes are read before a child exists, which makes them the ones to compare with afterwards.
// When openpty fails, master_ is still -1 and spawn() does nothing.
Pty::Pty(int cols, int rows) : screen_(cols, rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return;
  }
  set_cloexec(master_);
  set_cloexec(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::tcgetattr(slave_, &initial_);
}

Pty::Pty(const std::vector<std::string>& argv, int cols, int rows, const std::filesystem::path& cwd,
         const Env& env, bool separate_stderr)
    : Pty(cols, rows) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int err_pipe[2] = {-1, -1};
  if (separate_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  spawn([&] {
    // spawn() has already put the terminal on descriptor 2, so this replaces it for standard error
    // alone.
    if (err_pipe[1] >= 0) ::dup2(err_pipe[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  });
  // The parent must give up its write end, or the read end would never report end of file.
  if (err_pipe[1] >= 0) {
    ::close(err_pipe[1]);
    stderr_ = err_pipe[0];
    ::fcntl(stderr_, F_SETFL, ::fcntl(stderr_, F_GETFL) | O_NONBLOCK);
  }
}

Pty::Pty(const std::function<int()>& child, int cols, int rows) : Pty(cols, rows) {
  spawn([&] { ::_exit(child()); });
}

// Forks and makes the pty the child's controlling terminal before calling `in_child`. setsid()
// comes first because TIOCSCTTY needs a session leader that has no terminal yet. `in_child` is
// expected to end in exec or _exit; should it return, the child leaves with 127 instead of running
// on in the test's code.
void Pty::spawn(const std::function<void()>& in_child) {
  if (master_ < 0) return;
  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    reset_signals();
    // The terminal libvterm stands for: xterm's sequences and 24-bit colour
    // (a test's own environment may say otherwise).
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("COLORTERM", "truecolor", 1);
    ::unsetenv("NO_COLOR");
    in_child();
    ::_exit(127);
  }
}

Pty::~Pty() {
  // A child already reaped is left alone, since its id may belong to another process by now. The
  // second kill covers a child that has not reached setsid() yet and so leads no group.
  if (pid_ > 0 && !exit_) {
    ::kill(-pid_, SIGKILL);  // the child leads its own session and group
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (stderr_ >= 0) ::close(stderr_);
}

void Pty::type(std::string_view text, milliseconds gap) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;  // a UTF-8 character's continuation bytes go with it
    // For "é" (bytes C3 A9), A9 has the top bits 10, so len becomes 2 and both bytes go out
    // together.
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
      ++len;
    send(text.substr(i, len));
    i += len;
    const auto until = std::chrono::steady_clock::now() + gap;
    // pump() returns once it has drained some output, so it is repeated until the gap has passed.
    // Rounding up avoids a time-out of 0, and with it a busy loop, in the last fraction of a
    // millisecond.
    while (std::chrono::steady_clock::now() < until)
      pump(std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now()));
  }
}

// The master is non-blocking, so a full input buffer gives EAGAIN rather than a hang. Output is
// then pumped, because a program blocked on writing would not get round to reading. That pump may
// call send() again for the screen's replies.
void Pty::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pump(milliseconds{10});  // the program is not reading; let its output through
    } else if (n < 0 && errno != EINTR) {
      ADD_FAILURE() << "writing to the pty: " << std::strerror(errno);
      return;
    }
  }
}

// The time-out applies to the first poll only; later rounds use 0 and stop when nothing more is
// there.
bool Pty::pump(milliseconds timeout) {
  bool any = false;
  pollfd p[2] = {{master_, POLLIN, 0}, {stderr_, POLLIN, 0}};
  const nfds_t count = stderr_ >= 0 ? 2 : 1;
  int wait_ms = static_cast<int>(timeout.count());
  while (::poll(p, count, wait_ms) > 0) {
    bool read_some = false;
    char buf[65536];
    if (p[0].revents & POLLIN) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        output_.append(chunk);
        screen_.feed(chunk);
        read_some = true;
      }
    }
    if (count == 2 && (p[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(stderr_, buf, sizeof buf);
      if (n > 0) {
        errors_.append(buf, static_cast<std::size_t>(n));
        read_some = true;
      } else if (n == 0) {
        ::close(stderr_);  // the program and its children closed it
        stderr_ = -1;
        p[1].fd = -1;
      }
    }
    // An event that brought no data could be reported again at once and keep the loop spinning.
    if (!read_some) break;
    any = true;
    wait_ms = 0;  // then take only what is already there
  }
  // A program that queries the terminal may wait for the answer, so replies go back as its input
  // once the output is interpreted.
  const std::string replies = screen_.take_replies();
  if (!replies.empty()) send(replies);
  return any;
}

// After a recorded miss, 10 s becomes 500 ms, while 100 ms stays 100 ms.
milliseconds Pty::budget(milliseconds timeout) const {
  return missed_ ? std::min(timeout, kAfterAMiss) : timeout;
}

// Judged by the time-out the caller asked for, not the shortened one: giving up on 300 ms leaves
// missed_ as it was.
bool Pty::missed(milliseconds timeout) {
  if (timeout > kAfterAMiss) missed_ = true;
  return false;
}

// The condition is tested before the deadline, so it is checked at least once, even with a
// time-out of 0, and again after the last pump.
bool Pty::wait_for(const std::function<bool(const VScreen&)>& done, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + budget(timeout);
  for (;;) {
    if (done(screen_)) return true;
    if (Clock::now() >= deadline) return missed(timeout);
    pump(std::min(left(deadline), milliseconds{50}));
  }
}

// Each pump that reads something starts the quiet period anew. The deadline is looked at only
// between pumps, so the wait can run past it by about `quiet`.
bool Pty::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + budget(timeout);
  while (std::chrono::steady_clock::now() < end)
    if (!pump(quiet)) return true;
  return missed(timeout);
}

bool Pty::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_for([&](const VScreen& s) { return s.contains(text); }, timeout);
}

// Searches everything since the start, so bytes written before the call count, and so do bytes
// split over two reads.
bool Pty::wait_for_output(std::string_view bytes, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + budget(timeout);
  for (;;) {
    if (output_.find(bytes) != std::string::npos) return true;
    if (Clock::now() >= deadline) return missed(timeout);
    pump(std::min(left(deadline), milliseconds{50}));
  }
}

void Pty::resize(int cols, int rows) {
  pump();  // what was written for the old size lands on the old screen
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  // No pump runs between telling the kernel and this call, so what the program draws for the new
  // size is read only once the screen has it.
  screen_.resize(cols, rows);
}

void Pty::signal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

void Pty::signal_foreground(int sig) {
  const pid_t group = ::tcgetpgrp(master_);
  // tcgetpgrp() gives -1 on failure, and a group of 0 would send the signal to the test's own
  // group.
  if (group > 0) ::kill(-group, sig);
}

std::optional<Exit> Pty::wait_exit(milliseconds timeout) {
  // A child can be reaped only once, so an end seen earlier, here or in wait_stopped(), is
  // answered from exit_.
  if (exit_) return exit_;
  if (pid_ <= 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + budget(timeout);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Exit e;
      if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
      exit_ = e;
      // The last bytes may still sit in the terminal's buffer after the child has ended.
      while (pump()) {
      }
      return exit_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) {
      missed(timeout);
      return std::nullopt;
    }
    pump(std::min(left(deadline), milliseconds{20}));
  }
}

bool Pty::wait_stopped(milliseconds timeout) {
  if (exit_ || pid_ <= 0) return false;
  const Clock::time_point deadline = Clock::now() + budget(timeout);
  for (;;) {
    int status = 0;
    // WUNTRACED reports a stop as well as an end. An end seen here has reaped the child, so it is
    // recorded below for wait_exit().
    const pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (r == pid_) {
      while (pump()) {
      }
      if (WIFSTOPPED(status)) return true;
      Exit e;
      if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
      exit_ = e;
      return false;
    }
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return missed(timeout);
    pump(std::min(left(deadline), milliseconds{20}));
  }
}

bool Pty::wait_foreground_stopped(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + budget(timeout);
  for (;;) {
    const pid_t group = ::tcgetpgrp(master_);
    // waitpid() works only on the caller's own children, and the job may be a child of the
    // program. When there is no such process the file does not open, the line stays empty and the
    // loop goes on.
    std::ifstream stat("/proc/" + std::to_string(group) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) S ...": the state follows the last ')'.
    const std::size_t paren = line.rfind(')');
    // In "40 (sh) T 39" the ')' is at index 6 and the state at index 8.
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') {
      while (pump()) {  // what it wrote before it stopped
      }
      return true;
    }
    if (Clock::now() >= deadline) return missed(timeout);
    pump(std::min(left(deadline), milliseconds{10}));
  }
}

termios Pty::modes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace testsupport
