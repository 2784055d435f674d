#pragma once
// The real terminal: raw mode, alternate screen, hidden cursor, events with a
// time-out, and frames written in one piece.
//
// Restoring is idempotent and happens on every way out: `restore()` or the
// destructor, a fatal signal or std::terminate (restored before the report is
// printed), and SIGTERM/SIGHUP/SIGINT sent from outside (restored, then the
// process ends as that signal would have ended it). SIGTSTP restores before
// the process stops; SIGCONT takes the screen back and reports a Resize event
// so the next frame is a full repaint.

#include <chrono>
#include <functional>
#include <optional>
#include <system_error>

#include "term/buffer.hpp"
#include "term/input.hpp"

namespace term {

class Terminal {
 public:
  // Works on the given descriptors (standard input and output in the
  // program); touches nothing until init().
  Terminal(int in_fd, int out_fd);
  ~Terminal();  // restore()s
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Installs the crash and signal hooks, turns raw mode on, switches to the
  // alternate screen and hides the cursor.
  std::error_code init();
  // Leaves the alternate screen, shows the cursor and puts the saved terminal
  // modes back. Safe to call more than once.
  std::error_code restore();

  // Paints a frame into a buffer the size of the screen and writes what
  // changed since the previous frame, in one write.
  std::error_code draw(const std::function<void(Buffer&)>& paint);

  // Waits up to `timeout` for an event. On success `event` holds the event,
  // or nothing when the time ran out.
  std::error_code wait(std::chrono::milliseconds timeout, std::optional<Event>& event);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace term
