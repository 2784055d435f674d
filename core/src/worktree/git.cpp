/*
 * Runs git as a child process and hands back its exit code and whatever it wrote to its two output
 * streams. The caller's arguments follow "git -C dir", so git works in that folder. One function
 * spawns the child, moves data through three pipes and then reaps it; a thin wrapper turns a
 * nonzero exit into an error carrying git's own message.
 */
#include "seltra/git.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/fd.hpp"
#include "seltra/text.hpp"

extern char** environ;

namespace seltra::git {
namespace {

using base::Fd;
using base::Pipe;

Result<Pipe> make_pipe() {
  Pipe pipe;
  // Close-on-exec keeps these descriptors out of the new program; only the copies made by dup2
  // lose the flag. Otherwise the child would hold the write end of its own stdin and never see it
  // end.
  if (const std::error_code ec = base::open_pipe(pipe, O_CLOEXEC)) return Error{ec.message()};
  return pipe;
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  SpawnSetup() { posix_spawn_file_actions_init(&actions); }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Feeds `input` to the child and collects both output pipes until they close,
// with poll so that no pipe can fill up and block the child.
void pump(Fd& in, Fd& out, Fd& err, std::string_view input, Exit& exit) {
  std::size_t written = 0;
  if (input.empty()) in.reset();
  // Ends when both outputs close, even if input is left over, since the child may exit without
  // reading it all.
  while (out || err) {
    pollfd p[3] = {{in.get(), POLLOUT, 0}, {out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in && p[0].revents) {
      ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) exit.write_error = errno;
      if (n == 0) exit.write_error = EIO;  // a pipe that takes nothing won't take more
      if (exit.write_error || written == input.size()) in.reset();
    }
    Fd* fds[2] = {&out, &err};
    std::string* sinks[2] = {&exit.out, &exit.err};
    for (int i = 0; i < 2; ++i) {
      if (!*fds[i] || !p[i + 1].revents) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i]->get(), buf, sizeof buf);
      if (n > 0)
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fds[i]->reset();
    }
  }
  // Output can close first; a child still reading stdin needs this end of file, or the wait that
  // follows would hang.
  in.reset();
}

}  // namespace

Result<Exit> run_and_wait(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          std::string_view input) {
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return in.take_error();
  if (!out) return out.take_error();
  if (!err) return err.take_error();

  std::vector<std::string> argv_text = {"git", "-C", dir.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into argv_text, which must not change until the spawn is done.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, "git", &setup.actions, nullptr, argv.data(), environ);
  if (rc != 0) return Error{std::strerror(rc)};
  // With the parent's write ends open, the outputs would never reach end of file and pump would
  // not return.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  Exit exit;
  pump(in->write, out->read, err->read, input, exit);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{std::strerror(errno)};
  }
  // A child killed by a signal has no exit code and gives -1, which run also treats as failure.
  exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  auto exit = run_and_wait(dir, args);
  if (!exit) return exit.take_error();
  if (exit->code != 0) {
    std::string err = text::decode_lossy(exit->err);
    return Error{std::string(text::trim(err))};
  }
  return text::decode_lossy(exit->out);
}

}  // namespace seltra::git
