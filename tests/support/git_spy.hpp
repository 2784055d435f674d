#pragma once
// A stand-in `git` put first on PATH for as long as the object lives: it
// records every argument vector it is run with, then runs the real git (or,
// with a script of its own, does what that says instead). For tests of which
// command lines a program runs, exactly.

#include <string>
#include <vector>

#include "fixture.hpp"

namespace testsupport {

// The first executable `name` on PATH; throws when there is none.
std::string find_on_path(const std::string& name);

// `s` in single quotes for the shell, as a spy's script names a path.
std::string shell_quoted(const std::string& s);

class GitSpy {
 public:
  // `script`: shell lines run instead of the real git; empty runs it.
  explicit GitSpy(const std::string& script = {});
  ~GitSpy();
  GitSpy(const GitSpy&) = delete;
  GitSpy& operator=(const GitSpy&) = delete;

  // Every run since the start or the last clear(), in order; each is the
  // arguments after the program name.
  std::vector<std::vector<std::string>> runs() const;
  void clear();

 private:
  TempDir dir_;
  std::string saved_path_;
};

}  // namespace testsupport
