/*
 * Runs the git program to build throwaway repositories for tests. A static object first gives HOME
 * and git's variables private values, which child processes then inherit. Each Repo owns a
 * temporary directory; after the init its git calls go through try_git, which leaves a failure to
 * the caller, while git reports one as a test failure. commit and git_at_clock date their commits
 * from a counter in the Repo, so the order of calls decides the dates.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;
namespace {

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "seltra-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so that paths still match those git reports when the temporary
  // directory is itself a link.
  return fs::canonical(pattern);
}

// Runs before main: every git child and libgit2 in this process see a private
// HOME and no system or global configuration.
struct Isolation {
  fs::path home;
  Isolation() {
    home = make_temp_dir();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ada Author", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Ada Author", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("GIT_INDEX_FILE");
  }
  ~Isolation() {
    // With an error code a failed removal does not throw out of the destructor, which would end
    // the process.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};
Isolation isolation;

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Repo::Repo(bool bare) {
  std::vector<std::string> args = {"git", "init", "-q", "-b", "main"};
  if (bare) args.push_back("--bare");
  args.push_back(dir().string());
  Outcome o = run(args);
  if (o.status != 0) ADD_FAILURE() << "git init failed: " << o.err;
}

Outcome Repo::try_git(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

std::string Repo::git(const std::vector<std::string>& args) {
  Outcome o = try_git(args);
  if (o.status != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    // Not fatal: the caller carries on with whatever git wrote before it failed.
    ADD_FAILURE() << "git" << cmd << " failed (" << o.status << "): " << o.err;
  }
  return o.out;
}

void Repo::write(const std::string& rel, const std::string& content) {
  fs::path p = dir() / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

void Repo::remove(const std::string& rel) {
  fs::remove_all(dir() / rel);
}

std::string Repo::git_at_clock(const std::vector<std::string>& args) {
  // The first call gives "1700000000 +0000", the next "1700000060 +0000". The dates travel in this
  // process's environment and are unset after the run, or later plain git calls would reuse them.
  std::string date = std::to_string(clock_) + " +0000";
  ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
  std::string out = git(args);
  ::unsetenv("GIT_AUTHOR_DATE");
  ::unsetenv("GIT_COMMITTER_DATE");
  clock_ += 60;
  return out;
}

std::string Repo::commit(const std::string& message) {
  git({"add", "-A"});
  git_at_clock({"commit", "-q", "--allow-empty", "-m", message});
  return rev("HEAD");
}

std::vector<std::string> Repo::session_prefix() const {
  return {"-C", dir().string(), "--git-dir=" + (dir() / ".git").string(),
          "--work-tree=" + dir().string()};
}

std::string Repo::rev(const std::string& name) {
  std::string out = git({"rev-parse", "--verify", "-q", name});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void add_changes_on_both_sides(Repo& repo) {
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  // Must come before the edits: commit stages everything, which would leave nothing unstaged.
  repo.commit("base");
  repo.write("a.txt", "a2\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "b2\n");
  repo.write("new.txt", "n\n");
}

}  // namespace testsupport
