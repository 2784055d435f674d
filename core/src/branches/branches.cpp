#include "seltra/branches.hpp"

#include <algorithm>
#include <string_view>

#include "git/commands.hpp"
#include "git2/handles.hpp"
#include "git2/references.hpp"
#include "seltra/git.hpp"
#include "seltra/repo.hpp"
#include "seltra/text.hpp"

namespace seltra::branches {
namespace {

enum class Category { Local, Remote, Tag };

struct Classified {
  Category category;
  std::string_view short_name;
};

// The three categories listed here; notes, pseudo-references and everything
// else give nullopt.
std::optional<Classified> classify(std::string_view full) {
  static constexpr std::pair<std::string_view, Category> kPrefixes[] = {
      {"refs/heads/", Category::Local},
      {"refs/remotes/", Category::Remote},
      {"refs/tags/", Category::Tag},
  };
  for (const auto& [prefix, category] : kPrefixes) {
    if (full.size() > prefix.size() && full.starts_with(prefix))
      return Classified{category, full.substr(prefix.size())};
  }
  return std::nullopt;
}

// The full name of the reference HEAD points to; nullopt when detached.
Result<std::optional<std::string>> head_target(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") < 0) return git2::last_error("could not read HEAD");
  git2::Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::optional<std::string>();
  return std::optional<std::string>(git_reference_symbolic_target(head.get()));
}

}  // namespace

Result<Branches> load(const Repository& repository) {
  Branches out;
  auto head = head_target(repository.get());
  if (!head) return head.take_error();
  if (*head) {
    if (auto c = classify(**head)) out.current = text::decode_lossy(c->short_name);
  }

  auto refs = git2::reference_names(repository.get());
  if (!refs) return refs.take_error();
  for (const git2::References::Entry& e : refs->entries) {
    const auto c = classify(refs->name(e));
    if (!c) continue;
    std::vector<std::string>& list = c->category == Category::Local    ? out.local
                                     : c->category == Category::Remote ? out.remote
                                                                       : out.tags;
    list.push_back(text::decode_lossy(c->short_name));
  }
  for (auto* list : {&out.local, &out.remote, &out.tags})
    std::stable_sort(list->begin(), list->end());
  return out;
}

Status create(const git::Tree& dir, const std::string& name) {
  return git::run_status(dir, git::commands::create_branch(name));
}

Status switch_(const git::Tree& dir, const std::string& name) {
  return git::run_status(dir, git::commands::switch_to(name));
}

}  // namespace seltra::branches
