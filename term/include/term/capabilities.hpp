#pragma once
// What the terminal can show, told from the environment: how many colours,
// and whether it can run a full-screen program at all.

#include <string>

#include "term/style.hpp"

namespace term {

// The environment variables that describe the terminal; null when unset.
struct TerminalEnv {
  const char* term = nullptr;       // TERM
  const char* colorterm = nullptr;  // COLORTERM
  const char* no_color = nullptr;   // NO_COLOR
};

// NO_COLOR set (to anything, also empty): None. COLORTERM "truecolor" or
// "24bit", or a TERM known for 24-bit colour ("*-direct", and a few
// emulators that set no COLORTERM): True. TERM ending in "256color":
// Palette256. Otherwise Basic16.
ColorDepth color_depth(const TerminalEnv& env);

// Why the program cannot run on this terminal, as one line for standard
// error; empty when it can. TERM unset, empty or "dumb" cannot; a known
// terminal (xterm, screen, tmux, rxvt, linux, the VT100 line, the common
// emulators, each by its exact name, maybe with a colour suffix such as
// "-256color") can; any other, "xterm-nonexistent" too, needs a terminfo
// entry (looked up where the terminfo library looks) that can move the
// cursor.
std::string unsupported(const TerminalEnv& env);

}  // namespace term
