// diff::changes, diff::describe and diff::patch: the changed files of a commit
// and the hunks of one of them.
//
// libgit2's tree-to-tree diff opens every subtree on both sides, even those
// whose ids are equal, which costs about a millisecond per commit on a large
// tree. `changes` therefore compares the two trees itself, descending only
// into subtrees whose ids differ. Files that moved unchanged, each content
// unique among the candidates, are paired right there. Only when what is
// left still holds both a possible source and a possible target does
// libgit2 diff again, limited to those paths, and its rename detection
// (which reads diff.renames and diff.renameLimit) decides the pairs.
//
// The exact pass matters for large moves: libgit2 compares each added file
// with at most diff.renameLimit + 1 sources, in path order, so a directory
// of more than 1000 files moved unchanged would come out mostly as
// deletions and additions, after a second or more of similarity scoring.

#include "diff/changes.hpp"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "commit_text/commit_text.hpp"
#include "objects/objects.hpp"
#include "seltra/diff.hpp"
#include "seltra/text.hpp"

namespace seltra::diff {
namespace {

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTreeType = 0040000;
constexpr std::uint32_t kFileType = 0100000;

bool is_tree(std::uint32_t mode) {
  return (mode & kTypeMask) == kTreeType;
}
bool is_file(std::uint32_t mode) {
  return (mode & kTypeMask) == kFileType;
}

// git's order of the entries of one tree: by name bytes, a tree's name
// compared as if it ended in '/'. A file "a" and a tree "a" are therefore two
// different entries, as they are to git (a deletion and an addition).
int compare_entries(const objects::TreeEntry& a, const objects::TreeEntry& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  const int c = std::memcmp(a.name.data(), b.name.data(), common);
  if (c != 0) return c;
  const auto tail = [&](const objects::TreeEntry& e) {
    if (common < e.name.size()) return static_cast<unsigned char>(e.name[common]);
    return static_cast<unsigned char>(is_tree(e.mode) ? '/' : '\0');
  };
  return int{tail(a)} - int{tail(b)};
}

Oid entry_id(const objects::TreeEntry& e) {
  Oid id;
  std::memcpy(id.bytes.data(), e.id, id.bytes.size());
  return id;
}

// The comparison of two trees, depth first, each tree's entries in their
// stored order, descending only into subtrees whose ids differ; a bounded
// number of entries at a time, so that a commit of many files is read
// between the keys.
class Walk {
 public:
  // `old_tree` absent: the empty tree.
  Walk(const Repository& repo, std::optional<objects::Tree> old_tree, objects::Tree new_tree)
      : repo_(repo) {
    stack_.push_back({std::move(old_tree), std::move(new_tree), 0, 0, 0});
  }

  // Compares up to `budget` more entries, taking what it used from it.
  // Ok(true) once every entry is compared; fails only when a subtree can't
  // be read.
  Result<bool> step(std::size_t& budget) {
    static const std::vector<objects::TreeEntry> none;
    for (; budget > 0 && !stack_.empty(); --budget) {
      Frame& f = stack_.back();
      const auto& olds = f.old_tree ? f.old_tree->entries : none;
      const auto& news = f.new_tree ? f.new_tree->entries : none;
      if (f.i == olds.size() && f.j == news.size()) {
        stack_.pop_back();
        continue;
      }
      prefix_.resize(f.base);
      const int order = f.i == olds.size()   ? 1
                        : f.j == news.size() ? -1
                                             : compare_entries(olds[f.i], news[f.j]);
      // Copied before a subtree's frame is pushed, which may move `f`.
      const objects::TreeEntry a = order <= 0 ? olds[f.i] : objects::TreeEntry{};
      const objects::TreeEntry b = order >= 0 ? news[f.j] : objects::TreeEntry{};
      if (order <= 0) ++f.i;
      if (order >= 0) ++f.j;
      const Status done = order < 0   ? one_side(a, Delta::Deleted)
                          : order > 0 ? one_side(b, Delta::Added)
                                      : both(a, b);
      if (!done) return done.error();
    }
    return stack_.empty();
  }

