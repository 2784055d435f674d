#pragma once
// The real terminal: raw mode, alternate screen, hidden cursor, bracketed
// paste, events with a time-out, and frames written in one piece.
//
// Restoring is idempotent and happens on every way out: `restore()` or the
// destructor, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or
// std::terminate (restored before the report is printed; the handler that was
// installed before, such as a sanitizer's, then runs as usual), and
// SIGTERM/SIGHUP/SIGINT/SIGQUIT sent from outside (restored, then the process
// ends as that signal would have ended it; one that was ignored before init
// stays ignored), and the other signals whose default action ends a process
// (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR)
// while that default is in place at init (a handler set up before stays). SIGTSTP restores before
// the process stops; SIGCONT takes the screen back and reports a Resize event so the next frame is
// a full repaint. The hooks are in place only between init() and restore(), and only one Terminal
// can be initialised at a time.

#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "term/buffer.hpp"
#include "term/input.hpp"

namespace term {

// The bytes that set the clipboard to `text`: OSC 52 for the clipboard
// ("c"), the text in base64, ended by ST. Only base64 digits come from the
// text, so no byte of it reaches the terminal as it is.
std::string clipboard_sequence(std::string_view text);

class Terminal {
 public:
  // Works on the given descriptors (standard input and output in the
  // program); touches nothing until init().
  Terminal(int in_fd, int out_fd);
  ~Terminal();  // restore()s
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // A function the signal hooks call once the terminal is restored, before
  // the process ends by the signal (any of those above but SIGTSTP): the
  // program's own last work, such as ending what it started. Only
  // async-signal-safe calls. Null (the default) for none.
  static void at_fatal_signal(void (*fn)());

  // Installs the crash and signal hooks, turns raw mode on, switches to the
  // alternate screen, hides the cursor and turns bracketed paste on. Fails (and changes nothing)
  // when `in_fd` is no terminal, or with device_or_resource_busy while another Terminal is
  // initialised. Calling it again once initialised does nothing. The first call saves the
  // terminal's modes; an init() after a restore() (a hand-over to another program) starts from
  // those saved modes again, never from what that program left.
  std::error_code init();
  // Leaves the alternate screen, shows the cursor, turns bracketed paste off
  // and puts the modes saved by the first init() back (as every other way out does). Safe to call
  // more than once.
  std::error_code restore();

  // For after a hand-over, between restore() and the next init(): puts the
  // saved modes back (whatever the program that had the terminal left),
  // shows `text` at the start of a fresh line of the main screen and waits
  // for one key, which goes nowhere else (Ctrl+C and Ctrl+Z included); then
  // removes the text. Keys typed before it was shown do not count. Does
  // nothing while initialised or before the first init().
  std::error_code pause(std::string_view text);

  // Stops the process's job exactly as SIGTSTP from the terminal does
  // (Ctrl+Z in cooked mode): the screen is restored, the job stops, and on
  // SIGCONT the screen is taken back and a Resize event repaints it. Does
  // nothing before init().
  void suspend();

  // Sets raw mode, the alternate screen, the hidden cursor and bracketed
  // paste again and makes the next frame repaint every cell: for after a
  // child that may have used the terminal itself (a hook, a passphrase
  // prompt). Does nothing before init().
  std::error_code reassert();

  // The colours frames are written with (24-bit until set); a change
  // repaints the next frame whole.
  void set_color_depth(ColorDepth depth);

  // Paints a frame into a blank buffer the size of the screen (asked of the
  // terminal on every frame; 80x24 when it does not say) and writes what
  // changed since the previous frame, in one write. The first frame, and the
  // first after a size change, a Resize event or a failed write, repaints
  // the whole screen.
  std::error_code draw(const std::function<void(Buffer&)>& paint);

  // Asks the terminal to put `text` on the system clipboard: the sequence of
  // clipboard_sequence(text), in one write. Terminals that do not know it
  // ignore it. Does nothing before init().
  std::error_code copy(std::string_view text);

  // Waits up to `timeout` for an event. On success `event` holds the event,
  // or nothing when the time ran out; a timeout of 0 still reads the input
  // that is waiting. A lone Esc is reported once no byte
  // followed within Decoder::kEscWait. Bytes that make no key (unknown
  // sequences) do not end the wait, nor do pastes (marked ones, and the
  // bursts BurstFilter drops); a read of several keys is held for up to
  // BurstFilter::kBurstGap. End of input (the terminal went away) is an
  // io_error.
  std::error_code wait(std::chrono::milliseconds timeout, std::optional<Event>& event);
  // The same wait in one poll with the caller's descriptors beside the
  // terminal's (a child's pipes): it also ends, with `event` empty, when one
  // of them is ready, and their `revents` say which. An event already
  // decoded is returned before anything is polled.
  std::error_code wait(std::chrono::milliseconds timeout, std::optional<Event>& event,
                       std::span<pollfd> extra);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace term
