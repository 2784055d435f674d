#include "seltra/paths.hpp"

#include <optional>
#include <system_error>

#include "base/utf8.hpp"
#include "seltra/repo.hpp"
#include "seltra/text.hpp"

namespace seltra {
namespace fs = std::filesystem;
namespace {

// The part of `p` below `root`, compared component by component, with its
// components joined by "/"; nullopt when `p` isn't below `root`.
std::optional<std::string> below(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (i == p.end() || *i != *r) return std::nullopt;
  }
  std::string rel;
  for (; i != p.end(); ++i) {
    if (i->empty()) continue;  // a trailing separator
    if (!rel.empty()) rel.push_back('/');
    rel += i->native();
  }
  return rel;
}

// Where `arg` lies in the work tree whose canonical root is `root`: its
// canonical form when it exists, otherwise the root joined with the argument
// as given, so that a deleted file named relative to the root still counts.
std::optional<std::string> place(const fs::path& root, const fs::path& arg) {
  std::error_code ec;
  fs::path resolved = fs::canonical(arg, ec);
  // The joined path is taken as written, with "." and ".." resolved in it as
  // words (canonical form is out of reach for a path that doesn't exist).
  if (ec) resolved = (root / arg).lexically_normal();
  auto rel = below(root, resolved);
  if (!rel || rel->empty() || !base::utf8::is_valid(*rel)) return std::nullopt;
  return rel;
}

bool covers(std::string_view entry, std::string_view piece) {
  return piece.size() >= entry.size() && piece.substr(0, entry.size()) == entry &&
         (piece.size() == entry.size() || piece[entry.size()] == '/');
}

}  // namespace

Paths Paths::make(const Repository& repo, const std::vector<fs::path>& args) {
  Paths paths;
  const auto workdir = repo.workdir();
  if (!workdir) return paths;
  std::error_code ec;
  const fs::path root = fs::canonical(*workdir, ec);
  if (ec) return paths;
  for (const fs::path& arg : args) {
    if (auto rel = place(root, arg)) paths.list_.push_back(std::move(*rel));
  }
  return paths;
}

Paths Paths::of(std::vector<std::string> list) {
  Paths paths;
  paths.list_ = std::move(list);
  return paths;
}

bool Paths::matches(std::string_view path) const {
  if (list_.empty()) return true;
  for (const std::string& entry : list_)
    if (covers(entry, path)) return true;
  return false;
}

}  // namespace seltra