  std::vector<Change> changes;

 private:
  // The trees being compared below a folder, how far, and the length of
  // the folder's path (with its '/') in prefix_.
  struct Frame {
    std::optional<objects::Tree> old_tree, new_tree;
    std::size_t i = 0, j = 0, base = 0;
  };

  Result<objects::Tree> subtree(const objects::TreeEntry& e) {
    return repo_.objects().tree(entry_id(e));
  }

  // An entry present on one side only; a tree stands for all of its files.
  Status one_side(const objects::TreeEntry& e, Delta status) {
    prefix_ += e.name;
    const bool added = status == Delta::Added;
    if (is_tree(e.mode)) {
      auto tree = subtree(e);
      if (!tree) return tree.take_error();
      prefix_ += '/';
      std::optional<objects::Tree> one(std::move(tree).value());
      stack_.push_back(
          {added ? std::nullopt : one, added ? one : std::nullopt, 0, 0, prefix_.size()});
      return Ok{};
    }
    Change c;
    c.status = status;
    c.path = prefix_;
    (added ? c.new_mode : c.old_mode) = e.mode;
    (added ? c.new_id : c.old_id) = entry_id(e);
    changes.push_back(std::move(c));
    return Ok{};
  }

  // Two entries of the same name and the same kind (both trees or neither).
  Status both(const objects::TreeEntry& a, const objects::TreeEntry& b) {
    const bool same_id = std::memcmp(a.id, b.id, 20) == 0;
    if (same_id && a.mode == b.mode) return Ok{};
    prefix_ += a.name;
    if (is_tree(a.mode)) {
      auto old_tree = subtree(a);
      if (!old_tree) return old_tree.take_error();
      auto new_tree = subtree(b);
      if (!new_tree) return new_tree.take_error();
      prefix_ += '/';
      stack_.push_back(
          {std::move(old_tree).value(), std::move(new_tree).value(), 0, 0, prefix_.size()});
      return Ok{};
    }
    Change c;
    c.status = (a.mode & kTypeMask) != (b.mode & kTypeMask) ? Delta::TypeChange : Delta::Modified;
    c.path = prefix_;
    c.old_mode = a.mode;
    c.new_mode = b.mode;
    c.old_id = entry_id(a);
    c.new_id = entry_id(b);
    changes.push_back(std::move(c));
    return Ok{};
  }

  const Repository& repo_;
  std::vector<Frame> stack_;
  std::string prefix_;
};

// True when libgit2's rename detection could pair something: a file that
// left a path (deleted, turned into another type, or, for copy tracking,
// modified) and a file that arrived at one (added or turned from another
// type). Most commits only modify files and skip the second diff.
bool may_pair(const std::vector<Change>& changes) {
  bool source = false, target = false;
  for (const Change& c : changes) {
    if (c.status == Delta::Renamed) continue;
    if (c.status != Delta::Added && is_file(c.old_mode)) source = true;
    if (c.status != Delta::Deleted && c.status != Delta::Modified && is_file(c.new_mode))
      target = true;
  }
  return source && target;
}

// Rename tracking as libgit2 reads the repository's configuration when it is
// given no options: diff.renames unset or true tracks renames, "copies" or
// "copy" (any case) also copies, a false value nothing.
struct RenameRules {
  bool renames = true;
  bool copies = false;
};

RenameRules rename_rules(git_repository* repo) {
  RenameRules rules;
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) < 0) {
    git_error_clear();
    return rules;
  }
  git2::Config config(raw);
  git_buf value = GIT_BUF_INIT;
  if (git_config_get_string_buf(&value, config.get(), "diff.renames") == 0) {
    int on = 1;
    if (git_config_parse_bool(&on, value.ptr) == 0 && !on) {
      rules.renames = false;
    } else if (strcasecmp(value.ptr, "copies") == 0 || strcasecmp(value.ptr, "copy") == 0) {
      rules.copies = true;
    }
  } else {
    git_error_clear();
  }
  git_buf_dispose(&value);
  return rules;
}

