#pragma once
// Hunks as plain text, shared by the sub-commands that print them: each
// header on its own line, then every line with its marker (" ", "+", "-" or
// a backslash) before the text.

#include <string>
#include <vector>

#include "seltra/diff.hpp"

namespace probe {

inline void append_hunks(std::string& out, const std::vector<seltra::Hunk>& hunks) {
  static constexpr char kMarkers[] = {' ', '+', '-', '\\'};
  for (const seltra::Hunk& hunk : hunks) {
    out += hunk.header;
    out += '\n';
    for (const seltra::Line& line : hunk.lines) {
      out += kMarkers[static_cast<int>(line.kind) & 3];
      out += line.text;
      out += '\n';
    }
  }
}

}  // namespace probe
