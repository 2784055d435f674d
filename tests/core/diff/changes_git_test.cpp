// Differential tests of commit diffs against git on generated repositories:
// the changed files of every commit against `git diff-tree -r -M --raw`, the
// hunks of their blob pairs against `git diff --histogram`, and both read from
// packs against both read from loose objects.
//
// Defaults keep CI quick; for longer runs set SELTRA_DIFF_SEED (the generator's
// seed), SELTRA_DIFF_COMMITS (commits per repository) and SELTRA_DIFF_PAIRS
// (blob pairs compared with git diff).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/changes.hpp"
#include "diff_print.hpp"
#include "fixture.hpp"
#include "objects/objects.hpp"
#include "process.hpp"
#include "seltra/diff.hpp"
#include "seltra/text.hpp"

namespace {

namespace fs = std::filesystem;
using seltra::ChangeKind;
using seltra::Hunk;
using seltra::Line;
using seltra::LineKind;
using seltra::Oid;
using seltra::Paths;
using seltra::Repository;
using seltra::diff::FileChange;
using testsupport::Repo;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoull(v) : fallback;
}

// Builds a history of random edits: files added, edited, deleted, renamed
// with and without edits, directories moved and replaced by files, files
// turned into symbolic links and back, modes changed, binary files, names
// with spaces and invalid UTF-8, and side branches merged back.
class Generator {
 public:
  Generator(Repo& repo, std::uint64_t seed) : repo_(repo), rng_(seed) {}

