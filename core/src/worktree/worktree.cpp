// The status command and the working tree's diffs.

#include "seltra/worktree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "seltra/git.hpp"
#include "worktree/commands.hpp"
#include "worktree/hunks.hpp"
#include "worktree/loader.hpp"

namespace seltra::worktree {
namespace {

// git itself decides whether a file is binary from its first 8000 bytes.
constexpr std::size_t kBinaryProbe = 8000;

// True when the file's first kBinaryProbe bytes hold a zero byte; false when
// it can't be read (a directory, a file removed meanwhile).
bool looks_binary(const std::filesystem::path& file) {
  base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[kBinaryProbe];
  std::size_t have = 0;
  while (have < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return std::string_view(buf, have).find('\0') != std::string_view::npos;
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

Result<Diff> untracked_patch(const git::Tree& dir, const Entry& entry) {
  if (looks_binary(dir.workdir / entry.path))
    return Diff{{Hunk{"binary file", {}, std::nullopt}}, 0};
  auto child = git::Child::start(dir, commands::diff_untracked(entry.path));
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
  auto child = git::Child::start(dir, commands::diff(side, {entry.path}));
  if (!child) return child.take_error();
  HunkSplitter splitter(kKeptLines);
  if (drain(*child, splitter) != 0) return git::failure(child->err());
  return splitter.finish();
}

}  // namespace

Result<std::string> raw_status(const git::Tree& dir, const Paths& paths, IndexLock lock) {
  return git::run(dir, commands::status(paths, lock));
}

Result<Diff> patch(const git::Tree& dir, const Entry& entry, Side side) {
  if (entry.kind == ChangeKind::Untracked) return untracked_patch(dir, entry);
  return tracked_patch(dir, entry, side);
}

void Loader::start(std::size_t index) {
  batch_.reset();
  Batch& batch = batch_.emplace();
  batch.first = index;
  std::vector<std::string> paths;
  std::size_t i = index;
  for (; i < entries_.size() && paths.size() < kBatchFiles; ++i)
    if (entries_[i].kind != ChangeKind::Untracked) paths.push_back(entries_[i].path);
  batch.end = i;
  auto child = git::Child::start(dir_, commands::diff(side_, paths));
  if (child)
    batch.child.emplace(std::move(child).value());
  else
    batch.failed = true;
}

void Loader::read_until(const std::string& path) {
  Batch& batch = *batch_;
  std::string chunk;
  while (!batch.ready.count(path) && batch.child) {
    chunk.clear();
    const bool more = batch.child->read(chunk);
    if (more)
      batch.cutter.feed(chunk);
    else
      batch.cutter.finish();
    for (auto& [file, diff] : batch.cutter.take_ready()) batch.ready.emplace(file, std::move(diff));
    if (!more) {
      batch.failed = batch.child->wait() != 0;
      batch.child.reset();
    }
  }
}

Result<Diff> Loader::get(std::size_t index) {
  const Entry& entry = entries_[index];
  if (entry.kind == ChangeKind::Untracked) return untracked_patch(dir_, entry);
  if (!batch_ || index < batch_->first || index >= batch_->end) start(index);
  if (!batch_->failed) read_until(entry.path);
  if (batch_->failed) return tracked_patch(dir_, entry, side_);
  auto it = batch_->ready.find(entry.path);
  if (it == batch_->ready.end()) return Diff{};
  Diff diff = std::move(it->second);
  batch_->ready.erase(it);
  return diff;
}

}  // namespace seltra::worktree
