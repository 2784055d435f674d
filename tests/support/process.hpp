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

// The processes of process group `group` that still run (zombies, which
// nobody may reap where the first process of the system does not, left
// out).
std::vector<int> running_in_group(int group);

}  // namespace testsupport