  void run(int commits) {
    for (int i = 0; i < 8; ++i) add_file();
    repo_.commit("root");
    for (int c = 1; c < commits; ++c) {
      if (c % 9 == 0) {
        merge_side_branch(c);
        continue;
      }
      const int ops = 1 + pick(3);
      for (int k = 0; k < ops; ++k) one_edit();
      repo_.commit("commit " + std::to_string(c));
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string random_line() {
    static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "return", "if", "x",
                                   "{",     "}",    "int",   "value", "list",   "  ", "\t",
                                   "end",   "foo",  "bar",   "baz",   "=",      ";"};
    std::string s;
    const int n = pick(7);
    for (int i = 0; i < n; ++i) s += std::string(kWords[pick(20)]) + (pick(4) ? " " : "");
    if (pick(25) == 0) s += "   ";  // trailing white space
    if (pick(40) == 0) s += "\r";
    return s + "\n";
  }

  std::string random_text() {
    std::string s;
    const int n = 1 + pick(40);
    for (int i = 0; i < n; ++i) s += random_line();
    if (pick(10) == 0 && !s.empty()) s.pop_back();  // no final line feed
    return s;
  }

  std::string edited(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    const int edits = 1 + pick(3);
    for (int e = 0; e < edits; ++e) {
      const int at = lines.empty() ? 0 : pick(static_cast<int>(lines.size()));
      switch (pick(3)) {
        case 0:
          lines.insert(lines.begin() + at, random_line());
          break;
        case 1:
          if (!lines.empty()) lines.erase(lines.begin() + at);
          break;
        default:
          if (!lines.empty()) lines[static_cast<std::size_t>(at)] = random_line();
      }
    }
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
  }

  std::string new_name() {
    static const char* kDirs[] = {"", "src/", "src/core/", "docs/", "with space/", "lib/"};
    static const char* kStems[] = {"main",    "util", "readme", "a b",   "caf\xc3\xa9",
                                   "bad\xff", "x",    "data",   "notes", "z"};
    for (;;) {
      std::string name = std::string(kDirs[pick(6)]) + kStems[pick(10)] +
                         std::to_string(counter_++ % 7) + (pick(2) ? ".txt" : ".c");
      if (!files_.count(name) && !clashes(name)) return name;
    }
  }

  // True when `name` or one of its directories is already a file, or it is
  // already a directory.
  bool clashes(const std::string& name) {
    for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
      if (files_.count(name.substr(0, at))) return true;
    const std::string dir = name + "/";
    for (const auto& [f, _] : files_)
      if (f.compare(0, dir.size(), dir) == 0) return true;
    return false;
  }

  std::string any_file() {
    auto it = files_.begin();
    std::advance(it, pick(static_cast<int>(files_.size())));
    return it->first;
  }

  void add_file() {
    const std::string name = new_name();
    std::string text = random_text();
    if (pick(15) == 0) text.insert(text.size() / 2, std::string(1, '\0'));
    put(name, text);
  }

  // Writes a file, first clearing an empty directory that deletions left at
  // its name.
  void put(const std::string& name, const std::string& text) {
    files_[name] = text;
    const fs::path p = repo_.dir() / name;
    if (fs::is_directory(p) && !fs::is_symlink(p)) fs::remove_all(p);
    repo_.write(name, text);
  }

  void drop(const std::string& name) {
    files_.erase(name);
    repo_.remove(name);
  }

  void rename(const std::string& from, const std::string& to, bool edit) {
    std::string text = files_[from];
    drop(from);
    if (edit) text = edited(text);
    put(to, text);
  }

  void one_edit() {
    if (files_.size() < 4) return add_file();
    const std::string f = any_file();
    switch (pick(12)) {
      case 0:
      case 1:
        return add_file();
      case 2:
        return drop(f);
      case 3:
      case 4:
        return rename(f, new_name(), pick(2));
      case 5: {  // move a whole directory
        const auto slash = f.rfind('/');
        if (slash == std::string::npos) return;
        const std::string dir = f.substr(0, slash + 1),
                          to = "moved" + std::to_string(counter_++) + "/";
        std::vector<std::string> inside;
        for (const auto& [name, _] : files_)
          if (name.compare(0, dir.size(), dir) == 0) inside.push_back(name);
        for (const auto& name : inside) rename(name, to + name.substr(dir.size()), pick(4) == 0);
        return;
      }
      case 6: {  // a directory replaced by a file of its name
        const auto slash = f.find('/');
        if (slash == std::string::npos) return;
        const std::string dir = f.substr(0, slash);
        std::vector<std::string> inside;
        for (const auto& [name, _] : files_)
          if (name.compare(0, dir.size() + 1, dir + "/") == 0) inside.push_back(name);
        for (const auto& name : inside) drop(name);
        put(dir, random_text());
        return;
      }
      case 7: {  // file to symbolic link, or back
        const fs::path p = repo_.dir() / f;
        if (fs::is_symlink(p)) {
          fs::remove(p);
          put(f, random_text());
        } else {
          fs::remove(p);
          fs::create_symlink("target-" + std::to_string(counter_++), p);
        }
        return;
      }
      case 8: {
        const fs::path p = repo_.dir() / f;
        if (!fs::is_symlink(p)) fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
        return;
      }
      default: {
        const fs::path p = repo_.dir() / f;
        if (fs::is_symlink(p)) return;
        put(f, edited(files_[f]));
      }
    }
  }

  void merge_side_branch(int c) {
    const std::string branch = "side" + std::to_string(c);
    const auto saved = files_;
    repo_.git({"checkout", "-q", "-b", branch});
    one_edit();
    repo_.commit(branch + " edit");
    repo_.git({"checkout", "-q", "main"});
    files_ = saved;
    // The side branch's files come back with the merge; a new file on main
    // keeps the merge free of conflicts.
    add_file();
    repo_.commit("main before merge " + std::to_string(c));
    auto merged = repo_.try_git({"merge", "-q", "--no-ff", "-m", "merge " + branch, branch});
    if (merged.status != 0) {
      repo_.git({"merge", "--abort"});
    }
    resync();
  }

  // Reads the work tree back after a merge.
  void resync() {
    files_.clear();
    for (auto it = fs::recursive_directory_iterator(repo_.dir()); it != fs::end(it); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory() && !it->is_symlink()) continue;
      const std::string rel = fs::relative(it->path(), repo_.dir()).string();
      files_[rel] = it->is_symlink() ? "" : read(it->path());
    }
  }

  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  Repo& repo_;
  std::mt19937_64 rng_;
  std::map<std::string, std::string> files_;
  int counter_ = 0;
};

std::optional<Oid> id_if_file(const std::string& mode, const std::string& hex) {
  if (mode.size() != 6 || mode.compare(0, 2, "10") != 0) return std::nullopt;
  return Oid::parse(hex);
}

// As `changes` orders its list.
void sort_by_label(std::vector<FileChange>& list) {
  std::stable_sort(list.begin(), list.end(), [](const FileChange& a, const FileChange& b) {
    return seltra::diff::label(a) < seltra::diff::label(b);
  });
}

