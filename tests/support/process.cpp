/*
 * Starts a program with three pipes as its standard streams, feeds and drains them from one poll
 * loop until both output pipes reach end of file, then reaps it and turns its wait status into one
 * number. Separately, it scans /proc for the live members of a process group. A failure to create
 * the pipes comes back in the result's error text with the status left at -1.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace testsupport {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Outcome run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
            const std::string& input) {
  Outcome result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the program from holding its own copy of in[1]; with that open, it would
  // never read end of file on its input.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    result.err = std::strerror(errno);
    return result;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  std::size_t written = 0;
  if (input.empty()) close_fd(in[1]);
  // poll() skips negative descriptors, so closing a stream and setting it to -1 takes it out of
  // the loop.
  int fds[3] = {in[1], out[0], err[0]};
  std::string* sinks[3] = {nullptr, &result.out, &result.err};
  while (fds[1] >= 0 || fds[2] >= 0) {
    pollfd p[3];
    for (int i = 0; i < 3; ++i) p[i] = {fds[i], static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0] >= 0 && p[0].revents) {
      ssize_t n = ::write(fds[0], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) close_fd(fds[0]);
    }
    for (int i = 1; i < 3; ++i) {
      // End of file may show as a hang-up without readable data, so any event leads to a read.
      if (fds[i] < 0 || !p[i].revents) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0)
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        close_fd(fds[i]);
    }
  }
  // Still open when the program closed its outputs before taking all its input; a program waiting
  // for end of file could otherwise never exit.
  close_fd(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testsupport

namespace testsupport {

std::vector<int> running_in_group(int group) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read: then there is
    // nothing to read, and it does not count.
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(buf, static_cast<std::size_t>(n));
    // "pid (comm) state ppid pgrp ...": the command may hold spaces and
    // parentheses, so the fields are read after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "12 (a) b) S 1 40" this reads " S 1 40": state S, parent 1, group 40.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == group && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace testsupport
