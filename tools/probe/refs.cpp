// seltra-probe refs REPO: the references window's list, one line per
// reference in list order: "KIND<TAB>NAME<TAB>ID<TAB>UPSTREAM<TAB>SUMMARY",
// KIND local, remote or tag, "*" after local when checked out, ID the full
// id of the commit it ends at or "-", UPSTREAM "-" when none.

#include <chrono>
#include <cstdio>
#include <string>

#include "probe.hpp"
#include "seltra/branches.hpp"
#include "seltra/history.hpp"
#include "seltra/repo.hpp"

namespace probe {
namespace {

int refs(const std::vector<std::string>& args) {
  if (args.size() != 1) return fail("usage: refs REPO");
  auto repo = seltra::Repository::discover(args[0]);
  if (!repo) return fail(repo.error().text);
  auto t0 = std::chrono::steady_clock::now();
  (void)seltra::history::load(*repo, 32768, seltra::Paths{});
  auto t1 = std::chrono::steady_clock::now();
  auto listed = seltra::branches::list(*repo);
  auto t2 = std::chrono::steady_clock::now();
  std::fprintf(stderr, "load %lld ms list %lld ms\n",
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(),
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count());
  if (!listed) return fail(listed.error().text);
  std::string out;
  for (const auto& r : *listed) {
    using Kind = seltra::branches::Ref::Kind;
    out += r.kind == Kind::Local    ? (r.current ? "local*" : "local")
           : r.kind == Kind::Remote ? "remote"
                                    : "tag";
    out += "\t" + r.name + "\t" + (r.commit ? r.commit->hex() : "-") + "\t" +
           (r.upstream.empty() ? "-" : r.upstream) + "\t" + r.summary + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

const Subcommand registration("refs", "refs REPO", refs);

}  // namespace
}  // namespace probe
