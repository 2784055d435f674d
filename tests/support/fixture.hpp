#pragma once
// Small isolated fixture repositories, built by running git with fixed names,
// e-mails and dates, in a private HOME with system and global configuration
// off and TZ=UTC. The environment is isolated once, before main runs, so that
// libgit2 inside the test process sees the same empty configuration.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the current directory for as long as it lives.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(saved_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

class Repo {
 public:
  // `git init` with the initial branch "main"; `bare` makes a repository
  // without a work tree.
  explicit Repo(bool bare = false);

  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs git in the repository; a non-zero exit fails the current test.
  // Returns standard output.
  std::string git(const std::vector<std::string>& args);
  Outcome try_git(const std::vector<std::string>& args);

  void write(const std::string& rel, const std::string& content);
  void remove(const std::string& rel);

  // `git add -A` and a commit dated at the clock, which then moves on by
  // 60 seconds. Returns the new commit's full id.
  std::string commit(const std::string& message);
  // Sets the clock (seconds since the epoch) for the next commits.
  void set_clock(std::int64_t seconds) { clock_ = seconds; }
  std::int64_t clock() const { return clock_; }
  // Runs git with author and committer dates set to the clock (and moves it
  // on), for merges and other commands that write commits.
  std::string git_at_clock(const std::vector<std::string>& args);

  std::string rev(const std::string& name);  // full id of a revision

  // What a Session opened here puts before every git command it runs: "-C"
  // and the work tree, then the repository and the work tree by name.
  std::vector<std::string> session_prefix() const;

 private:
  TempDir dir_;
  std::int64_t clock_ = 1700000000;
};

// A small work tree with changes on both sides of the index: a.txt and
// b.txt committed ("base"); then a.txt changed and staged, b.txt changed and
// new.txt created, both left unstaged.
void add_changes_on_both_sides(Repo& repo);

// The lines of a command's output, without their line feeds; a final line
// feed ends the last line rather than starting an empty one.
std::vector<std::string> lines(const std::string& text);

}  // namespace testsupport
