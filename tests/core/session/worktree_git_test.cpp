// The Session's working-tree rows, lists and diffs against git itself, on
// generated work trees that hold every status state: conflicts from a real
// merge, staged renames and copies, type changes, submodules, untracked
// directories and binaries, with awkward names. The lists must be what
// `git status --porcelain=v1 -z` says, and each file's hunks (loaded in a
// batch, or alone) what `git diff` prints for that file alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "../diff/diff_print.hpp"
#include "../worktree/entry_print.hpp"
#include "fixture.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"

namespace {

namespace fs = std::filesystem;
using seltra::ChangeKind;
using seltra::Selection;
using seltra::Session;
using seltra::Side;
using seltra::worktree::Changes;
using seltra::worktree::Entry;
using testsupport::Repo;

std::string numbered(const std::string& tag, int n = 12) {
  std::string s;
  for (int i = 0; i < n; ++i) s += tag + " " + std::to_string(i) + "\n";
  return s;
}

// A generated work tree. Each state's file gets a name made awkward (a
// space, a line feed, a leading hyphen, a tab, quotes, a backslash, a
// non-ASCII letter, a directory, a leading colon); the seed decides which state gets which
// form and which files change in two places.
class Generated {
 public:
  explicit Generated(unsigned seed) : rng_(seed), next_form_(rng_()) {
    Repo sub;
    sub.write("s.txt", "s\n");
    sub.commit("sub");
    sub_ = sub.dir();
    build();
  }
  Repo repo;

 private:
  // The forms go round the states from a place the seed picks, so each seed
  // uses every form.
  std::string name(const std::string& state) {
    static const char* const kForms[] = {"%",     "-%",  "% x", "a\nb %",        "% ",   "%\t",
                                         "\"%\"", "%\\", ":%",  "caf\xc3\xa9 %", "dir/%"};
    std::string form = kForms[next_form_++ % std::size(kForms)];
    form.replace(form.find('%'), 1, state);
    return form;
  }
  // Content with one or two changed lines (so one or two hunks).
  std::string changed(const std::string& tag) {
    std::string s = numbered(tag);
    s.replace(s.find(" 1\n"), 3, " one\n");
    if (rng_() % 2) s.replace(s.find(" 10\n"), 4, " ten  \r\n");
    return s;
  }
  // git in the work tree, every path read as a name (a leading colon would
  // be pathspec magic).
  void git(std::vector<std::string> args) {
    args.insert(args.begin(), "--literal-pathspecs");
    repo.git(args);
  }
  void symlink(const std::string& path) {
    repo.remove(path);
    fs::create_symlink("target", repo.dir() / path);
  }

  void build() {
    repo.git({"config", "status.renames", "copies"});
    repo.git({"config", "core.symlinks", "true"});
    std::map<std::string, std::string> n;
    for (const char* state : {"uu",    "aa", "du", "ud", "rr", "m_",        "_m",
                              "mm",    "a_", "am", "ad", "_d", "d_",        "r_",
                              "rm",    "rd", "c_", "t_", "_t", "untracked", "untracked_dir",
                              "binary"})
      n[state] = name(state);
    for (const char* state :
         {"uu", "du", "ud", "rr", "m_", "_m", "mm", "_d", "d_", "r_", "rm", "rd", "c_", "t_", "_t"})
      repo.write(n[state], numbered(state));
    repo.write(".gitignore", "*.log\n");
    // A name that is a pattern matching its neighbour.
    repo.write("star*.txt", numbered("star"));
    repo.write("starry.txt", numbered("starry"));
    for (const char* sm : {"sm_content", "sm_commits"})
      repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_.string(), sm});
    repo.commit("base");

    // Both branches change the same files: a merge leaves them conflicted.
    repo.git({"branch", "other"});
    repo.write(n["uu"], numbered("uu") + "ours\n");
    repo.write(n["aa"], "ours\n");
    git({"rm", "-q", "--", n["du"]});
    repo.write(n["ud"], numbered("ud") + "ours\n");
    git({"mv", "--", n["rr"], n["rr"] + ".ours"});
    repo.commit("ours");
    repo.git({"switch", "-q", "other"});
    repo.write(n["uu"], numbered("uu") + "theirs\n");
    repo.write(n["aa"], "theirs\n");
    repo.write(n["du"], numbered("du") + "theirs\n");
    git({"rm", "-q", "--", n["ud"]});
    git({"mv", "--", n["rr"], n["rr"] + ".theirs"});
    repo.commit("theirs");
    repo.git({"switch", "-q", "main"});
    EXPECT_NE(repo.try_git({"merge", "-q", "other"}).status, 0);

