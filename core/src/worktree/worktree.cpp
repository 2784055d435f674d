// The status command and the working tree's diffs.

#include "seltra/worktree.hpp"

#include <fcntl.h>
#include <poll.h>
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

}  // namespace

// git status lists an untracked folder (all of whose files are untracked)
// as one entry, its path ending in "/".
bool is_folder(const Entry& entry) {
  return entry.kind == ChangeKind::Untracked && !entry.path.empty() && entry.path.back() == '/';
}

// The most files an untracked folder's listing shows: about what the Diff
// pane loads of one side at a time.
constexpr std::size_t kFolderLines = 2048;

std::optional<Diff> untracked_without_git(const git::Tree& dir, const Entry& entry) {
  const std::filesystem::path file = dir.workdir / entry.path;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return Diff{};  // gone meanwhile
  if (S_ISLNK(st.st_mode)) return link_diff(file);
  if (S_ISDIR(st.st_mode) && is_folder(entry)) return std::nullopt;  // its files are listed
  if (!S_ISREG(st.st_mode)) return single_hunk("not a regular file");
  const base::Fd fd = open_regular(file);
  if (!fd) return Diff{};  // unreadable, or replaced meanwhile: git could not read it either
  if (looks_binary(fd)) return single_hunk("binary file");
  return std::nullopt;
}

Diff untracked_diff(HunkSplitter& splitter) {
  Diff diff = splitter.finish();
  for (auto& hunk : diff.hunks) hunk.patch.reset();
  return diff;
}

namespace {

// Runs a diff to its end, its output cut by `splitter` as it comes.
Result<git::Exit> run_diff(const git::Tree& dir, const std::vector<std::string>& args,
                           HunkSplitter& splitter) {
  git::Children children;
  auto id = children.start(dir, args, {}, git::Effect::Reads, git::Output::Streamed);
  if (!id) return id.take_error();
  return children.wait(*id, [&](std::string_view piece) { splitter.feed(piece); }).exit;
}

Result<Diff> untracked_patch(const git::Tree& dir, const Entry& entry) {
  if (auto diff = untracked_without_git(dir, entry)) return std::move(*diff);
  if (is_folder(entry)) {
    auto listed = git::run_and_wait(dir, git::commands::untracked_files(entry.path));
    if (!listed) return listed.take_error();
    return folder_listing(listed->out, kFolderLines);
  }
  HunkSplitter splitter(kKeptLines);
  auto exit = run_diff(dir, git::commands::diff_untracked(entry.path), splitter);
  if (!exit) return exit.take_error();
  return untracked_diff(splitter);
}

Result<Diff> tracked_patch(const git::Tree& dir, const Entry& entry, Side side) {
  HunkSplitter splitter(kKeptLines);
  auto exit = run_diff(dir, git::commands::diff(side, {entry.path}), splitter);
  if (!exit) return exit.take_error();
  if (exit->code != 0) return git::failure(*exit);
  return splitter.finish();
}

}  // namespace