bool is_source(const Change& c, bool copies) {
  return is_file(c.old_mode) && (c.status == Delta::Deleted || c.status == Delta::TypeChange ||
                                 (copies && c.status == Delta::Modified));
}
bool is_target(const Change& c) {
  return is_file(c.new_mode) && (c.status == Delta::Added || c.status == Delta::TypeChange);
}

// Pairs each deleted file with the added file of the same blob when that
// blob is the old side of no other candidate source and the new side of no
// other candidate target: libgit2 would pair exactly these (their similarity
// is 100 and nothing else can claim either side), had its limit let it
// reach them. The pairs replace their two records in `changes`.
void pair_exact_renames(std::vector<Change>& changes, bool copies) {
  struct Count {
    int sources = 0, targets = 0;
    std::size_t source = 0, target = 0;
  };
  std::unordered_map<Oid, Count> by_blob;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (is_source(c, copies)) {
      Count& n = by_blob[c.old_id];
      ++n.sources;
      n.source = i;
    }
    if (is_target(c)) {
      Count& n = by_blob[c.new_id];
      ++n.targets;
      n.target = i;
    }
  }
  std::vector<bool> gone(changes.size(), false);
  std::vector<Change> pairs;
  for (const auto& [blob, n] : by_blob) {
    if (n.sources != 1 || n.targets != 1) continue;
    const Change& from = changes[n.source];
    const Change& to = changes[n.target];
    if (from.status != Delta::Deleted || to.status != Delta::Added) continue;
    Change pair = to;
    pair.status = Delta::Renamed;
    pair.old_path = from.path;
    pair.old_mode = from.old_mode;
    pair.old_id = from.old_id;
    pairs.push_back(std::move(pair));
    gone[n.source] = gone[n.target] = true;
  }
  if (pairs.empty()) return;
  std::vector<Change> kept;
  kept.reserve(changes.size() - pairs.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!gone[i]) kept.push_back(std::move(changes[i]));
  for (Change& p : pairs) kept.push_back(std::move(p));
  changes = std::move(kept);
}

// libgit2 takes each limiting path also as a directory: a path "a" left for
// it would bring back a paired "a/x" (possible when a file replaced a
// directory of that name). Such commits skip the exact pass.
bool shadows_a_pair(const std::vector<Change>& changes) {
  std::vector<std::string_view> paired, rest;
  for (const Change& c : changes) {
    if (c.status == Delta::Renamed) {
      paired.push_back(c.old_path);
      paired.push_back(c.path);
    } else {
      rest.push_back(c.path);
    }
  }
  if (paired.empty()) return false;
  std::sort(paired.begin(), paired.end());
  for (std::string_view r : rest) {
    const std::string dir = std::string(r) + '/';
    auto at = std::lower_bound(paired.begin(), paired.end(), std::string_view(dir));
    if (at != paired.end() && at->substr(0, dir.size()) == dir) return true;
  }
  return false;
}

// The two trees through libgit2, read through the objects reader's
// repository when it has one: the trees and the blobs compared for
// similarity then come from the packs, with its cache.
Result<git2::Diff> diff_of_paths(const Repository& repo, const std::optional<Oid>& old_id,
                                 const Oid& new_id, const std::vector<Change>& changes) {
  git_repository* library = repo.objects().library_repository();
  if (!library) library = repo.get();
  git_tree* raw_tree = nullptr;
  if (old_id && git_tree_lookup(&raw_tree, library, old_id->raw()) < 0) return git2::last_error();
  git2::Tree old_tree(raw_tree);
  if (git_tree_lookup(&raw_tree, library, new_id.raw()) < 0) return git2::last_error();
  git2::Tree new_tree(raw_tree);
  // With GIT_DIFF_DISABLE_PATHSPEC_MATCH the paths are taken literally (no
  // wildcards), and libgit2's iterators skip subtrees that lead to none of
  // them.
  std::vector<char*> paths;
  paths.reserve(changes.size());
  for (const Change& c : changes)
    if (c.status != Delta::Renamed) paths.push_back(const_cast<char*>(c.path.c_str()));
  // The function rather than GIT_DIFF_OPTIONS_INIT, which leaves fields out
  // and so trips clang's missing-initializer warning.
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  opts.pathspec.strings = paths.data();
  opts.pathspec.count = paths.size();
  git_diff* raw = nullptr;
  if (git_diff_tree_to_tree(&raw, library, old_tree.get(), new_tree.get(), &opts) < 0)
    return git2::last_error();
  return git2::Diff(raw);
}

