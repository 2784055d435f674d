// The command line's words against git: which are revisions and which are
// paths, the start points each revision gives (git rev-parse), the History
// they give (git log), and the errors (git's own words).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/history.hpp"
#include "seltra/revisions.hpp"

namespace {

using testsupport::lines;
using testsupport::Repo;

// Runs in `dir` while it lives: the words name files relative to it.
class InDir {
 public:
  explicit InDir(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDir() { std::filesystem::current_path(before_); }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  std::filesystem::path before_;
};

// main: base, docs/guide.md, gone.txt added and removed, a merge of
// feature; a branch "docs" beside the folder docs; tags v1 (annotated) and
// light.
void build(Repo& repo) {
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("docs/guide.md", "guide\n");
  repo.commit("guide");
  repo.git({"branch", "docs"});
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("f.txt", "feature\n");
  repo.commit("feature work");
  repo.git({"checkout", "-q", "main"});
  repo.write("gone.txt", "soon gone\n");
  repo.commit("add gone");
  repo.remove("gone.txt");
  repo.commit("remove gone");
  repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge feature", "feature"});
  repo.git_at_clock({"tag", "-a", "-m", "release", "v1", "HEAD~1"});
  repo.git({"tag", "light", "HEAD~2"});
}

// git rev-parse's start points for `args`, "^" before a hidden one, sorted.
std::vector<std::string> by_rev_parse(Repo& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"rev-parse"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = lines(repo.git(argv));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> shown(const std::vector<seltra::history::StartPoint>& starts) {
  std::vector<std::string> out;
  for (const auto& s : starts) out.push_back((s.hidden ? "^" : "") + s.id.hex());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CommandLine, RevisionsAndPathsByGitsRule) {
  Repo repo;
  build(repo);
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> revisions;
    std::vector<std::string> paths;
    // What git rev-parse is asked for the same start points.
    std::vector<std::string> rev_parse;
  } cases[] = {
      {{"main"}, {"main"}, {}, {"main"}},
      {{"v1"}, {"v1"}, {}, {"v1^{commit}"}},
      {{"light", "feature"}, {"light", "feature"}, {}, {"light", "feature"}},
      {{"HEAD~2..main"}, {"HEAD~2..main"}, {}, {"HEAD~2..main"}},
      {{"feature.."}, {"feature.."}, {}, {"feature.."}},
      {{"^feature", "main"}, {"^feature", "main"}, {}, {"^feature", "main"}},
      {{"main...feature"}, {"main...feature"}, {}, {"main...feature"}},
      {{"main^!"}, {"main^!"}, {}, {"main^!"}},
      {{"main^@"}, {"main^@"}, {}, {"main^@"}},
      {{"main^-"}, {"main^-"}, {}, {"main^-"}},
      {{"main^-2"}, {"main^-2"}, {}, {"main^-2"}},
      // A folder named like a branch is a path; before "--", the branch.
      {{"docs"}, {}, {"docs"}, {}},
      {{"docs", "--"}, {"docs"}, {}, {"docs"}},
      {{"main", "--", "docs", "main"}, {"main"}, {"docs", "main"}, {"main"}},
      // A deleted file, with and without "--"; a word that is neither.
      {{"gone.txt"}, {}, {"gone.txt"}, {}},
      {{"--", "gone.txt"}, {}, {"gone.txt"}, {}},
      {{"main", "gone.txt"}, {"main"}, {"gone.txt"}, {"main"}},
      {{"nonsense"}, {}, {"nonsense"}, {}},
  };
  const testsupport::TempDir elsewhere;
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& w : c.words) trace += w + " ";
    SCOPED_TRACE(trace);
    // From the work tree, and from outside it with the paths spelled from
    // there.
    for (const bool inside : {true, false}) {
      const InDir in(inside ? repo.dir() : elsewhere.path());
      std::vector<std::string> words = c.words;
      std::vector<std::string> paths = c.paths;
      if (!inside) {
        if (c.paths.empty()) continue;  // only a path finds the repository from outside
        const bool dashdash = std::find(words.begin(), words.end(), "--") != words.end();
        bool after = !dashdash;
        for (auto& w : words) {
          if (w == "--") after = true;
          if (after && std::find(c.paths.begin(), c.paths.end(), w) != c.paths.end())
            w = (repo.dir() / w).string();
        }
        for (auto& p : paths) p = (repo.dir() / p).string();
      }
      auto line = seltra::revisions::read_command_line(words);
      ASSERT_TRUE(line.ok()) << line.error().text;
      EXPECT_EQ(line->revisions, c.revisions);
      std::vector<std::string> got_paths;
      for (const auto& p : line->paths) got_paths.push_back(p.string());
      EXPECT_EQ(got_paths, paths);
      EXPECT_EQ(line->repo.gitdir(), std::filesystem::canonical(repo.dir() / ".git"));
      const auto starts = seltra::revisions::resolve_all(line->repo, line->revisions);
      ASSERT_TRUE(starts.ok()) << starts.error().text;
      EXPECT_EQ(shown(*starts), by_rev_parse(repo, c.rev_parse));
      if (c.revisions.empty() || !c.paths.empty()) continue;
      // The History of those start points is git log's.
      const auto loaded = seltra::history::load(line->repo, 1000, seltra::Paths{}, *starts);
      ASSERT_TRUE(loaded.ok()) << loaded.error().text;
      std::vector<std::string> ids;
      for (const auto& commit : loaded->commits) ids.push_back(commit.id.hex());
      std::vector<std::string> log = {"log", "--format=%H"};
      log.insert(log.end(), c.revisions.begin(), c.revisions.end());
      log.push_back("--");
      EXPECT_EQ(ids, lines(repo.git(log)));
    }
  }
}

// A word before "--" that names no revision, and a "^" word without one,
// fail as git log fails, in its words.
TEST(CommandLine, ABadRevisionFailsInGitsWords) {
  Repo repo;
  build(repo);
  const InDir in(repo.dir());
  const std::vector<std::vector<std::string>> cases = {{"nosuch", "--"},
                                                       {"main", "nosuch", "--", "a.txt"},
                                                       {"main..nosuch", "--"},
                                                       {"^nosuch"},
                                                       {"gone.txt", "--"}};
  for (const auto& words : cases) {
    std::vector<std::string> argv = {"log"};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto git = repo.try_git(argv);
    ASSERT_NE(git.status, 0);
    const auto line = seltra::revisions::read_command_line(words);
    ASSERT_FALSE(line.ok()) << words.front();
    EXPECT_EQ("fatal: " + line.error().text + "\n", git.err);
  }
}

// Outside any repository, with nothing that finds one: discovery's error.
TEST(CommandLine, NoRepositoryIsDiscoverysError) {
  const testsupport::TempDir empty;
  const InDir in(empty.path());
  const auto line = seltra::revisions::read_command_line({"main", "gone.txt"});
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().text.rfind("Could not find a git repository in '", 0), 0u)
      << line.error().text;
}

}  // namespace
