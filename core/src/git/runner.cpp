#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "seltra/git.hpp"
#include "seltra/text.hpp"

extern char** environ;

namespace seltra::git {
namespace {

using base::Fd;
using base::Pipe;

Result<Pipe> make_pipe() {
  Pipe pipe;
  if (const std::error_code ec = base::open_pipe(pipe, O_CLOEXEC)) return Error{ec.message()};
  return pipe;
}

// A child that ends before reading all its input must be an error value of
// the write, not the end of this process: SIGPIPE is ignored for the whole
// process once the first child is started. The child gets the default
// action back (see Spawn).
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The spawn attributes and file actions, released on every path.
struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // `detached`: without a controlling terminal; else on this process's
  // terminal, in its process group.
  explicit Spawn(bool detached = true) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec; git must die of a closed
    // pipe as usual when its reader has gone, and of Ctrl+C and Ctrl+\ on
    // the terminal it was handed.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTSTP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own has no controlling terminal: a hook or a signing
    // program that opens /dev/tty fails at once with its own message instead
    // of waiting for keys that this program reads in raw mode.
    posix_spawnattr_setflags(
        &attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | (detached ? POSIX_SPAWN_SETSID : 0)));
  }
  ~Spawn() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // Standard input from `fd`, or from /dev/null when it is -1.
  void input_from(int fd) {
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Standard output to `out_fd` (-1: this process's) and error to `err_fd`.
  void output_to(int out_fd, int err_fd) {
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  }
  // Starts "git -C dir [--git-dir --work-tree] args...": its process id, or
  // the system's text.
  Result<pid_t> start(const git::Tree& dir, const std::vector<std::string>& args) {
    std::vector<std::string> text = {"git", "-C", dir.workdir.string()};
    if (!dir.gitdir.empty()) {
      text.push_back("--git-dir=" + dir.gitdir.string());
      text.push_back("--work-tree=" + dir.workdir.string());
    }
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), environ);
    if (rc != 0) return Error{std::strerror(rc)};
    return pid;
  }
};

}  // namespace

Result<Child> Child::start(const git::Tree& dir, const std::vector<std::string>& args,
                           std::string_view input) {
  ignore_sigpipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!out) return out.take_error();
  if (!err) return err.take_error();
  std::optional<Pipe> in;
  if (!input.empty()) {
    auto made = make_pipe();
    if (!made) return made.take_error();
    in = std::move(*made);
  }

  Spawn spawn;
  spawn.input_from(in ? in->read.get() : -1);
  spawn.output_to(out->write.get(), err->write.get());
  auto pid = spawn.start(dir, args);
  if (!pid) return pid.take_error();

  Child child;
  child.pid_ = *pid;
  if (in) child.in_ = std::move(in->write);
  child.out_ = std::move(out->read);
  child.err_pipe_ = std::move(err->read);
  child.input_ = std::string(input);
  return child;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_pipe_(std::move(o.err_pipe_)),
      input_(std::move(o.input_)),
      written_(o.written_),
      write_error_(o.write_error_),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    kill_and_reap();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_pipe_ = std::move(o.err_pipe_);
    input_ = std::move(o.input_);
    written_ = o.written_;
    write_error_ = o.write_error_;
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() {
  kill_and_reap();
}

void Child::kill_and_reap() {
  in_.reset();
  out_.reset();
  err_pipe_.reset();
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool Child::pump(std::string* out, int timeout_ms) {
  pollfd p[3] = {{in_.get(), POLLOUT, 0}, {out_.get(), POLLIN, 0}, {err_pipe_.get(), POLLIN, 0}};
  const int ready = ::poll(p, 3, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return false;
    // Nothing can be waited for any more: end the reading.
    in_.reset();
    out_.reset();
    err_pipe_.reset();
    return true;
  }
  if (ready == 0) return false;
  if (in_ && p[0].revents) {
    ssize_t n = ::write(in_.get(), input_.data() + written_, input_.size() - written_);
    if (n > 0) written_ += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR && errno != EAGAIN) write_error_ = errno;
    if (n == 0) write_error_ = EIO;  // a pipe that takes nothing won't take more
    if (write_error_ || written_ == input_.size()) in_.reset();
  }
  Fd* fds[2] = {&out_, &err_pipe_};
  std::string* sinks[2] = {out, &err_};
  for (int i = 0; i < 2; ++i) {
    if (!*fds[i] || !p[i + 1].revents) continue;
    char buf[65536];
    ssize_t n = ::read(fds[i]->get(), buf, sizeof buf);
    if (n > 0) {
      if (sinks[i]) sinks[i]->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fds[i]->reset();
    }
  }
  return true;
}

