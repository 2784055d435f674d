#include "git/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace seltra::git {

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Spawn::Spawn(bool detached) {
  posix_spawn_file_actions_init(&actions_);
  posix_spawnattr_init(&attr_);
  // An ignored signal stays ignored across exec; git must die of a closed
  // pipe as usual when its reader has gone, and of Ctrl+C and Ctrl+\ on
  // the terminal it was handed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGTSTP);
  posix_spawnattr_setsigdefault(&attr_, &defaults);
  // A session of its own has no controlling terminal: a hook or a signing
  // program that opens /dev/tty fails at once with its own message instead
  // of waiting for keys that this program reads in raw mode.
  posix_spawnattr_setflags(
      &attr_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | (detached ? POSIX_SPAWN_SETSID : 0)));
}

Spawn::~Spawn() {
  posix_spawnattr_destroy(&attr_);
  posix_spawn_file_actions_destroy(&actions_);
}

void Spawn::input_from(int fd) {
  if (fd >= 0)
    posix_spawn_file_actions_adddup2(&actions_, fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
}

void Spawn::output_to(int out_fd, int err_fd) {
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO);
}

Result<pid_t> Spawn::start(const git::Tree& dir, const std::vector<std::string>& args) {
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
  const int rc = ::posix_spawnp(&pid, "git", &actions_, &attr_, argv.data(), environ);
  // The system's "No such file or directory" would leave the user guessing
  // which file.
  if (rc == ENOENT) return Error{"git not found on PATH"};
  if (rc != 0) return Error{std::strerror(rc)};
  return pid;
}

Result<base::Fd> memory_file(const char* name, std::string_view bytes) {
  base::Fd fd(::memfd_create(name, MFD_CLOEXEC));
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

std::string contents(const base::Fd& fd) {
  std::string text;
  if (!fd) return text;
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

std::string command_of(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (!a.empty() && a[0] != '-') return a;
  return {};
}

}  // namespace seltra::git
