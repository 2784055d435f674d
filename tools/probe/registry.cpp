// The table of sub-commands. Compiled into the probe and into its repository
// module alike; each keeps its own table.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "probe.hpp"

namespace probe {
namespace {

struct Entry {
  const char* usage;
  Handler handler;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

Subcommand::Subcommand(const char* name, const char* usage, Handler handler) {
  registry()[name] = Entry{usage, handler};
}

int fail(const std::string& text) {
  std::fprintf(stderr, "seltra-probe: %s\n", text.c_str());
  return 1;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) return -1;
  auto it = registry().find(argv[1]);
  if (it == registry().end()) return -1;
  std::vector<std::string> args(argv + 2, argv + argc);
  int status = it->second.handler(args);
  if (std::fflush(stdout) != 0) return 1;
  return status;
}

void print_usage() {
  for (const auto& [name, entry] : registry())
    std::fprintf(stderr, "  seltra-probe %s\n", entry.usage);
}

}  // namespace probe