// `git diff-tree -r -M --raw -z` against the first parent, as FileChanges.
std::vector<FileChange> git_changes(Repo& repo, const std::string& commit) {
  const std::string parent = repo.try_git({"rev-parse", "-q", "--verify", commit + "^1"}).out;
  std::vector<std::string> args = {"diff-tree",     "-r", "-M", "--raw", "-z", "--no-abbrev",
                                   "--no-commit-id"};
  if (parent.empty()) {
    args.insert(args.end(), {"--root", commit});
  } else {
    args.insert(args.end(), {commit + "^1", commit});
  }
  const std::string out = repo.git(args);
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    fields.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  std::vector<FileChange> list;
  for (std::size_t i = 0; i + 1 < fields.size();) {
    std::istringstream meta(fields[i].substr(1));
    std::string old_mode, new_mode, old_id, new_id, status;
    meta >> old_mode >> new_mode >> old_id >> new_id >> status;
    FileChange f;
    f.old = id_if_file(old_mode, old_id);
    f.new_ = id_if_file(new_mode, new_id);
    f.path = seltra::text::decode_lossy(fields[i + 1]);
    i += 2;
    switch (status[0]) {
      case 'A':
        f.kind = ChangeKind::Added;
        break;
      case 'D':
        f.kind = ChangeKind::Deleted;
        break;
      case 'R':
      case 'C':
        f.kind = ChangeKind::Renamed;
        f.old_path = std::move(f.path);
        f.path = seltra::text::decode_lossy(fields[i++]);
        break;
      default:
        f.kind = ChangeKind::Modified;
    }
    list.push_back(std::move(f));
  }
  sort_by_label(list);
  return list;
}

// libgit2's own full tree diff, the reference for which records libgit2
// pairs: type changes kept, default rename detection, directory records
// dropped, sorted as `changes` sorts.
std::vector<FileChange> libgit2_changes(const Repository& repo, const Oid& commit) {
  git_commit* c = nullptr;
  EXPECT_EQ(git_commit_lookup(&c, repo.get(), commit.raw()), 0);
  seltra::git2::Commit owned(c);
  git_tree *tree = nullptr, *parent_tree = nullptr;
  EXPECT_EQ(git_commit_tree(&tree, c), 0);
  seltra::git2::Tree t(tree), pt;
  git_commit* parent = nullptr;
  if (git_commit_parentcount(c) > 0 && git_commit_parent(&parent, c, 0) == 0) {
    seltra::git2::Commit p(parent);
    if (git_commit_tree(&parent_tree, parent) == 0) pt.reset(parent_tree);
  }
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* d = nullptr;
  EXPECT_EQ(git_diff_tree_to_tree(&d, repo.get(), pt.get(), tree, &opts), 0);
  seltra::git2::Diff diff(d);
  EXPECT_EQ(git_diff_find_similar(d, nullptr), 0);
  std::vector<FileChange> list;
  for (std::size_t i = 0; i < git_diff_num_deltas(d); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    const auto mode =
        delta->status == GIT_DELTA_DELETED ? delta->old_file.mode : delta->new_file.mode;
    if ((mode & 0070000) == 0040000) continue;
    list.push_back(seltra::diff::describe(seltra::diff::from_delta(*delta)));
  }
  sort_by_label(list);
  return list;
}

// Every record split into its deleted and added sides, so that two lists
// that differ only in how they pair files compare equal.
std::vector<std::string> unpaired(const std::vector<FileChange>& list) {
  std::vector<std::string> sides;
  for (const auto& f : list) {
    const std::string& from = f.kind == ChangeKind::Renamed ? f.old_path : f.path;
    const std::string& to = f.path;
    if (f.kind != ChangeKind::Added)
      sides.push_back("-" + from + " " + (f.old ? f.old->hex() : "-"));
    if (f.kind != ChangeKind::Deleted)
      sides.push_back("+" + to + " " + (f.new_ ? f.new_->hex() : "-"));
  }
  std::sort(sides.begin(), sides.end());
  return sides;
}

