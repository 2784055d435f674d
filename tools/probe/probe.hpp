#pragma once
// seltra-probe: prints the core library's results as plain text, so they can
// be compared with git and timed without a terminal. Each sub-command lives in
// its own file and registers itself with a static Subcommand object.

#include <string>
#include <vector>

namespace probe {

// Returns the process exit status. `args` are the arguments after the
// sub-command's name.
using Handler = int (*)(const std::vector<std::string>& args);

struct Subcommand {
  Subcommand(const char* name, const char* usage, Handler handler);
};

// Writes "seltra-probe: {text}\n" to standard error and returns 1.
int fail(const std::string& text);

// Runs the sub-command argv[1] with the rest of the arguments; -1 when this
// table has no such sub-command.
int dispatch(int argc, char** argv);
// One usage line per sub-command of this table, to standard error.
void print_usage();

}  // namespace probe
