#pragma once
// The pack files the readers read, opened as they are read.
//
// A repository that is never repacked gathers hundreds of packs, and a
// process that held every pack file open had no descriptors left for the
// pipes to git or the terminal (300 packs at `ulimit -n 256`: every git
// child failed). At most a budget of pack files are open here at once, the
// least recently used closed first; a closed one opens again when read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "objects/mapping.hpp"

namespace seltra::objects {

class PackFiles {
 public:
  // Descriptors left free for everything else: the pipes of the git
  // children, the terminal, libgit2's own files.
  static constexpr std::size_t kLeftFree = 64;
  // The most pack files open at once however high the limit.
  static constexpr std::size_t kMostOpen = 256;

  // A budget of `budget` files (at least one).
  explicit PackFiles(std::size_t budget);
  // The budget the process's limit on descriptors (RLIMIT_NOFILE) allows:
  // half of what kLeftFree leaves, at least a few, at most kMostOpen.
  static std::size_t budget_from_limit();

  // Adds the file `path`, open as `file`, which keeps the size it has now;
  // its number. The file may be closed at once to keep the budget.
  std::uint32_t add(std::string path, File file);

  // Reads `count` bytes from `offset` of file `number` into `out`, opening
  // it again if it was closed (it must still have its size); false unless
  // all of them could be read. Safe from several threads.
  bool read(std::uint32_t number, std::uint64_t offset, std::size_t count, unsigned char* out);

  // How many files are open now: for tests.
  std::size_t open_count() const;

 private:
  struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::optional<File> file;
    std::uint32_t readers = 0;  // reads under way, which keep it open
    std::uint64_t used = 0;     // when last read
  };

  // Closes the least recently used file nobody is reading until fewer
  // than `most` are open; false when none could be closed.
  bool make_room(std::size_t most);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // by number; a deque keeps them in place
  std::size_t budget_;
  std::size_t open_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace seltra::objects