std::string show(const std::vector<FileChange>& list) {
  std::string s;
  for (const auto& f : list)
    s += std::to_string(static_cast<int>(f.kind)) + " " + (f.old ? f.old->short_hex() : "-") + " " +
         (f.new_ ? f.new_->short_hex() : "-") + " " + seltra::diff::label(f) + "\n";
  return s;
}

std::vector<std::string> all_commits(Repo& repo) {
  std::vector<std::string> ids;
  std::istringstream in(repo.git({"rev-list", "--all"}));
  for (std::string line; std::getline(in, line);) ids.push_back(line);
  return ids;
}

TEST(DiffGit, ChangedFilesAgreeWithGitDiffTree) {
  const std::uint64_t seed = env_number("SELTRA_DIFF_SEED", 20240607);
  const int commits = static_cast<int>(env_number("SELTRA_DIFF_COMMITS", 80));
  SCOPED_TRACE("SELTRA_DIFF_SEED=" + std::to_string(seed));
  Repo repo;
  Generator(repo, seed).run(commits);
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  int checked = 0, pairing = 0, records = 0, renames = 0;
  for (const std::string& hex : all_commits(repo)) {
    SCOPED_TRACE("commit " + hex);
    const Oid commit = *Oid::parse(hex);
    auto ours = seltra::diff::changes(*opened, commit, Paths{});
    ASSERT_TRUE(ours.ok()) << ours.error().text;
    // Skipping unchanged subtrees and limiting rename detection to the
    // changed paths must not change what libgit2 reports.
    EXPECT_EQ(*ours, libgit2_changes(*opened, commit)) << show(*ours);
    const auto theirs = git_changes(repo, hex);
    ++checked;
    records += static_cast<int>(theirs.size());
    for (const auto& f : theirs) renames += f.kind == ChangeKind::Renamed;
    if (*ours == theirs) continue;
    // libgit2 and git measure similarity differently and libgit2 also pairs
    // the old side of a type change; such differences must still cover the
    // same files and blobs.
    EXPECT_EQ(unpaired(*ours), unpaired(theirs)) << "ours:\n"
                                                 << show(*ours) << "git:\n"
                                                 << show(theirs);
    ++pairing;
    std::printf("rename pairing differs at %s\nours:\n%sgit:\n%s", hex.c_str(), show(*ours).c_str(),
                show(theirs).c_str());
  }
  std::printf("%d commits (%d records, %d renames) compared, %d differ in rename pairing only\n",
              checked, records, renames, pairing);
  RecordProperty("pairing_differences", pairing);
  EXPECT_GE(checked, commits);
  EXPECT_LE(pairing * 10, checked) << "rename pairing differs in more than a tenth of the commits";
}

// `git diff --histogram` of two blobs (the empty blob for an absent side),
// parsed into hunks the way `patch` builds them.
std::vector<Hunk> git_hunks(Repo& repo, const std::string& old_hex, const std::string& new_hex) {
  const std::string out =
      repo.git({"diff", "--histogram", "--no-color", "--no-ext-diff", old_hex, new_hex});
  std::vector<Hunk> hunks;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Binary files ", 0) == 0) {
      hunks.push_back(Hunk{"binary file", {}, std::nullopt});
    } else if (line.rfind("@@ -", 0) == 0) {
      unsigned a = 0, b = 1, c = 0, d = 1;
      const char* p = line.c_str() + 4;
      char* end = nullptr;
      a = static_cast<unsigned>(std::strtoul(p, &end, 10));
      if (*end == ',') b = static_cast<unsigned>(std::strtoul(end + 1, &end, 10));
      c = static_cast<unsigned>(std::strtoul(end + 2, &end, 10));
      if (*end == ',') d = static_cast<unsigned>(std::strtoul(end + 1, &end, 10));
      // git writes the line before an empty side (0 for an added file); the
      // hunks here carry the index of the side's first line plus one.
      if (b == 0) ++a;
      if (d == 0) ++c;
      hunks.push_back(Hunk{"@@ -" + std::to_string(a) + "," + std::to_string(b) + " +" +
                               std::to_string(c) + "," + std::to_string(d) + " @@",
                           {},
                           std::nullopt});
    } else if (!hunks.empty() && !line.empty() && line[0] != '\\') {
      const LineKind kind = line[0] == '+'   ? LineKind::Added
                            : line[0] == '-' ? LineKind::Removed
                                             : LineKind::Context;
      hunks.back().lines.push_back(Line{
          std::string(seltra::text::trim_end(seltra::text::decode_lossy(line.substr(1)))), kind});
    }
  }
  return hunks;
}