bool Child::read_ready(std::string& out) {
  // A slice of at most this many reads, so that a fast writer can't hold
  // the caller.
  constexpr int kReads = 16;
  for (int i = 0; i < kReads && out_; ++i)
    if (!pump(&out, 0)) break;
  return static_cast<bool>(out_);
}

void Child::watch(std::vector<pollfd>& fds) const {
  if (in_) fds.push_back({in_.get(), POLLOUT, 0});
  if (out_) fds.push_back({out_.get(), POLLIN, 0});
  if (err_pipe_) fds.push_back({err_pipe_.get(), POLLIN, 0});
}

bool Child::read(std::string& out) {
  const std::size_t before = out.size();
  while (out_ && out.size() == before) pump(&out);
  return out.size() != before;
}

int Child::wait() {
  while (out_ || err_pipe_) pump(nullptr);
  in_.reset();
  int status = 0;
  int rc;
  while ((rc = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (rc < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// An anonymous file holding `bytes`, its offset at the start.
Result<Fd> memory_file(const char* name, std::string_view bytes) {
  Fd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd) return Error{std::strerror(errno)};
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{std::strerror(n < 0 ? errno : EIO)};
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) return Error{std::strerror(errno)};
  return fd;
}

// The whole content of an anonymous file, whatever its offset.
std::string contents(const Fd& fd) {
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

Result<Task> Task::start(const git::Tree& dir, const std::vector<std::string>& args,
                         std::string_view input) {
  ignore_sigpipe();
  auto in = memory_file("git-in", input);
  auto out = memory_file("git-out", {});
  auto err = memory_file("git-err", {});
  if (!in) return in.take_error();
  if (!out) return out.take_error();
  if (!err) return err.take_error();

  Spawn spawn;
  spawn.input_from(input.empty() ? -1 : in->get());
  spawn.output_to(out->get(), err->get());
  auto pid = spawn.start(dir, args);
  if (!pid) return pid.take_error();

  Task task;
  task.pid_ = *pid;
  task.out_ = std::move(out).value();
  task.err_ = std::move(err).value();
  // Without pidfd (kernels before 5.3) the caller asks at intervals.
  task.done_.reset(static_cast<int>(::syscall(SYS_pidfd_open, task.pid_, 0)));
  return task;
}

Task::Task(Task&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      done_(std::move(o.done_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      ended_(o.ended_),
      exit_(std::move(o.exit_)) {}

Task& Task::operator=(Task&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    done_ = std::move(o.done_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    ended_ = o.ended_;
    exit_ = std::move(o.exit_);
  }
  return *this;
}

// A child still running is left to finish; the files stay open in it.
Task::~Task() = default;

bool Task::ended() {
  if (ended_) return true;
  if (pid_ < 0) return false;
  int status = 0;
  pid_t rc;
  while ((rc = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (rc == 0) return false;
  ended_ = true;
  pid_ = -1;
  done_.reset();
  exit_.code = rc > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  exit_.out = contents(out_);
  exit_.err = contents(err_);
  out_.reset();
  err_.reset();
  return true;
}

Result<Exit> run_and_wait(const git::Tree& dir, const std::vector<std::string>& args,
                          std::string_view input) {
  auto child = Child::start(dir, args, input);
  if (!child) return child.take_error();
  Exit exit;
  while (child->read(exit.out)) {
  }
  exit.code = child->wait();
  exit.err = child->err();
  exit.write_error = child->write_error();
  return exit;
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
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (p[0].revents) pass_on_error_output(pipe, exit.err);
  }
  exit.code = *code;

  constexpr auto kGrace = std::chrono::milliseconds{100};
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

Result<std::string> run(const git::Tree& dir, const std::vector<std::string>& args) {
  auto exit = run_and_wait(dir, args);
  if (!exit) return exit.take_error();
  if (exit->code != 0) return failure(exit->err);
  return text::decode_lossy(exit->out);
}

Status run_status(const git::Tree& dir, const std::vector<std::string>& args) {
  auto out = run(dir, args);
  if (!out) return out.take_error();
  return Ok{};
}

}  // namespace seltra::git
