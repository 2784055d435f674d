#pragma once
// Starting git: the spawn attributes every child shares, and the anonymous
// files its input and output go through.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra::git {

// A child that ends before reading all its input must be an error value of
// the write, not the end of this process: SIGPIPE is ignored for the whole
// process once the first child is started. The child gets the default
// action back (see Spawn).
void ignore_sigpipe();

// The spawn attributes and file actions, released on every path.
class Spawn {
 public:
  // `detached`: in a session of its own, without a controlling terminal,
  // and so the leader of its own process group (its id is the group's);
  // else on this process's terminal, in its process group.
  explicit Spawn(bool detached = true);
  ~Spawn();
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // Standard input from `fd`, or from /dev/null when it is -1.
  void input_from(int fd);
  // Standard output to `out_fd` (-1: this process's) and error to `err_fd`.
  void output_to(int out_fd, int err_fd);
  // Starts "git -C dir [--git-dir --work-tree] args...": its process id, or
  // why it could not start ("git not found on PATH", or the system's text).
  Result<pid_t> start(const git::Tree& dir, const std::vector<std::string>& args);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// An anonymous file holding `bytes`, its offset at the start, so that a
// child given it as standard input reads it from the first byte.
Result<base::Fd> memory_file(const char* name, std::string_view bytes);
// The whole content of an anonymous file, whatever its offset.
std::string contents(const base::Fd& fd);

// The git command of an argument list (its first word that is no option):
// "status", "add", what the messages about a child name.
std::string command_of(const std::vector<std::string>& args);

}  // namespace seltra::git
