#pragma once
// Prints hunks as text: each header on its own line, then every line with
// its marker (" ", "+", "-" or a backslash) before the text.

#include <cstdio>
#include <string>
#include <vector>

#include "seltra/diff.hpp"

namespace probe {

inline void print_hunks(const std::vector<seltra::Hunk>& hunks, std::FILE* out = stdout) {
  for (const seltra::Hunk& hunk : hunks) {
    std::fwrite(hunk.header.data(), 1, hunk.header.size(), out);
    std::fputc('\n', out);
    for (const seltra::Line& line : hunk.lines) {
      static constexpr char kMarkers[] = {' ', '+', '-', '\\'};
      std::fputc(kMarkers[static_cast<int>(line.kind) & 3], out);
      std::fwrite(line.text.data(), 1, line.text.size(), out);
      std::fputc('\n', out);
    }
  }
}

}  // namespace probe
