#pragma once
// Running programs from tests: an argument vector (no shell), standard input
// from a string, standard output and error captured.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH) in `cwd` (the current directory when empty).
Outcome run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
            const std::string& input = {});

}  // namespace testsupport
