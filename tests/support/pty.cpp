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

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// In the child: a clean signal state, whatever the test process did.
void reset_signals() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

milliseconds left(Clock::time_point deadline) {
  const auto d = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return d.count() > 0 ? d : milliseconds{0};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Exit& e) {
  if (e.signal != 0) return os << "killed by signal " << e.signal << " (" << strsignal(e.signal) << ")";
  return os << "exit status " << e.code;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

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

Pty::Pty(const std::vector<std::string>& argv, int cols, int rows,
         const std::filesystem::path& cwd, const Env& env)
    : Pty(cols, rows) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  spawn([&] {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  });
}

Pty::Pty(const std::function<int()>& child, int cols, int rows) : Pty(cols, rows) {
  spawn([&] { ::_exit(child()); });
}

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
    in_child();
    ::_exit(127);
  }
}

Pty::~Pty() {
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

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

bool Pty::pump(milliseconds timeout) {
  bool any = false;
  pollfd p{master_, POLLIN, 0};
  int wait_ms = static_cast<int>(timeout.count());
  while (::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    output_.append(chunk);
    screen_.feed(chunk);
    any = true;
    wait_ms = 0;  // then take only what is already there
  }
  const std::string replies = screen_.take_replies();
  if (!replies.empty()) send(replies);
  return any;
}

bool Pty::wait_for(const std::function<bool(const VScreen&)>& done, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (done(screen_)) return true;
    if (Clock::now() >= deadline) return false;
    pump(std::min(left(deadline), milliseconds{50}));
  }
}

bool Pty::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_for([&](const VScreen& s) { return s.contains(text); }, timeout);
}

bool Pty::wait_for_output(std::string_view bytes, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (output_.find(bytes) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    pump(std::min(left(deadline), milliseconds{50}));
  }
}

void Pty::resize(int cols, int rows) {
  pump();  // what was written for the old size lands on the old screen
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  screen_.resize(cols, rows);
}

void Pty::signal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

std::optional<Exit> Pty::wait_exit(milliseconds timeout) {
  if (exit_) return exit_;
  if (pid_ <= 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Exit e;
      if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
      exit_ = e;
      while (pump()) {
      }
      return exit_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    pump(std::min(left(deadline), milliseconds{20}));
  }
}

bool Pty::wait_stopped(milliseconds timeout) {
  if (exit_ || pid_ <= 0) return false;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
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
    if (Clock::now() >= deadline) return false;
    pump(std::min(left(deadline), milliseconds{20}));
  }
}

termios Pty::modes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace testsupport
