// seltra-probe branches REPO: "current<TAB>NAME" (or "current<TAB>-"), then
// one "local<TAB>NAME", "remote<TAB>NAME" or "tag<TAB>NAME" line per entry,
// in list order.

#include "seltra/branches.hpp"

#include <cstdio>
#include <string>

#include "probe.hpp"
#include "seltra/repo.hpp"

namespace probe {
namespace {

int branches(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("usage: branches REPO");
  auto repo = seltra::Repository::discover(args[0]);
  if (!repo) return fail(repo.error().text);
  auto b = seltra::branches::load(*repo);
  if (!b) return fail(b.error().text);
  std::string out = "current\t" + b->current.value_or("-") + "\n";
  for (const auto& [kind, list] :
       {std::pair{"local", &b->local}, std::pair{"remote", &b->remote}, std::pair{"tag", &b->tags}})
    for (const auto& name : *list) out += std::string(kind) + "\t" + name + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

const Subcommand registration("branches", "branches REPO", branches);

}  // namespace
}  // namespace probe