Result<std::string> raw_status(const git::Tree& dir, const Paths& paths, IndexLock lock) {
  // Not git::run: the paths must stay the bytes git printed.
  auto exit = git::run_and_wait(dir, git::commands::status(paths, lock));
  if (!exit) return exit.take_error();
  if (exit->code != 0) return git::failure(*exit);
  return std::move(exit->out);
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

DiffReader::DiffReader(git::Children& children, git::Tag tag, git::Tree dir, Side side,
                       std::vector<Entry> entries)
    : children_(children),
      tag_(tag),
      dir_(std::move(dir)),
      side_(side),
      entries_(std::move(entries)) {}

DiffReader::~DiffReader() {
  if (batch_ && !batch_->exit) drop(batch_->id);
  if (single_ && !single_->exit) drop(single_->id);
}

void DiffReader::drop(git::Children::Id id) {
  if (id != 0) children_.drop(id);
}

void DiffReader::start(std::size_t index) {
  if (batch_ && !batch_->exit) drop(batch_->id);
  batch_.reset();
  Batch& batch = batch_.emplace();
  batch.first = index;
  std::vector<std::string> paths;
  std::size_t i = index;
  for (; i < entries_.size() && paths.size() < kBatchFiles; ++i)
    if (entries_[i].kind != ChangeKind::Untracked) paths.push_back(entries_[i].path);
  batch.end = i;
  auto id = children_.start(dir_, git::commands::diff(side_, paths), tag_, git::Effect::Reads,
                            git::Output::Streamed);
  if (id)
    batch.id = *id;
  else
    batch.exit.emplace();  // failed: each file is run on its own
}

bool DiffReader::failed() const {
  return batch_->exit && batch_->exit->code != 0;
}

std::optional<Result<Diff>> DiffReader::single(std::size_t index) {
  const Entry& entry = entries_[index];
  const bool untracked = entry.kind == ChangeKind::Untracked;
  if (!single_ || single_->index != index) {
    if (single_ && !single_->exit) drop(single_->id);
    single_.reset();
    if (untracked) {
      if (auto diff = untracked_without_git(dir_, entry)) return Result<Diff>(std::move(*diff));
    }
    const bool folder = is_folder(entry);
    auto id = children_.start(dir_,
                              folder      ? git::commands::untracked_files(entry.path)
                              : untracked ? git::commands::diff_untracked(entry.path)
                                          : git::commands::diff(side_, {entry.path}),
                              tag_, git::Effect::Reads,
                              folder ? git::Output::Whole : git::Output::Streamed);
    if (!id) return Result<Diff>(id.take_error());
    Single& fresh = single_.emplace();
    fresh.index = index;
    fresh.id = *id;
    fresh.folder = folder;
  }
  Single& run = *single_;
  if (!run.exit) {
    if (!run.folder) run.splitter.feed(children_.take_output(run.id));
    return std::nullopt;
  }
  if (run.folder) {
    Diff listed = folder_listing(run.exit->out, kFolderLines);
    single_.reset();
    return Result<Diff>(std::move(listed));
  }
  const git::Exit exit = std::move(*run.exit);
  Diff diff = untracked ? untracked_diff(run.splitter) : run.splitter.finish();
  single_.reset();
  if (!untracked && exit.code != 0) return Result<Diff>(git::failure(exit));
  return Result<Diff>(std::move(diff));
}

std::optional<Result<Diff>> DiffReader::try_get(std::size_t index) {
  const Entry& entry = entries_[index];
  if (entry.kind == ChangeKind::Untracked) return single(index);
  if (!batch_ || index < batch_->first || index >= batch_->end) start(index);
  Batch& batch = *batch_;
  if (!batch.exit) {
    batch.cutter.feed(children_.take_output(batch.id));
    for (auto& [file, diff] : batch.cutter.take_ready()) batch.ready.emplace(file, std::move(diff));
  }
  if (failed()) return single(index);
  auto it = batch.ready.find(entry.path);
  if (it == batch.ready.end()) {
    if (!batch.exit) return std::nullopt;
    return Result<Diff>(Diff{});  // git printed nothing for it
  }
  Diff diff = std::move(it->second);
  batch.ready.erase(it);
  return Result<Diff>(std::move(diff));
}

Result<Diff> DiffReader::get(std::size_t index) {
  std::vector<pollfd> fds;
  for (;;) {
    children_.pump();
    for (git::Ended& done : children_.take_ended()) take(done);
    if (auto got = try_get(index)) return std::move(*got);
    fds.clear();
    const int timeout = children_.watch(fds);
    ::poll(fds.data(), fds.size(), timeout);
  }
}

bool DiffReader::take(git::Ended& done) {
  if (batch_ && !batch_->exit && done.id == batch_->id) {
    batch_->cutter.feed(done.exit.out);
    batch_->cutter.finish();
    for (auto& [file, diff] : batch_->cutter.take_ready())
      batch_->ready.emplace(file, std::move(diff));
    batch_->exit = std::move(done.exit);
    return true;
  }
  if (single_ && !single_->exit && done.id == single_->id) {
    if (!single_->folder) single_->splitter.feed(done.exit.out);
    single_->exit = std::move(done.exit);
    return true;
  }
  return false;
}

}  // namespace seltra::worktree
