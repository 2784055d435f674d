#pragma once
// A window over the panes: a bordered, titled list of lines, centred on the
// screen. When its lines do not fit they scroll, and the bottom border says
// which are shown ("1–10 of 34"). A text window (help, git's words) scrolls
// its lines; a list window (references, stashes) has a selected line drawn
// reversed, which the keys move, Enter chooses, and a filter prompt ("/")
// that narrows the lines to those holding the typed text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/input.hpp"
#include "term/widgets.hpp"

namespace tui {

// Which window is open: what the Tui does with the keys the window leaves
// to it, and with its choice.
enum class WindowId : std::uint8_t { Help, Words, Refs, Stashes };

class Window {
 public:
  enum class Kind : std::uint8_t { Text, List };

  // `texts` are the lines as plain text: what a list's filter matches, and
  // what is drawn unless `style` is set.
  Window(WindowId id, Kind kind, std::string title, std::vector<std::string> texts);

  // Draws line i (an index into the texts); only called for the lines
  // shown, so a window of 50 000 lines costs what it shows. Unset: the
  // text in the default style.
  std::function<term::Line(std::size_t)> style;
  // The widest the window gets, in columns (borders included).
  std::uint16_t max_width = 72;

  // What a key did.
  enum class Outcome : std::uint8_t {
    Taken,    // moved, scrolled, or edited the filter
    Closed,   // Esc or q: the owner drops the window
    Chosen,   // Enter on a list's selected line (chosen())
    Ignored,  // a key the window has no use for: the owner's to act on
  };
  // Up/k, Down/j, Page Up/Down, Home/g and End/G move (a text window
  // scrolls, a list moves its selection); Esc and q close. In a list, / opens
  // the filter prompt, which takes the typed characters until Enter keeps
  // the filter or Esc drops it; the arrows and Page keys still move.
  Outcome key(const term::Key& key);
  // Centred on the frame, or on `screen`, a part of it.
  void draw(term::Buffer& frame) { draw(frame, frame.area()); }
  void draw(term::Buffer& frame, term::Rect screen);
  // The lines replaced by `texts` (the same kind of lines, read again): the
  // filter stays, and the selection goes to line `select` when it is listed,
  // else to the listed line nearest to where it was.
  void replace(std::vector<std::string> texts, std::optional<std::size_t> select);

  WindowId id() const { return id_; }
  // The selected line, as an index into the texts; none in a text window or
  // an empty (or filtered empty) list.
  std::optional<std::size_t> chosen() const;
  // The first line shown, counted in the lines listed (after the filter).
  std::size_t top() const { return list_.offset; }
  // How many lines are listed: all, or those the filter keeps.
  std::size_t listed() const { return shown_.size(); }
  // The filter typed so far, and whether its prompt is open.
  const std::string& filter() const { return filter_; }
  bool filtering() const { return filtering_; }

 private:
  // Keeps the lines that hold the filter (smart case, as the search).
  void refilter(bool narrower);
  // Moves by `rows` (negative: up) and keeps the selection, or the top
  // line, within bounds.
  void scroll_by(std::ptrdiff_t rows);
  // The rows inside the borders last drawn (at least 1), less the filter's.
  std::size_t page() const;

  WindowId id_;
  Kind kind_;
  std::string title_;
  std::vector<std::string> texts_;
  // texts_ with A to Z as a to z, made at the first filter that ignores
  // case, so that no key folds them again.
  std::vector<std::string> folded_;
  std::vector<std::size_t> shown_;  // indices into texts_, in order
  term::ListState list_;            // selected (List only) and top, into shown_
  std::string filter_;
  bool filtering_ = false;
  std::uint16_t rows_ = 1;  // list rows last drawn
};

// The list of keys (help.cpp): the key map's lines, then the prompts' and
// the windows'.
Window help_window();
// What git said (words.cpp): `text` line by line, each as a terminal shows
// it (what a carriage return starts over), as wide as the screen allows.
Window words_window(const std::string& text);

}  // namespace tui
