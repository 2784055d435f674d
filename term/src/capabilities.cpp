#include "term/capabilities.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace term {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Terminals that draw 24-bit colour but do not all say so in COLORTERM.
constexpr std::string_view kTrueColour[] = {"alacritty", "foot",          "xterm-kitty",
                                            "wezterm",   "xterm-ghostty", "contour"};

// Terminals known to move the cursor with the ANSI sequences this program
// writes, by their exact names, so that they run where no terminfo database
// is installed. A name of such a family that is none of these
// ("xterm-nonexistent") needs a terminfo entry like any other.
constexpr std::string_view kKnown[] = {
    "xterm",         "screen",  "tmux",   "rxvt",        "rxvt-unicode", "linux",
    "vt100",         "vt102",   "vt220",  "vt320",       "vt420",        "vt520",
    "alacritty",     "foot",    "kitty",  "xterm-kitty", "wezterm",      "st",
    "konsole",       "gnome",   "putty",  "iterm",       "iterm2",       "ghostty",
    "xterm-ghostty", "contour", "mintty", "cygwin",      "vte",          "Eterm"};
// The colour variants their entries come in.
constexpr std::string_view kColourSuffixes[] = {"-256color", "-direct",  "-truecolor",
                                                "-88color",  "-16color", "-color"};

bool known_terminal(std::string_view name) {
  for (std::string_view suffix : kColourSuffixes) {
    if (ends_with(name, suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  for (std::string_view known : kKnown)
    if (name == known) return true;
  return false;
}

// The directories the terminfo library searches, in its order.
std::vector<std::string> terminfo_dirs() {
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO"); t && *t) dirs.emplace_back(t);
  if (const char* home = std::getenv("HOME"); home && *home)
    dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (colon != 0) dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/usr/lib/terminfo", "/usr/local/share/terminfo"})
    dirs.emplace_back(d);
  return dirs;
}

// The compiled terminfo entry of `name`, empty when there is none.
std::string read_entry(std::string_view name) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& dir : terminfo_dirs()) {
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      std::ifstream in(dir + "/" + sub + "/" + std::string(name), std::ios::binary);
      if (!in) continue;
      return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
  }
  return {};
}

unsigned short_at(std::string_view data, std::size_t pos) {
  const unsigned low = static_cast<unsigned char>(data[pos]);
  const unsigned high = static_cast<unsigned char>(data[pos + 1]);
  return low | (high << 8U);
}

// Whether a compiled entry (the legacy format, or the one with 32-bit
// numbers) has cursor addressing ("cup", the 11th string capability).
bool can_move_cursor(std::string_view data) {
  constexpr std::size_t kCup = 10;
  if (data.size() < 12) return false;
  const unsigned magic = short_at(data, 0);
  if (magic != 0432 && magic != 01036) return false;
  const std::size_t names = short_at(data, 2), bools = short_at(data, 4), nums = short_at(data, 6),
                    strings = short_at(data, 8);
  std::size_t pos = 12 + names + bools;
  pos += pos % 2;
  pos += nums * (magic == 01036 ? 4 : 2);
  if (strings <= kCup || pos + 2 * (kCup + 1) > data.size()) return false;
  const unsigned offset = short_at(data, pos + 2 * kCup);
  return offset != 0xFFFF && offset != 0xFFFE;
}

}  // namespace

ColorDepth color_depth(const TerminalEnv& env) {
  if (env.no_color != nullptr) return ColorDepth::None;
  const std::string_view colorterm = env.colorterm ? env.colorterm : "";
  const std::string_view name = env.term ? env.term : "";
  if (colorterm == "truecolor" || colorterm == "24bit" || ends_with(name, "-direct"))
    return ColorDepth::True;
  for (std::string_view t : kTrueColour)
    if (name == t) return ColorDepth::True;
  if (ends_with(name, "256color")) return ColorDepth::Palette256;
  return ColorDepth::Basic16;
}

std::string unsupported(const TerminalEnv& env) {
  const std::string_view name = env.term ? env.term : "";
  if (name.empty()) return "TERM is not set: seltra needs to know the terminal to draw on it";
  if (name == "dumb") return "this terminal (TERM=dumb) cannot move the cursor, which seltra needs";
  if (known_terminal(name)) return {};
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
    return "unknown terminal TERM=" + std::string(name);
  const std::string entry = read_entry(name);
  if (entry.empty()) return "unknown terminal TERM=" + std::string(name) + " (no terminfo entry)";
  if (!can_move_cursor(entry))
    return "this terminal (TERM=" + std::string(name) +
           ") cannot move the cursor, which seltra needs";
  return {};
}

}  // namespace term
