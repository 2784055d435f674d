/*
 * Reads the repository's branches and tags through libgit2 and leaves changes to them to runs of
 * git. HEAD and the reference names go through one prefix test, which picks the category and cuts
 * the short name; names are decoded only when stored for display, while lookups and comparisons
 * use the raw full names. One reader gives plain name lists, the other full records with commit
 * and subject. Ahead/behind text comes separately: the command built here is run by the caller,
 * and its output is merged into records that must still be in the order the reader gave them.
 */
#include "seltra/branches.hpp"

#include <algorithm>
#include <string_view>

#include "commit_text/commit_text.hpp"
#include "git/commands.hpp"
#include "git2/handles.hpp"
#include "git2/references.hpp"
#include "history/source.hpp"
#include "seltra/git.hpp"
#include "seltra/repo.hpp"
#include "seltra/text.hpp"

namespace seltra::branches {
namespace {

enum class Category { Local, Remote, Tag };

// `short_name` is a view into the string given to classify, so it must not outlive that string.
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
    // The strict size test rejects a bare prefix, so a short name is never empty;
    // "refs/remotes/origin/main" gives Remote and "origin/main".
    if (full.size() > prefix.size() && full.starts_with(prefix))
      return Classified{category, full.substr(prefix.size())};
  }
  return std::nullopt;
}

// The full name of the reference HEAD points to; nullopt when detached.
Result<std::optional<std::string>> head_target(git_repository* repo) {
  git_reference* raw = nullptr;
  // The lookup doesn't resolve HEAD, so a branch without commits still gives its name.
  if (git_reference_lookup(&raw, repo, "HEAD") < 0) return git2::last_error("could not read HEAD");
  git2::Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::optional<std::string>();
  return std::optional<std::string>(git_reference_symbolic_target(head.get()));
}

// The short name of the remote-tracking branch a local branch's
// configuration names as its upstream (branch.NAME.remote and .merge);
// empty when it has none.
std::string upstream_of(git_repository* repo, const std::string& full) {
  git_buf buf{};
  // Any failure counts as having no upstream; the error is cleared so that it isn't left behind
  // for a later, unrelated call.
  if (git_branch_upstream_name(&buf, repo, full.c_str()) < 0) {
    git_error_clear();
    return {};
  }
  std::string name(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  const auto c = classify(name);
  // A name outside the three categories is kept whole.
  return c ? text::decode_lossy(c->short_name) : text::decode_lossy(name);
}

}  // namespace

Result<Branches> load(const Repository& repository) {
  Branches out;
  auto head = head_target(repository.get());
  if (!head) return head.take_error();
  if (*head) {
    // `current` stays unset when HEAD is detached or points outside the three categories.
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
  // Sorted after decoding, which can change the order: a raw byte FF sorts after a character
  // starting with F0, but its replacement U+FFFD starts with EF and sorts before it.
  for (auto* list : {&out.local, &out.remote, &out.tags})
    std::stable_sort(list->begin(), list->end());
  return out;
}

Result<std::vector<Ref>> list(const Repository& repository) {
  auto head = head_target(repository.get());
  if (!head) return head.take_error();
  auto refs = git2::list_references(repository.get());
  if (!refs) return refs.take_error();
  std::vector<Ref> out;
  for (const git2::References::Entry& e : refs->entries) {
    const std::string_view full = refs->name(e);
    const auto c = classify(full);
    if (!c) continue;
    Ref& r = out.emplace_back();
    r.kind = c->category == Category::Local    ? Ref::Kind::Local
             : c->category == Category::Remote ? Ref::Kind::Remote
                                               : Ref::Kind::Tag;
    r.name = text::decode_lossy(c->short_name);
    r.full = std::string(full);
    // Full names are compared, so a tag sharing the current branch's short name isn't marked.
    r.current = *head && **head == full;
    r.commit = e.has_peeled ? e.peeled : e.target;
    if (r.kind == Ref::Kind::Local) r.upstream = upstream_of(repository.get(), r.full);
  }
  // Sorted by kind, then by name: the listing is by full name, which sorts
  // refs/heads/ before refs/remotes/ before refs/tags/ already.
  std::stable_sort(out.begin(), out.end(),
                   [](const Ref& a, const Ref& b) { return a.kind < b.kind; });
  history::CommitSource source(repository.get(), repository.objects());
  // Without the object source the refs are still returned, only without summaries.
  if (!source.open()) return out;
  commit_text::Header header;
  for (Ref& r : out) {
    // Follows tags the packed-refs file did not peel, and reads the subject.
    for (int depth = 0; r.commit && depth <= history::CommitSource::kMaxTagDepth; ++depth) {
      // For a tag pointing straight at a commit, depth 0 reads the tag and depth 1 the commit.
      const auto object = source.fetch(*r.commit);
      if (!object) {
        (void)source.take_error();
        // An unreadable object costs the ref its commit, not its place in the list.
        r.commit.reset();
      } else if (object->type == GIT_OBJECT_TAG) {
        r.commit = history::CommitSource::tag_target(object->body);
        continue;
      } else if (object->type != GIT_OBJECT_COMMIT) {
        // A tag may name a tree or a blob, which has no commit to show.
        r.commit.reset();
      } else if (commit_text::parse(object->body, header)) {
        r.summary = commit_text::summary(header.message);
      }
      break;
    }
  }
  return out;
}

std::vector<std::string> tracking_command() {
  // NUL can't occur in a reference name, so it separates the three fields that take_tracking
  // splits.
  return {"for-each-ref", "--format=%(refname)%00%(upstream:short)%00%(upstream:track)",
          "refs/heads/"};
}

void take_tracking(std::vector<Ref>& refs, std::string_view output) {
  // End of the leading run of local branches, the only range the binary search below may cover.
  const auto locals = std::find_if(refs.begin(), refs.end(),
                                   [](const Ref& r) { return r.kind != Ref::Kind::Local; });
  while (!output.empty()) {
    const std::size_t eol = output.find('\n');
    const std::string_view line = output.substr(0, eol);
    output.remove_prefix(eol == std::string_view::npos ? output.size() : eol + 1);
    const std::size_t a = line.find('\0');
    const std::size_t b = a == std::string_view::npos ? a : line.find('\0', a + 1);
    // Skips a line with fewer than two NULs.
    if (b == std::string_view::npos) continue;
    // The local branches come first, sorted by full name.
    const std::string_view full = line.substr(0, a);
    const auto it = std::lower_bound(refs.begin(), locals, full,
                                     [](const Ref& r, std::string_view n) { return r.full < n; });
    // A branch git lists but `refs` lacks, such as one created since, is passed over.
    if (it == locals || it->full != full) continue;
    // In "refs/heads/main", NUL, "origin/main", NUL, "[ahead 1]", a is 15 and b is 27, so 11 bytes
    // from 16 are the upstream.
    it->upstream = text::decode_lossy(line.substr(a + 1, b - a - 1));
    it->track = text::decode_lossy(line.substr(b + 1));
  }
}

Status create(const git::Tree& dir, const std::string& name) {
  return git::run_status(dir, git::commands::create_branch(name));
}

// The underscore is there because `switch` is a keyword.
Status switch_(const git::Tree& dir, const std::string& name) {
  return git::run_status(dir, git::commands::switch_to(name));
}

}  // namespace seltra::branches