// The records of a diff after rename detection, directory records left out.
std::vector<Change> records(git_diff* diff) {
  const std::size_t n = git_diff_num_deltas(diff);
  std::vector<Change> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Change c = from_delta(*git_diff_get_delta(diff, i));
    const std::uint32_t mode = c.status == Delta::Deleted ? c.old_mode : c.new_mode;
    if (!is_tree(mode)) out.push_back(std::move(c));
  }
  return out;
}

// libgit2's rename detection over the changed paths only; the pairs the
// exact pass made stay as they are. Replaces `changes`.
Status find_renames(const Repository& repo, const std::optional<Oid>& old_id, const Oid& new_id,
                    std::vector<Change>& changes) {
  auto diff = diff_of_paths(repo, old_id, new_id, changes);
  if (!diff) return diff.take_error();
  // No options: diff.renames and diff.renameLimit apply (unset: renames at
  // 50 % similarity, at most 1000 candidates). libgit2 fails here when a
  // candidate's blob is missing from the repository; the files are then
  // listed as the walk found them, without inexact pairs.
  if (git_diff_find_similar(diff->get(), nullptr) < 0) {
    git_error_clear();
    return Ok{};
  }
  std::vector<Change> found = records(diff->get());
  for (Change& c : changes)
    if (c.status == Delta::Renamed) found.push_back(std::move(c));
  changes = std::move(found);
  return Ok{};
}

// What a diff needs of a commit: its root tree and its first parent.
struct CommitIds {
  Oid tree;
  std::optional<Oid> parent;
};

// The commit's ids, from its bytes; libgit2 decides about an object that
// isn't a commit or that we can't parse. An object that can't be read has
// its error already (libgit2's, or the reader's for one it refuses to read).
Result<CommitIds> commit_ids(const Repository& repo, const Oid& id) {
  // The header is all it takes, whatever the message's length.
  auto start = repo.objects().read_commit_start(id, 0);
  if (!start) return start.take_error();
  if (const objects::Object& object = start->object; object.type == GIT_OBJECT_COMMIT) {
    commit_text::Header header;
    if (commit_text::parse(object.bytes, header)) {
      CommitIds ids{header.tree, std::nullopt};
      if (!header.parents.empty()) ids.parent = header.parents.front();
      return ids;
    }
  }
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo.get(), id.raw()) < 0) return git2::last_error();
  git2::Commit commit(raw);
  CommitIds ids{Oid::from(*git_commit_tree_id(commit.get())), std::nullopt};
  if (git_commit_parentcount(commit.get()) > 0)
    ids.parent = Oid::from(*git_commit_parent_id(commit.get(), 0));
  return ids;
}

// The tree of the commit's first parent; nullopt (the empty tree) when there
// is no parent or it can't be read, as in a shallow clone.
std::optional<objects::Tree> first_parent_tree(const Repository& repo, const CommitIds& commit,
                                               std::optional<Oid>& tree_id) {
  tree_id.reset();
  if (!commit.parent) return std::nullopt;
  auto parent = commit_ids(repo, *commit.parent);
  if (!parent) {
    git_error_clear();
    return std::nullopt;
  }
  auto tree = repo.objects().tree(parent->tree);
  if (!tree) {
    git_error_clear();
    return std::nullopt;
  }
  tree_id = parent->tree;
  return std::move(tree).value();
}

std::optional<Oid> file_id(std::uint32_t mode, const Oid& id) {
  if (!is_file(mode)) return std::nullopt;
  return id;
}

