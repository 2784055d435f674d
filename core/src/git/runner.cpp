// Running git to its end: the calls that wait, and the command the user
// works with on the terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include "git/children.hpp"
#include "git/spawn.hpp"
#include "seltra/git.hpp"
#include "seltra/text.hpp"

namespace seltra::git {
namespace {

using base::Fd;
using base::Pipe;

Result<Pipe> make_pipe() {
  Pipe pipe;
  if (const std::error_code ec = base::open_pipe(pipe, O_CLOEXEC)) return Error{ec.message()};
  return pipe;
}

}  // namespace

Result<Exit> run_and_wait(const git::Tree& dir, const std::vector<std::string>& args,
                          std::string_view input) {
  Children children;
  auto id = children.start(dir, args, Tag{}, Effect::Writes, Output::Whole, input);
  if (!id) return id.take_error();
  return children.wait(*id).exit;
}

namespace {

// The actions of SIGINT and SIGQUIT set to ignore while it lives.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &int_);
    ::sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &int_, nullptr);
    ::sigaction(SIGQUIT, &quit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction int_ {
  }, quit_{};
};

void copy_to_stderr(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Passes on what git's standard error holds now to this process's and keeps
// it in `kept`; closes the pipe at its end or on an error.
void pass_on_error_output(Fd& pipe, std::string& kept) {
  // Only the end of a long error output is kept: the reason comes last.
  constexpr std::size_t kKept = 64 * 1024;
  char buf[4096];
  const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    pipe.reset();
    return;
  }
  copy_to_stderr(buf, static_cast<std::size_t>(n));
  kept.append(buf, static_cast<std::size_t>(n));
  if (kept.size() > 2 * kKept) kept.erase(0, kept.size() - kKept);
}

// The exit status of `pid` once it has ended, without waiting.
std::optional<int> reaped(pid_t pid) {
  int status = 0;
  pid_t rc;
  while ((rc = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (rc == 0) return std::nullopt;
  return rc > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// git's end is its process's end, not the end of its standard error: a hook
// may leave a job behind that holds the pipe (`sleep 15 &`, a daemon), and
// the screen must not wait for it. What git wrote before it ended is in the
// pipe already; what comes within a short grace after that is passed on too,
// then the pipe is closed.
Result<Exit> run_on_terminal(const git::Tree& dir, const std::vector<std::string>& args) {
  auto err = make_pipe();
  if (!err) return err.take_error();
  Spawn spawn(false);
  spawn.output_to(-1, err->write.get());
  const IgnoreInterrupts ignoring;
  auto started = spawn.start(dir, args);
  if (!started) return started.take_error();
  const pid_t pid = *started;
  err->write.reset();
  Fd& pipe = err->read;
  // Without pidfd (kernels before 5.3) the end is asked for at intervals.
  const Fd done(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  constexpr int kAskEveryMs = 20;

  Exit exit;
  std::optional<int> code;
  while (!(code = reaped(pid))) {
    pollfd p[2] = {{pipe.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
    if (::poll(p, 2, done ? -1 : kAskEveryMs) < 0 && errno != EINTR) {
      // Nothing can be waited for any more but the process itself.
      int status = 0;
      pid_t rc;
      while ((rc = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      code = rc > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (p[0].revents) pass_on_error_output(pipe, exit.err);
  }
  exit.code = *code;

  const auto until = std::chrono::steady_clock::now() + kGrace;
  while (pipe) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p = {pipe.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    pass_on_error_output(pipe, exit.err);
  }
  return exit;
}

Error failure(std::string_view err) {
  std::string decoded = text::decode_lossy(err);
  return Error{std::string(text::trim(decoded))};
}

Error failure(const Exit& exit) {
  if (exit.signal == 0) return failure(exit.err);
  std::string said = "git ";
  if (!exit.command.empty()) said += exit.command + " ";
  return Error{said + "killed by signal " + std::to_string(exit.signal)};
}

Result<std::string> run(const git::Tree& dir, const std::vector<std::string>& args) {
  auto exit = run_and_wait(dir, args);
  if (!exit) return exit.take_error();
  if (exit->code != 0) return failure(*exit);
  return text::decode_lossy(exit->out);
}

Status run_status(const git::Tree& dir, const std::vector<std::string>& args) {
  auto out = run(dir, args);
  if (!out) return out.take_error();
  return Ok{};
}

}  // namespace seltra::git