TEST(DiffGit, PatchHunksAgreeWithGitDiffHistogram) {
  const std::uint64_t seed = env_number("SELTRA_DIFF_SEED", 20240607) + 1;
  const int commits = static_cast<int>(env_number("SELTRA_DIFF_COMMITS", 80));
  const std::uint64_t max_pairs = env_number("SELTRA_DIFF_PAIRS", 150);
  SCOPED_TRACE("SELTRA_DIFF_SEED=" + std::to_string(seed - 1));
  Repo repo;
  Generator(repo, seed).run(commits);
  const std::string empty = repo.git({"hash-object", "-w", "--stdin"}).substr(0, 40);
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  std::uint64_t pairs = 0;
  for (const std::string& hex : all_commits(repo)) {
    auto files = seltra::diff::changes(*opened, *Oid::parse(hex), Paths{});
    ASSERT_TRUE(files.ok()) << files.error().text;
    for (const FileChange& f : *files) {
      if (pairs >= max_pairs) break;
      if (!f.old && !f.new_) continue;
      SCOPED_TRACE(hex + " " + f.path);
      auto ours = seltra::diff::patch(*opened, f);
      ASSERT_TRUE(ours.ok());
      EXPECT_EQ(*ours,
                git_hunks(repo, f.old ? f.old->hex() : empty, f.new_ ? f.new_->hex() : empty));
      ++pairs;
    }
  }
  std::printf("%llu blob pairs compared with git diff --histogram\n",
              static_cast<unsigned long long>(pairs));
  EXPECT_GT(pairs, 0u);
}

}  // namespace

// Every commit's files and hunks, from one opened repository.
std::vector<std::pair<std::vector<FileChange>, std::vector<std::vector<Hunk>>>> everything(
    Repo& repo, const Repository& opened) {
  std::vector<std::pair<std::vector<FileChange>, std::vector<std::vector<Hunk>>>> out;
  for (const std::string& hex : all_commits(repo)) {
    auto files = seltra::diff::changes(opened, *Oid::parse(hex), Paths{});
    EXPECT_TRUE(files.ok()) << hex << ": " << files.error().text;
    if (!files.ok()) continue;
    std::vector<std::vector<Hunk>> patches;
    for (const FileChange& f : *files) {
      auto hunks = seltra::diff::patch(opened, f);
      EXPECT_TRUE(hunks.ok());
      patches.push_back(hunks.ok() ? *hunks : std::vector<Hunk>{});
    }
    out.emplace_back(std::move(files).value(), std::move(patches));
  }
  return out;
}

// The objects read from packs (deep chains of offset deltas, then of
// reference deltas) give what libgit2 gives from the same objects loose.
TEST(DiffGit, PackedObjectsGiveWhatLooseOnesGive) {
  const std::uint64_t seed = env_number("SELTRA_DIFF_SEED", 20240607) + 2;
  const int commits = static_cast<int>(env_number("SELTRA_DIFF_COMMITS", 80));
  SCOPED_TRACE("SELTRA_DIFF_SEED=" + std::to_string(seed - 2));
  Repo repo;
  Generator(repo, seed).run(commits);
  const auto loose = [&] {
    auto opened = Repository::discover(repo.dir());
    EXPECT_TRUE(opened.ok());
    auto all = everything(repo, *opened);
    EXPECT_EQ(opened->objects().from_packs(), 0u);
    return all;
  }();
  ASSERT_FALSE(loose.empty());
  for (const char* offsets : {"true", "false"}) {
    SCOPED_TRACE(std::string("repack.useDeltaBaseOffset=") + offsets);
    repo.git({"-c", std::string("repack.useDeltaBaseOffset=") + offsets, "repack", "-a", "-d", "-f",
              "-q", "--depth=50", "--window=50"});
    auto opened = Repository::discover(repo.dir());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(everything(repo, *opened), loose);
    EXPECT_GT(opened->objects().from_packs(), 0u);
    EXPECT_EQ(opened->objects().from_library(), 0u);
  }
}