// The bytes of a blob; empty when it is absent, missing or not a blob. An
// error only for one the objects reader refuses to read (its deltas loop):
// that is damage to show, not a file to show as empty.
Result<objects::Object> read_blob(const Repository& repo, const std::optional<Oid>& id) {
  if (!id) return objects::Object{};
  auto object = repo.objects().read(*id);
  if (!object && repo.objects().refused(*id)) return object.take_error();
  if (!object || object->type != GIT_OBJECT_BLOB) {
    git_error_clear();
    return objects::Object{};
  }
  return std::move(object).value();
}

}  // namespace

Change from_delta(const git_diff_delta& d) {
  Change c;
  switch (d.status) {
    case GIT_DELTA_ADDED:
      c.status = Delta::Added;
      break;
    case GIT_DELTA_DELETED:
      c.status = Delta::Deleted;
      break;
    case GIT_DELTA_RENAMED:
      c.status = Delta::Renamed;
      break;
    case GIT_DELTA_COPIED:
      c.status = Delta::Copied;
      break;
    case GIT_DELTA_TYPECHANGE:
      c.status = Delta::TypeChange;
      break;
    default:
      c.status = Delta::Modified;
      break;
  }
  const char* old_path = d.old_file.path ? d.old_file.path : "";
  const char* new_path = d.new_file.path ? d.new_file.path : "";
  c.path = c.status == Delta::Deleted ? old_path : new_path;
  if (c.status == Delta::Renamed || c.status == Delta::Copied) c.old_path = old_path;
  c.old_mode = d.old_file.mode;
  c.new_mode = d.new_file.mode;
  c.old_id = Oid::from(d.old_file.id);
  c.new_id = Oid::from(d.new_file.id);
  return c;
}

FileChange describe(const Change& c) {
  FileChange f;
  f.path = text::decode_lossy(c.path);
  switch (c.status) {
    case Delta::Added:
      f.kind = ChangeKind::Added;
      f.new_ = file_id(c.new_mode, c.new_id);
      return f;
    case Delta::Deleted:
      f.kind = ChangeKind::Deleted;
      f.old = file_id(c.old_mode, c.old_id);
      return f;
    case Delta::Renamed:
    case Delta::Copied:
      f.kind = ChangeKind::Renamed;
      f.old_path = text::decode_lossy(c.old_path);
      break;
    case Delta::Modified:
    case Delta::TypeChange:
      f.kind = ChangeKind::Modified;
      break;
  }
  f.old = file_id(c.old_mode, c.old_id);
  f.new_ = file_id(c.new_mode, c.new_id);
  return f;
}

// The reading of one commit's changed files, step by step: the tree walk,
// the pairing of renames (one step: libgit2's rename detection does not
// stop half way), the records described and kept when `paths` matches, and
// their sort by label.
struct ChangesReader::Impl {
  enum class Phase : std::uint8_t { Walk, Pair, Describe, Sort, Done };
  Impl(const Repository& r, CommitIds commit, std::optional<Oid> parent, Walk w, Paths p)
      : repo(r), ids(commit), parent_id(parent), walk(std::move(w)), paths(std::move(p)) {}

  const Repository& repo;
  CommitIds ids;
  std::optional<Oid> parent_id;
  Walk walk;
  Paths paths;
  Phase phase = Phase::Walk;
  std::size_t described = 0;
  std::vector<std::pair<std::string, FileChange>> labelled;
  std::optional<Error> failed;

  void pair() {
    std::vector<Change>& changes = walk.changes;
    if (may_pair(changes)) {
      const RenameRules rules = rename_rules(repo.get());
      if (rules.renames) {
        std::vector<Change> paired = changes;
        pair_exact_renames(paired, rules.copies);
        if (!shadows_a_pair(paired)) changes = std::move(paired);
      }
    }
    if (may_pair(changes))
      if (Status s = find_renames(repo, parent_id, ids.tree, changes); !s) failed = s.take_error();
    labelled.reserve(changes.size());
  }

