#pragma once
// Running the git executable: directly (no shell), arguments one by one,
// "-C" and the work tree first, then the repository and the work tree by
// name when the Tree has a git directory (see tree.hpp). Every child is
// waited for before the call or the object that started it is done. Every child runs in a session
// of its own, without a controlling terminal, standard input from /dev/null unless it is given
// input: nothing it starts can read the keys or write over the screen.

#include <poll.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra::git {

// What a finished child left behind.
struct Exit {
  int code = -1;    // exit status, or -1 when it was killed by a signal
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  // errno of a failed write of the input (EPIPE: git exited before reading
  // it all); 0 when all of it was written.
  int write_error = 0;
};

// A running `git -C dir args...` whose standard output the caller reads
// piece by piece (so that a huge output need not be held whole); standard
// error is collected meanwhile, and `input` is written to standard input
// (empty: it reads end-of-file at once). The destructor of a child that was
// not waited for kills it and reaps it: a caller that has read enough just
// drops it.
class Child {
 public:
  // Fails only when the process can't be started, with the system's text.
  static Result<Child> start(const git::Tree& dir, const std::vector<std::string>& args,
                             std::string_view input = {});
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Appends the next piece of standard output to `out`; false, with nothing
  // appended, once standard output has ended.
  bool read(std::string& out);
  // Without blocking: appends to `out` what standard output holds now (a
  // bounded amount) and collects standard error; false once standard output
  // has ended.
  bool read_ready(std::string& out);
  // Appends the open pipes, for a poll that waits for them with others.
  void watch(std::vector<pollfd>& fds) const;
  // Reads to the end of both outputs (dropping the rest of standard output)
  // and waits: the exit status, or -1 when a signal ended the child.
  int wait();
  const std::string& err() const { return err_; }
  // errno of a failed write of the input (EPIPE: the child ended before
  // reading it all); 0 while none failed.
  int write_error() const { return write_error_; }

 private:
  Child() = default;
  // One poll over the open pipes (waiting up to `timeout_ms`, -1: as long
  // as it takes); appends standard output to `out`. False when nothing was
  // ready.
  bool pump(std::string* out, int timeout_ms = -1);
  void kill_and_reap();

  pid_t pid_ = -1;
  base::Fd in_, out_, err_pipe_;
  std::string input_;
  std::size_t written_ = 0;
  int write_error_ = 0;
  std::string err_;
};

// A git child that runs on while its starter does other work, and is asked
// now and then whether it has ended. Its standard output and error go to
// anonymous files instead of pipes, so that it never waits for a reader and
// never dies of one that went away: a Task dropped before its end leaves git
// to finish on its own (a commit or an index write is never cut half way),
// and the system reaps it. For short outputs (a status, an action's words);
// a diff that may be huge is read through a Child.
class Task {
 public:
  // Fails only when the process can't be started, with the system's text.
  static Result<Task> start(const git::Tree& dir, const std::vector<std::string>& args,
                            std::string_view input = {});
  Task(Task&& o) noexcept;
  Task& operator=(Task&& o) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task();

  // A descriptor that becomes readable when the child ends; -1 when the
  // system offers none, and then `ended` must be asked at intervals.
  int fd() const { return done_.get(); }
  // Never blocks: true once the child has ended and `exit` holds what it
  // left behind.
  bool ended();
  Exit& exit() { return exit_; }

 private:
  Task() = default;
  pid_t pid_ = -1;
  base::Fd done_, out_, err_;
  bool ended_ = false;
  Exit exit_;
};

// Runs `git -C dir args...` to its end with `input` on its standard input
// and waits for it. Fails only when the process can't be started.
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
// otherwise an error whose text is the trimmed, decoded standard error.
Result<std::string> run(const git::Tree& dir, const std::vector<std::string>& args);
// `run` for a command whose output is not wanted: Ok, or run's error.
Status run_status(const git::Tree& dir, const std::vector<std::string>& args);

// The error of a failed command: its standard error decoded and trimmed.
Error failure(std::string_view err);

}  // namespace seltra::git
