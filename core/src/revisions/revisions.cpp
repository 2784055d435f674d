#include "seltra/revisions.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "git2/handles.hpp"

namespace seltra::revisions {
namespace fs = std::filesystem;
namespace {

using Starts = std::vector<history::StartPoint>;
using Revspec = git_revspec;

// The commit `object` ends at, tags followed; nullopt for a tree or a blob.
std::optional<Oid> commit_of(const git_object* object) {
  git_object* raw = nullptr;
  if (git_object_peel(&raw, object, GIT_OBJECT_COMMIT) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const git2::Object peeled(raw);
  return Oid::from(*git_object_id(peeled.get()));
}

// One revision, no range: its object, or nullptr.
git2::Object single(git_repository* repo, const std::string& word) {
  git_object* raw = nullptr;
  if (word.empty() || git_revparse_single(&raw, repo, word.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  return git2::Object(raw);
}

void add(Starts& out, const git_object* object, bool hidden) {
  if (const auto id = commit_of(object)) out.push_back({*id, hidden});
}

// The parents of the commit `word` names, in order; nullopt when it names
// no commit.
std::optional<std::vector<Oid>> parents_of(git_repository* repo, const std::string& word) {
  const git2::Object object = single(repo, word);
  if (!object) return std::nullopt;
  const auto id = commit_of(object.get());
  if (!id) return std::nullopt;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, id->raw()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const git2::Commit commit(raw);
  std::vector<Oid> out;
  for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i)
    out.push_back(Oid::from(*git_commit_parent_id(commit.get(), i)));
  return out;
}

// `rev^@`, `rev^!` and `rev^-N`, which libgit2 does not read.
std::optional<Starts> parent_shorthand(git_repository* repo, std::string_view word) {
  const auto caret = word.rfind('^');
  if (caret == std::string_view::npos || caret == 0) return std::nullopt;
  const std::string base(word.substr(0, caret));
  const std::string_view rest = word.substr(caret + 1);
  Starts out;
  if (rest == "@" || rest == "!") {
    const auto parents = parents_of(repo, base);
    if (!parents) return std::nullopt;
    // git adds the parents first, then the commit.
    for (const Oid& p : *parents) out.push_back({p, rest == "!"});
    if (rest == "!") {
      const git2::Object object = single(repo, base);
      add(out, object.get(), false);
    }
    return out;
  }
  if (rest.empty() || rest[0] != '-') return std::nullopt;
  std::size_t n = 1;
  if (rest.size() > 1) {
    const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), n);
    if (ec != std::errc() || end != rest.data() + rest.size() || n == 0) return std::nullopt;
  }
  const auto parents = parents_of(repo, base);
  if (!parents || parents->size() < n) return std::nullopt;
  out.push_back({(*parents)[n - 1], true});
  const git2::Object object = single(repo, base);
  add(out, object.get(), false);
  return out;
}

// The merge bases of two commits, all of them.
std::vector<Oid> merge_bases(git_repository* repo, const Oid& a, const Oid& b) {
  git_oidarray bases{};
  if (git_merge_bases(&bases, repo, a.raw(), b.raw()) < 0) {
    git_error_clear();
    return {};
  }
  std::vector<Oid> out;
  for (std::size_t i = 0; i < bases.count; ++i) out.push_back(Oid::from(bases.ids[i]));
  git_oidarray_dispose(&bases);
  return out;
}

// The nearest existing folder at or above `p`: where discovery starts for
// a path that may name a deleted file or folders that are gone.
fs::path nearest_folder(fs::path p) {
  std::error_code ec;
  while (!fs::is_directory(p, ec)) {
    fs::path parent = p.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == p) break;
    p = std::move(parent);
  }
  return p;
}

bool exists(const std::string& word) {
  std::error_code ec;
  const auto status = fs::symlink_status(word, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

Error bad_revision(const std::string& word) {
  return Error{"bad revision '" + word + "'"};
}

}  // namespace

std::optional<Starts> resolve(const Repository& repository, std::string_view word) {
  git_repository* repo = repository.get();
  if (word.empty()) return std::nullopt;
  if (word[0] == '^') {
    if (word.size() > 1 && (word[1] == '!' || word[1] == '@')) return std::nullopt;
    const git2::Object object = single(repo, std::string(word.substr(1)));
    if (!object) return std::nullopt;
    Starts out;
    add(out, object.get(), true);
    return out;
  }
  if (auto shorthand = parent_shorthand(repo, word)) return shorthand;
  const std::string text(word);
  git_revspec spec{};
  const int parsed = git_revparse(&spec, repo, text.c_str());
  // libgit2 1.5 keeps the left side of a range whose right side fails
  // ("main..nosuch"): owned before the failure is looked at.
  const git2::Object from(spec.from), to(spec.to);
  if (parsed < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Starts out;
  if (spec.flags & GIT_REVSPEC_SINGLE) {
    add(out, from.get(), false);
    return out;
  }
  // A range: libgit2 leaves an empty side out; git takes HEAD for it.
  const git2::Object head = (!from || !to) ? single(repo, "HEAD") : nullptr;
  const git_object* left = from ? from.get() : head.get();
  const git_object* right = to ? to.get() : head.get();
  if (!left || !right) return std::nullopt;
  if (spec.flags & GIT_REVSPEC_MERGE_BASE) {
    const auto a = commit_of(left), b = commit_of(right);
    if (!a || !b) return std::nullopt;
    for (const Oid& base : merge_bases(repo, *a, *b)) out.push_back({base, true});
    out.push_back({*a, false});
    out.push_back({*b, false});
    return out;
  }
  add(out, left, true);
  add(out, right, false);
  return out;
}

Result<Starts> resolve_all(const Repository& repo, const std::vector<std::string>& words) {
  Starts out;
  for (const std::string& word : words) {
    auto starts = resolve(repo, word);
    if (!starts) return bad_revision(word);
    out.insert(out.end(), starts->begin(), starts->end());
  }
  return out;
}

Result<CommandLine> read_command_line(const std::vector<std::string>& words) {
  // Each word's kind, in order: 0 path, 1 revision, 2 either.
  std::vector<std::pair<std::string, int>> kinds;
  bool dashdash = false;
  for (const std::string& word : words) {
    if (word == "--" && !dashdash) {
      dashdash = true;
      for (auto& [w, kind] : kinds) kind = 1;
      continue;
    }
    kinds.emplace_back(word, dashdash ? 0 : exists(word) ? 0 : 2);
  }
  const auto first_path =
      std::find_if(kinds.begin(), kinds.end(), [](const auto& k) { return k.second == 0; });
  auto repo = Repository::discover(first_path != kinds.end() ? nearest_folder(first_path->first)
                                                             : fs::path("."));
  // A word may name a deleted file of a repository elsewhere.
  for (auto k = kinds.begin(); !repo && first_path == kinds.end() && k != kinds.end(); ++k) {
    if (k->second != 2) continue;
    if (auto there = Repository::discover(nearest_folder(k->first))) repo = std::move(there);
  }
  if (!repo) return repo.take_error();
  CommandLine line{std::move(*repo), {}, {}};
  for (const auto& [word, kind] : kinds) {
    if (kind == 0) {
      line.paths.emplace_back(word);
    } else if (resolve(line.repo, word)) {
      line.revisions.push_back(word);
    } else if (kind == 1 || word.starts_with('^')) {
      return bad_revision(word);
    } else {
      line.paths.emplace_back(word);
    }
  }
  return line;
}

}  // namespace seltra::revisions