  void describe_some(std::size_t& budget) {
    const std::vector<Change>& changes = walk.changes;
    for (; budget > 0 && described < changes.size(); --budget) {
      FileChange f = describe(changes[described++]);
      if (!paths.matches(f.path) && !(f.kind == ChangeKind::Renamed && paths.matches(f.old_path)))
        continue;
      std::string text = label(f);
      labelled.emplace_back(std::move(text), std::move(f));
    }
  }

  void sort() {
    // The walk lists paths in git's tree order, which is their byte order:
    // only renames (listed last) and rare names need the sort.
    const auto by_label = [](const auto& x, const auto& y) { return x.first < y.first; };
    if (!std::is_sorted(labelled.begin(), labelled.end(), by_label))
      std::stable_sort(labelled.begin(), labelled.end(), by_label);
  }

  bool step(std::size_t budget) {
    while (budget > 0 && phase != Phase::Done && !failed) {
      switch (phase) {
        case Phase::Walk: {
          auto done = walk.step(budget);
          if (!done) {
            failed = done.take_error();
          } else if (*done) {
            phase = Phase::Pair;
          }
          break;
        }
        case Phase::Pair:
          pair();
          budget = budget > walk.changes.size() ? budget - walk.changes.size() : 0;
          phase = Phase::Describe;
          break;
        case Phase::Describe:
          describe_some(budget);
          if (described == walk.changes.size()) phase = Phase::Sort;
          break;
        case Phase::Sort:
          sort();
          budget = budget > labelled.size() ? budget - labelled.size() : 0;
          phase = Phase::Done;
          break;
        case Phase::Done:
          break;
      }
    }
    return phase == Phase::Done || failed;
  }

  Result<std::vector<FileChange>> take() {
    if (failed) return *failed;
    std::vector<FileChange> files;
    files.reserve(labelled.size());
    for (auto& [text, f] : labelled) files.push_back(std::move(f));
    return files;
  }
};

Result<ChangesReader> ChangesReader::start(const Repository& repo, const Oid& commit, Paths paths) {
  auto ids = commit_ids(repo, commit);
  if (!ids) return ids.take_error();
  auto tree = repo.objects().tree(ids->tree);
  if (!tree) return tree.take_error();
  std::optional<Oid> parent_id;
  std::optional<objects::Tree> parent = first_parent_tree(repo, *ids, parent_id);
  ChangesReader reader;
  reader.impl_ = std::make_unique<Impl>(repo, *ids, parent_id,
                                        Walk(repo, std::move(parent), std::move(tree).value()),
                                        std::move(paths));
  return reader;
}

ChangesReader::ChangesReader() = default;
ChangesReader::~ChangesReader() = default;
ChangesReader::ChangesReader(ChangesReader&&) noexcept = default;
ChangesReader& ChangesReader::operator=(ChangesReader&&) noexcept = default;

bool ChangesReader::step(std::size_t budget) {
  return impl_->step(budget);
}

Result<std::vector<FileChange>> ChangesReader::take() {
  return impl_->take();
}

Result<std::vector<FileChange>> changes(const Repository& repo, const Oid& commit,
                                        const Paths& paths) {
  auto reader = ChangesReader::start(repo, commit, paths);
  if (!reader) return reader.take_error();
  while (!reader->step(std::numeric_limits<std::size_t>::max())) {
  }
  return reader->take();
}

Result<std::vector<Hunk>> patch(const Repository& repo, const FileChange& file) {
  // The same blob on both sides (a pure rename, a mode change) has no
  // difference to show, binary or not, and needs no reads.
  if (file.old && file.new_ && *file.old == *file.new_) return std::vector<Hunk>{};
  const auto old_blob = read_blob(repo, file.old);
  if (!old_blob) return old_blob.error();
  const auto new_blob = read_blob(repo, file.new_);
  if (!new_blob) return new_blob.error();
  return patch_contents(old_blob->bytes, new_blob->bytes);
}

}  // namespace seltra::diff