    auto add = [&](const std::string& path) { git({"add", "--", path}); };
    repo.write(n["m_"], changed("m_"));
    add(n["m_"]);
    repo.write(n["_m"], changed("_m"));
    repo.write(n["mm"], changed("mm"));
    add(n["mm"]);
    repo.write(n["mm"], changed("mm") + "again\n");
    repo.write(n["a_"], "added\n");
    add(n["a_"]);
    repo.write(n["am"], "added\n");
    add(n["am"]);
    repo.write(n["am"], "added\nand changed\n");
    repo.write(n["ad"], "added\n");
    add(n["ad"]);
    repo.remove(n["ad"]);
    repo.remove(n["_d"]);
    git({"rm", "-q", "--", n["d_"]});
    git({"mv", "--", n["r_"], n["r_"] + ".moved"});
    git({"mv", "--", n["rm"], n["rm"] + ".moved"});
    repo.write(n["rm"] + ".moved", changed("rm"));
    git({"mv", "--", n["rd"], n["rd"] + ".moved"});
    repo.remove(n["rd"] + ".moved");
    // A copy is found when its source changed too.
    repo.write(n["c_"], numbered("c_") + "more\n");
    repo.write(n["c_"] + ".copy", numbered("c_") + "more\n");
    add(n["c_"]);
    add(n["c_"] + ".copy");
    symlink(n["t_"]);
    add(n["t_"]);
    symlink(n["_t"]);
    repo.write(n["untracked"], "new\n");
    repo.write(n["untracked_dir"] + ".d/inner.txt", "inner\n");
    repo.write(n["binary"], std::string("bin\0ary\n", 8));
    repo.write("ignored.log", "ignored\n");
    repo.write("star*.txt", changed("star"));
    repo.write("starry.txt", changed("starry"));
    repo.write("sm_content/s.txt", "dirty\n");
    testsupport::run({"git", "-C", (repo.dir() / "sm_commits").string(), "commit", "-q",
                      "--allow-empty", "-m", "more"});
  }

  std::mt19937 rng_;
  std::size_t next_form_;
  fs::path sub_;
};

// What `git status --porcelain=v1 -z` says, read the plain way: X names the
// staged side, Y the unstaged one, "??" an untracked path, and a rename or
// copy in X is followed by the original path.
struct Reference {
  Changes changes;
  std::set<std::string> states;  // every XY pair met
};

