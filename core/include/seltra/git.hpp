#pragma once
// Running the git executable: directly (no shell), arguments one by one,
// "-C" and the work tree first, then the repository and the work tree by
// name when the Tree has a git directory (see tree.hpp). Every child runs
// in a session of its own, without a controlling terminal, standard input
// from /dev/null unless it is given input: nothing it starts can read the
// keys or write over the screen. Children that run beside an event loop
// live in a set of their own (git/children.hpp).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra::git {

// What a finished child left behind.
struct Exit {
  int code = -1;    // exit status, or -1 when it was killed by a signal
  int signal = 0;   // the signal that ended it, or 0
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  // The git command that ran ("status", "add"), which the messages about
  // it name.
  std::string command;
};

// Runs `git -C dir args...` to its end with `input` on its standard input
// and waits for it: for git's end, never for its pipes (see
// git/children.hpp). Fails only when the process can't be started.
Result<Exit> run_and_wait(const git::Tree& dir, const std::vector<std::string>& args,
                          std::string_view input = {});

// `git -C dir args...` with the terminal handed over, for a command the
// user works with (an editor, questions on the terminal, a passphrase):
// standard input and output are this process's, in its process group, so
// the keys and the signals of the terminal (Ctrl+C, Ctrl+Z) reach git.
// While it runs this process ignores SIGINT and SIGQUIT (git gets them with
// the default action). Standard error is copied to this process's as it
// comes, and kept in `err` for the caller to say why git failed; `out` stays
// empty. Returns when git's process ends, even while something it started
// (a hook's background job) still holds its standard error: that is read
// for 100 ms more at most, then closed. Fails only when the process can't be
// started.
Result<Exit> run_on_terminal(const git::Tree& dir, const std::vector<std::string>& args);

// `git -C dir args...`: standard output decoded (lossily) on exit code 0;
// otherwise `failure` of the run.
Result<std::string> run(const git::Tree& dir, const std::vector<std::string>& args);
// `run` for a command whose output is not wanted: Ok, or run's error.
Status run_status(const git::Tree& dir, const std::vector<std::string>& args);

// Ends the reading children (status, diff) that still run, of every set, as
// their sets do when they go: SIGTERM to each one's process group, then,
// after a grace, SIGKILL. For a process about to end by a signal (the
// terminal closed, a kill, a crash), which no destructor will follow: only
// async-signal-safe calls. Children that write are left to finish.
void end_reading_children() noexcept;

// The error of a failed command: its standard error decoded and trimmed.
Error failure(std::string_view err);
// The error of a failed run: "git add killed by signal 9" when a signal
// ended it, else `failure` of its standard error.
Error failure(const Exit& exit);

}  // namespace seltra::git
