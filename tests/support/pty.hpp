#pragma once
// Running a program in a pseudo-terminal for tests: keys in, screen out
// through a VScreen, resizes, signals, the exit status and the terminal modes
// the program left behind.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vscreen.hpp"

namespace testsupport {

struct Exit {
  int code = -1;   // exit status after a normal exit, else -1
  int signal = 0;  // the signal that ended the process, else 0

  bool exited(int c) const { return signal == 0 && code == c; }
  bool killed_by(int s) const { return signal == s; }
};
std::ostream& operator<<(std::ostream& os, const Exit& e);

// True when the modes that matter for a terminal (input, output, control and
// local flags, control characters and speeds) are the same.
bool same_modes(const termios& a, const termios& b);

// Runs `fn` in a forked child the way a shell runs a job: in a process group
// of its own, which gets the terminal; returns its exit status (128 + the
// signal when killed). For a Pty's child: a stop signal only stops a process
// whose group has a parent in the same session (POSIX discards it in an
// orphaned group), so the caller stays around as that parent.
int as_job(const std::function<int()>& fn);

class Pty {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts argv[0] (searched on PATH) in `cwd` (the current directory when
  // empty) with the pty as its controlling terminal, standard input, output
  // and error; its environment is this process's with TERM=xterm-256color,
  // COLORTERM=truecolor and no NO_COLOR (what the screen understands), then
  // `env` added. The screen is
  // `cols` x `rows`. With `separate_stderr`, standard error goes to a pipe
  // instead, read into errors().
  Pty(const std::vector<std::string>& argv, int cols, int rows,
      const std::filesystem::path& cwd = {}, const Env& env = {}, bool separate_stderr = false);
  // The same with a function run in a forked child instead of a program; its
  // return value is the exit status.
  Pty(const std::function<int()>& child, int cols, int rows);
  // A child still running is killed (SIGKILL, with its process group) and
  // reaped.
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }
  // False when the child could not be started.
  bool started() const { return pid_ > 0; }

  // Writes bytes to the program's input (keys) in one write, as a terminal
  // sends one key, or a paste.
  void send(std::string_view bytes);
  // Writes `text` one character at a time, `gap` apart, as a person types
  // (the program takes several characters with a line break that come at
  // once for a paste). For characters and control keys, not sequences.
  void type(std::string_view text, std::chrono::milliseconds gap = std::chrono::milliseconds{20});
  // Reads what the program wrote, waiting up to `timeout` for the first
  // bytes, into the screen and output() (and errors()). Returns true when it
  // read anything.
  bool pump(std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
  // The waits below give up after their time-out. Once one of them has given
  // up after a time-out longer than kAfterAMiss (a short one is a test making
  // sure that nothing happens), the program is stuck or wrong, and every
  // later wait gives up after kAfterAMiss at most, so a failing test ends in
  // seconds rather than running into every time-out in turn.
  static constexpr std::chrono::milliseconds kAfterAMiss{500};

  // Pumps until `done(screen())` holds; false when `timeout` passed first.
  bool wait_for(const std::function<bool(const VScreen&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Pumps until the screen contains `text` (on one row).
  bool wait_for_text(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Pumps until the raw output contains `bytes`.
  bool wait_for_output(std::string_view bytes,
                       std::chrono::milliseconds timeout = std::chrono::seconds{10});

  // Pumps until the program has written nothing for `quiet` (its git runs
  // in the background have ended and their results are drawn); false when
  // it still writes after `timeout`.
  bool settle(std::chrono::milliseconds quiet = std::chrono::milliseconds{300},
              std::chrono::milliseconds timeout = std::chrono::seconds{10});

  // Sets a new size; the kernel sends SIGWINCH to the program.
  void resize(int cols, int rows);
  void signal(int sig);
  // Sends `sig` to the terminal's foreground process group, as the line
  // discipline does for Ctrl+C or Ctrl+Z.
  void signal_foreground(int sig);
  // Waits for the program to end, pumping its output meanwhile (also what it
  // wrote last). Empty when `timeout` passed first.
  std::optional<Exit> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Waits until the program is stopped (SIGTSTP, SIGSTOP), pumping its
  // output; false when `timeout` passed first or it ended.
  bool wait_stopped(std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // The same for the leader of the terminal's foreground process group (a
  // job the program started), read from /proc.
  bool wait_foreground_stopped(std::chrono::milliseconds timeout = std::chrono::seconds{10});

  // The terminal's modes now (as the program left them, once it ended) and
  // as they were before it started.
  termios modes() const;
  const termios& initial_modes() const { return initial_; }

  VScreen& screen() { return screen_; }
  const VScreen& screen() const { return screen_; }
  // Every byte the program wrote so far (to the pty).
  const std::string& output() const { return output_; }
  // What it wrote to standard error, when that was separated.
  const std::string& errors() const { return errors_; }

 private:
  Pty(int cols, int rows);
  void spawn(const std::function<void()>& in_child);
  std::chrono::milliseconds budget(std::chrono::milliseconds timeout) const;
  // Records a wait that gave up after `timeout`; returns false.
  bool missed(std::chrono::milliseconds timeout);

  VScreen screen_;
  std::string output_;
  std::string errors_;
  int master_ = -1;
  int stderr_ = -1;  // read end of the standard error pipe, when separated
  int slave_ = -1;   // kept open so the modes can be read after the program ends
  pid_t pid_ = -1;
  std::optional<Exit> exit_;
  termios initial_{};
  bool missed_ = false;
};

}  // namespace testsupport
