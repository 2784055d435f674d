// The status command and the working tree's diffs.

#include "seltra/worktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "git/commands.hpp"
#include "seltra/git.hpp"
#include "worktree/diff_reader.hpp"
#include "worktree/hunks.hpp"

namespace seltra::worktree {
namespace {

// git itself decides whether a file is binary from its first 8000 bytes.
constexpr std::size_t kBinaryProbe = 8000;

// An untracked or conflicted file, opened only when it is a regular file:
// never through a link, never blocking (a FIFO or a terminal put there in
// the meantime is refused, not waited on). An empty Fd otherwise.
base::Fd open_regular(const std::filesystem::path& file) {
  base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

// Reads up to `size` bytes; fewer at the end of the file or on an error.
std::size_t read_some(const base::Fd& fd, char* buf, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::read(fd.get(), buf + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

// True when the file's first kBinaryProbe bytes hold a zero byte.
bool looks_binary(const base::Fd& fd) {
  char buf[kBinaryProbe];
  const std::size_t have = read_some(fd, buf, sizeof buf);
  return std::string_view(buf, have).find('\0') != std::string_view::npos;
}

Diff single_hunk(const char* header) {
  return Diff{{Hunk{header, {}, std::nullopt}}, 0};
}

// A symbolic link as git shows a new one: its target is the content of a
// file without a final line feed.
Diff link_diff(const std::filesystem::path& file) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
  if (n < 0) return {};
  target.resize(static_cast<std::size_t>(n));
  std::size_t lines = 1;
  for (char c : target) lines += c == '\n' ? 1 : 0;
  const bool ends_with_feed = !target.empty() && target.back() == '\n';
  if (ends_with_feed) --lines;
  std::string text =
      "@@ -0,0 +" + (lines == 1 ? std::string("1") : "1," + std::to_string(lines)) + " @@\n+";
  for (std::size_t i = 0; i < target.size(); ++i) {
    text += target[i];
    if (target[i] == '\n' && i + 1 < target.size()) text += '+';
  }
  if (!ends_with_feed) text += "\n\\ No newline at end of file\n";
  HunkSplitter splitter(kKeptLines);
  splitter.feed(text);
  Diff diff = splitter.finish();
  for (auto& hunk : diff.hunks) hunk.patch.reset();  // untracked: staged whole
  return diff;
}

// Streams the child's standard output into `splitter` and waits.
int drain(git::Child& child, HunkSplitter& splitter) {
  std::string chunk;
  while (child.read(chunk)) {
    splitter.feed(chunk);
    chunk.clear();
  }
  return child.wait();
}

// The diff of an untracked file when it needs no git run: a file gone,
// unreadable, not a regular one, a link or binary.
std::optional<Diff> untracked_without_git(const git::Tree& dir, const Entry& entry) {
  const std::filesystem::path file = dir.workdir / entry.path;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return Diff{};  // gone meanwhile
  if (S_ISLNK(st.st_mode)) return link_diff(file);
  if (!S_ISREG(st.st_mode)) return single_hunk("not a regular file");
  const base::Fd fd = open_regular(file);
  if (!fd) return Diff{};  // unreadable, or replaced meanwhile: git could not read it either
  if (looks_binary(fd)) return single_hunk("binary file");
  return std::nullopt;
}

Result<Diff> untracked_patch(const git::Tree& dir, const Entry& entry) {
  if (auto diff = untracked_without_git(dir, entry)) return std::move(*diff);
  auto child = git::Child::start(dir, git::commands::diff_untracked(entry.path));
  if (!child) return child.take_error();
  HunkSplitter splitter(kKeptLines);
  // git ends a diff of this kind with 1 whenever the sides differ; neither
  // the exit status nor standard error say anything here.
  (void)drain(*child, splitter);
  Diff diff = splitter.finish();
  for (auto& hunk : diff.hunks) hunk.patch.reset();
  return diff;
}

Result<Diff> tracked_patch(const git::Tree& dir, const Entry& entry, Side side) {
  auto child = git::Child::start(dir, git::commands::diff(side, {entry.path}));
  if (!child) return child.take_error();
  HunkSplitter splitter(kKeptLines);
  if (drain(*child, splitter) != 0) return git::failure(child->err());
  return splitter.finish();
}

}  // namespace

Result<std::string> raw_status(const git::Tree& dir, const Paths& paths, IndexLock lock) {
  // Not git::run: the paths must stay the bytes git printed.
  auto exit = git::run_and_wait(dir, git::commands::status(paths, lock));
  if (!exit) return exit.take_error();
  if (exit->code != 0) return git::failure(exit->err);
  return std::move(exit->out);
}

Result<git::Child> start_status(const git::Tree& dir, const Paths& paths, IndexLock lock) {
  return git::Child::start(dir, git::commands::status(paths, lock));
}

Result<std::string> finish_status(git::Child& child) {
  std::string out;
  while (child.read(out)) {
  }
  if (child.wait() != 0) return git::failure(child.err());
  return out;
}

bool has_conflict_markers(const git::Tree& dir, const std::string& path) {
  const base::Fd fd = open_regular(dir.workdir / path);
  if (!fd) return false;
  // A line is a marker when it begins with seven of one marker character
  // and ends there or goes on with a space: its first 8 bytes decide.
  auto is_marker = [](std::string_view head) {
    if (head.size() < 7 || head.find_first_not_of(head[0]) < 7) return false;
    if (head[0] != '<' && head[0] != '|' && head[0] != '=' && head[0] != '>') return false;
    return head.size() == 7 || head[7] == ' ' || head[7] == '\n' || head[7] == '\r';
  };
  std::string head;      // the current line's first bytes
  bool decided = false;  // its first 8 bytes were looked at
  char buf[65536];
  std::size_t n;
  do {
    n = read_some(fd, buf, sizeof buf);
    std::string_view rest(buf, n);
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view piece =
          rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
      rest.remove_prefix(piece.size());
      if (!decided) {
        head.append(piece.substr(0, 8 - head.size()));
        if (head.size() == 8) {
          if (is_marker(head)) return true;
          decided = true;
        }
      }
      if (piece.back() == '\n') {
        if (!decided && is_marker(head)) return true;
        head.clear();
        decided = false;
      }
    }
  } while (n == sizeof buf);
  return !decided && is_marker(head);
}

Result<Diff> patch(const git::Tree& dir, const Entry& entry, Side side) {
  if (entry.kind == ChangeKind::Untracked) return untracked_patch(dir, entry);
  return tracked_patch(dir, entry, side);
}

void DiffReader::start(std::size_t index) {
  batch_.reset();
  Batch& batch = batch_.emplace();
  batch.first = index;
  std::vector<std::string> paths;
  std::size_t i = index;
  for (; i < entries_.size() && paths.size() < kBatchFiles; ++i)
    if (entries_[i].kind != ChangeKind::Untracked) paths.push_back(entries_[i].path);
  batch.end = i;
  auto child = git::Child::start(dir_, git::commands::diff(side_, paths));
  if (child)
    batch.child.emplace(std::move(child).value());
  else
    batch.failed = true;
}

bool DiffReader::read_until(const std::string& path, bool block) {
  Batch& batch = *batch_;
  std::string chunk;
  while (!batch.ready.count(path) && batch.child) {
    chunk.clear();
    const bool more = block ? batch.child->read(chunk) : batch.child->read_ready(chunk);
    batch.cutter.feed(chunk);
    if (!more) batch.cutter.finish();
    for (auto& [file, diff] : batch.cutter.take_ready()) batch.ready.emplace(file, std::move(diff));
    if (!more) {
      batch.failed = batch.child->wait() != 0;
      batch.child.reset();
    } else if (!block && !batch.ready.count(path)) {
      return false;
    }
  }
  return true;
}

std::optional<Result<Diff>> DiffReader::single(std::size_t index, bool block) {
  const Entry& entry = entries_[index];
  if (!single_ || single_->index != index) {
    single_.reset();
    const bool untracked = entry.kind == ChangeKind::Untracked;
    if (untracked) {
      if (auto diff = untracked_without_git(dir_, entry)) return Result<Diff>(std::move(*diff));
    }
    auto child = git::Child::start(dir_, untracked ? git::commands::diff_untracked(entry.path)
                                                   : git::commands::diff(side_, {entry.path}));
    if (!child) return Result<Diff>(child.take_error());
    Single& fresh = single_.emplace();
    fresh.index = index;
    fresh.untracked = untracked;
    fresh.child.emplace(std::move(child).value());
  }
  Single& run = *single_;
  std::string chunk;
  for (;;) {
    chunk.clear();
    const bool more = block ? run.child->read(chunk) : run.child->read_ready(chunk);
    run.splitter.feed(chunk);
    if (!more) break;
    if (!block) return std::nullopt;
  }
  const int code = run.child->wait();
  const std::string err = run.child->err();
  const bool untracked = run.untracked;
  Diff diff = run.splitter.finish();
  single_.reset();
  // An untracked file's diff ends with 1 whenever the sides differ; neither
  // the exit status nor standard error say anything there.
  if (untracked) {
    for (auto& hunk : diff.hunks) hunk.patch.reset();
    return Result<Diff>(std::move(diff));
  }
  if (code != 0) return Result<Diff>(git::failure(err));
  return Result<Diff>(std::move(diff));
}

std::optional<Result<Diff>> DiffReader::fetch(std::size_t index, bool block) {
  const Entry& entry = entries_[index];
  if (entry.kind == ChangeKind::Untracked) return single(index, block);
  if (!batch_ || index < batch_->first || index >= batch_->end) start(index);
  if (!batch_->failed && !read_until(entry.path, block)) return std::nullopt;
  if (batch_->failed) return single(index, block);
  auto it = batch_->ready.find(entry.path);
  if (it == batch_->ready.end()) return Result<Diff>(Diff{});
  Diff diff = std::move(it->second);
  batch_->ready.erase(it);
  return Result<Diff>(std::move(diff));
}

Result<Diff> DiffReader::get(std::size_t index) {
  return std::move(*fetch(index, true));
}

std::optional<Result<Diff>> DiffReader::try_get(std::size_t index) {
  return fetch(index, false);
}

void DiffReader::watch(std::vector<pollfd>& fds) const {
  // Only the run being asked: a batch parked while a file of its own is
  // read may have output waiting, which must not end every wait at once.
  if (single_ && single_->child)
    single_->child->watch(fds);
  else if (batch_ && batch_->child)
    batch_->child->watch(fds);
}

}  // namespace seltra::worktree
