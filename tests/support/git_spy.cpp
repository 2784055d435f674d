/*
 * Writes a shell script named git into a temporary directory and puts that directory first on
 * PATH. The script appends its arguments to a log there, which runs() parses back into one vector
 * a run. PATH belongs to the whole process, so spies that overlap must be destroyed in reverse
 * order of creation.
 */
#include "git_spy.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {
// The paths are ours, but may hold anything.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string find_on_path(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    // An empty entry, as in "/a::/b", stands for the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " not found on PATH");
}

GitSpy::GitSpy(const std::string& script) {
  // Looked up before PATH changes; afterwards the wrapper would find and run itself.
  const std::string real = find_on_path("git");
  const std::string log = (dir_.path() / "argv").string();
  // Each run: the argument count, then the arguments, each ended by a NUL.
  std::string text = "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> " + shell_quoted(log) + "\n";
  text += script.empty() ? "exec " + shell_quoted(real) + " \"$@\"\n" : script + "\n";
  const std::string wrapper = (dir_.path() / "git").string();
  {
    // The inner scope closes the file, so the script is complete before it can be run.
    std::ofstream f(wrapper, std::ios::binary);
    f << text;
  }
  ::chmod(wrapper.c_str(), 0755);
  const char* path = ::getenv("PATH");
  saved_path_ = path ? path : "";
  ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
}

GitSpy::~GitSpy() {
  ::setenv("PATH", saved_path_.c_str(), 1);
}

std::vector<std::vector<std::string>> GitSpy::runs() const {
  std::ifstream f(dir_.path() / "argv", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = data.find('\0', start);
    // A last field without its NUL is dropped.
    if (end == std::string::npos) break;
    fields.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < fields.size();) {
    // The count tells where a run ends: "2", "-C", "x" is one run of two arguments. Empty
    // arguments and line feeds survive too.
    const std::size_t n = std::stoul(fields[i++]);
    out.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i),
                     fields.begin() + static_cast<std::ptrdiff_t>(std::min(i + n, fields.size())));
    i += n;
  }
  return out;
}

void GitSpy::clear() {
  std::ofstream f(dir_.path() / "argv", std::ios::binary | std::ios::trunc);
}

}  // namespace testsupport
