// seltra-probe status DIR [PATH...]: the parsed status of the work tree at
// DIR limited by the paths, one line per entry, the staged list first:
// SIDE<TAB>KIND<TAB>LABEL<TAB>PATH.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "probe.hpp"
#include "seltra/worktree.hpp"
#include "worktree_names.hpp"

namespace probe {
namespace {

int status(const std::vector<std::string>& args) {
  if (args.empty()) return fail("usage: status DIR [PATH...]");
  auto text = seltra::worktree::raw_status(std::filesystem::path(args[0]),
                                           seltra::Paths::of({args.begin() + 1, args.end()}));
  if (!text) return fail(text.error().text);
  const auto changes = seltra::worktree::parse(*text);
  std::string out;
  for (auto side : {seltra::worktree::Side::Staged, seltra::worktree::Side::Unstaged}) {
    for (const auto& e : changes.of(side))
      out += std::string(side_name(side)) + "\t" + kind_name(e.kind) + "\t" + e.label + "\t" +
             e.path + "\n";
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
    return fail(std::string("writing standard output: ") + std::strerror(errno));
  return 0;
}

const Subcommand registration("status", "status DIR [PATH...]", status);

}  // namespace
}  // namespace probe
