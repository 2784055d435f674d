/*
 * Shares a limited number of descriptors among the pack files. `add` registers a file under a
 * number, `read` reopens it by path when needed, and `make_room` closes idle ones. The mutex
 * guards the entries and counters but is released during the read itself, when `readers` keeps the
 * file open.
 */
#include "objects/files.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace seltra::objects {

PackFiles::PackFiles(std::size_t budget) : budget_(std::max<std::size_t>(budget, 1)) {}

std::size_t PackFiles::budget_from_limit() {
  // Too few to leave kLeftFree still gets this many: the reads go on, with
  // more opening and closing.
  constexpr std::size_t kFewest = 4;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostOpen;
  const std::size_t most = static_cast<std::size_t>(limit.rlim_cur);
  if (most <= kLeftFree + 2 * kFewest) return kFewest;
  // A limit of 256 gives (256 - 64) / 2 = 96.
  return std::min(kMostOpen, (most - kLeftFree) / 2);
}

std::uint32_t PackFiles::add(std::string path, File file) {
  const std::lock_guard lock(mutex_);
  Entry& e = entries_.emplace_back();
  e.path = std::move(path);
  e.size = file.size();
  e.used = ++clock_;
  // Without room the entry starts closed, and `read` opens it from its path.
  if (open_ < budget_ || make_room(budget_)) {
    e.file = std::move(file);
    ++open_;
  }
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

bool PackFiles::make_room(std::size_t most) {
  while (open_ >= most) {
    Entry* oldest = nullptr;
    for (Entry& e : entries_)
      if (e.file && e.readers == 0 && (!oldest || e.used < oldest->used)) oldest = &e;
    if (!oldest) return false;
    oldest->file.reset();
    --open_;
  }
  return true;
}

bool PackFiles::read(std::uint32_t number, std::uint64_t offset, std::size_t count,
                     unsigned char* out) {
  File* file = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (number >= entries_.size()) return false;
    Entry& e = entries_[number];
    if (!e.file) {
      // Over the budget while others are being read: one more for a while.
      make_room(budget_);
      auto opened = File::open(e.path);
      // Passing `open_` as the bound closes one idle file, even under budget.
      if (!opened && make_room(open_)) opened = File::open(e.path);  // out of descriptors
      if (!opened || opened->size() != e.size) return false;         // gone, or another file now
      e.file = std::move(opened);
      ++open_;
    }
    ++e.readers;
    e.used = ++clock_;
    // Stays valid without the lock: `readers` bars closing, and growing the deque moves no entry.
    file = &*e.file;
  }
  const bool ok = file->read(offset, count, out);
  const std::lock_guard lock(mutex_);
  --entries_[number].readers;
  return ok;
}

std::size_t PackFiles::open_count() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace seltra::objects
