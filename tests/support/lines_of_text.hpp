#pragma once
// Texts of numbered lines, for the fixtures of the tests that stage, unstage
// and discard parts of a file.

#include <string>

namespace testsupport {

// "line FROM\n" to "line TO\n".
inline std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// `text` with its line `n` (counting from 1) replaced by `line`.
inline std::string with_line(std::string text, int n, const std::string& line) {
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
  return text.replace(at, text.find('\n', at) - at, line);
}

}  // namespace testsupport
