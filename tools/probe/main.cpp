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

}  // namespace probe

int main(int argc, char** argv) {
  auto& commands = probe::registry();
  if (argc >= 2) {
    auto it = commands.find(argv[1]);
    if (it != commands.end()) {
      std::vector<std::string> args(argv + 2, argv + argc);
      int status = it->second.handler(args);
      if (std::fflush(stdout) != 0) return 1;
      return status;
    }
  }
  std::fprintf(stderr, "usage:\n");
  for (const auto& [name, entry] : commands) std::fprintf(stderr, "  seltra-probe %s\n", entry.usage);
  return 1;
}