Reference read_status(const std::string& text) {
  static const std::map<char, ChangeKind> kKinds = {
      {'A', ChangeKind::Added},     {'C', ChangeKind::Added},    {'D', ChangeKind::Deleted},
      {'M', ChangeKind::Modified},  {'T', ChangeKind::Modified}, {'R', ChangeKind::Renamed},
      {'U', ChangeKind::Conflicted}};
  Reference ref;
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    const char x = f[0], y = f[1];
    const std::string path = f.substr(3);
    ref.states.insert(f.substr(0, 2));
    if (x == '?') {
      ref.changes.unstaged.push_back({path, path, ChangeKind::Untracked});
      continue;
    }
    const std::string original = x == 'R' || x == 'C' ? fields[++i] : "";
    const std::string label = original.empty() ? path : original + " \u2192 " + path;
    // The pairs git's documentation lists as unmerged.
    static const std::set<std::string> kUnmerged = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
    const Entry entry{label, path, ChangeKind::Modified, x == 'R' ? original : "",
                      kUnmerged.count(f.substr(0, 2)) > 0};
    if (kKinds.count(x)) {
      ref.changes.staged.push_back(entry);
      ref.changes.staged.back().kind = kKinds.at(x);
    }
    if (kKinds.count(y)) {
      ref.changes.unstaged.push_back(entry);
      ref.changes.unstaged.back().kind = kKinds.at(y);
    }
  }
  for (auto* list : {&ref.changes.staged, &ref.changes.unstaged})
    std::stable_sort(list->begin(), list->end(),
                     [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return ref;
}

// The hunks of one file as `git diff` prints them for that file alone, its
// name read as a name, not a pattern (an untracked one against /dev/null,
// without patches; a zero byte among its first 8000 bytes makes it a binary
// file, and an untracked folder lists the untracked files in it).
std::vector<seltra::Hunk> reference_hunks(Repo& repo, const Entry& entry, Side side) {
  if (entry.kind == ChangeKind::Untracked &&
      fs::symlink_status(repo.dir() / entry.path).type() == fs::file_type::directory) {
    seltra::Hunk listing;
    std::string paths = repo.git({"--literal-pathspecs", "ls-files", "--others",
                                  "--exclude-standard", "-z", "--", entry.path});
    for (std::size_t at = 0, end; (end = paths.find('\0', at)) != std::string::npos; at = end + 1)
      listing.lines.push_back(
          {seltra::text::decode_lossy(paths.substr(at, end - at)), seltra::LineKind::Added});
    const std::size_t n = listing.lines.size();
    listing.header = "untracked folder: " + std::to_string(n) + (n == 1 ? " file" : " files");
    return {listing};
  }
  if (entry.kind == ChangeKind::Untracked) {
    std::ifstream f(repo.dir() / entry.path, std::ios::binary);
    std::string head(8000, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(f.gcount()));
    if (head.find('\0') != std::string::npos) return {seltra::Hunk{"binary file", {}, {}}};
    auto out = repo.try_git(
        {"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", entry.path});
    auto hunks = seltra::worktree::split_hunks(out.out);
    for (auto& h : hunks) h.patch.reset();
    return hunks;
  }
  std::vector<std::string> args = {"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff"};
  if (side == Side::Staged) args.push_back("--cached");
  args.insert(args.end(), {"--", entry.path});
  return seltra::worktree::split_hunks(repo.git(args));
}

TEST(WorkingTreeAgainstGit, RowsListsAndHunksOfEveryState) {
  const std::set<std::string> every = {"UU", "AA", "DU", "UD", "DD", "AU", "UA", "M ",
                                       " M", "MM", "A ", "AM", "AD", " D", "D ", "R ",
                                       "RM", "RD", "C ", "T ", " T", "??"};
  for (unsigned seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generated g(seed);
    const std::string raw = g.repo.git({"status", "--porcelain=v1", "-z"});
    const Reference ref = read_status(raw);
    for (const auto& state : every) EXPECT_TRUE(ref.states.count(state)) << "no '" << state << "'";

    auto opened = Session::new_(g.repo.dir());
    ASSERT_TRUE(opened) << opened.error().text;
    Session& s = *opened;
    EXPECT_EQ(s.raw_status, raw);
    EXPECT_EQ(s.changes.staged, ref.changes.staged);
    EXPECT_EQ(s.changes.unstaged, ref.changes.unstaged);
    EXPECT_EQ(s.working_rows(), (std::vector<Side>{Side::Unstaged, Side::Staged}));
    EXPECT_EQ(s.rows(), 2 + s.commits.size());

    for (Side side : {Side::Staged, Side::Unstaged}) {
      SCOPED_TRACE(side == Side::Staged ? "staged" : "unstaged");
      s.select(Selection::working(side));
      s.settle();
      const auto& list = s.changes.of(side);
      ASSERT_EQ(s.more_files, 0u);
      ASSERT_EQ(s.diffs.size(), list.size());
      std::size_t with_hunks = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(list[i].path));
        const auto& block = s.diffs[i];
        EXPECT_EQ(block.file, seltra::FileRef::working(side, i));
        EXPECT_EQ(block.label, list[i].label);
        EXPECT_EQ(block.kind, list[i].kind);
        const auto expected = reference_hunks(g.repo, list[i], side);
        EXPECT_EQ(block.hunks, expected);
        // The same file on its own, as a failed batch falls back to.
        auto alone = seltra::worktree::patch(g.repo.dir(), list[i], side);
        ASSERT_TRUE(alone) << alone.error().text;
        EXPECT_EQ(alone->hunks, expected);
        with_hunks += !block.hunks.empty();
      }
      // Most files have hunks; a comparison of empty lists proves little.
      EXPECT_GT(with_hunks, list.size() / 2);
    }
    EXPECT_EQ(s.message, "3 commits");
  }
}

}  // namespace
