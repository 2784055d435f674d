#pragma once
// Running the git executable: directly (no shell), arguments one by one,
// "-C" and the work tree first.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/result.hpp"

namespace seltra::git {

// What a finished child left behind.
struct Exit {
  int code = -1;    // exit status, or -1 when it was killed by a signal
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  // errno of a failed write of the input (EPIPE: git exited before reading
  // it all); 0 when all of it was written.
  int write_error = 0;
};

// Runs `git -C dir args...` with `input` on its standard input (empty: it
// reads end-of-file at once) and waits for it. Fails only when the process
// can't be started, with the operating system's text.
Result<Exit> run_and_wait(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          std::string_view input = {});

// `git -C dir args...`: standard output decoded (lossily) on exit code 0;
// otherwise an error whose text is the trimmed, decoded standard error.
Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args);

}  // namespace seltra::git
