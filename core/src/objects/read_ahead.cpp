// objects::Reader::Ahead: the thread that reads ahead of a walk, and the ring
// it hands its objects over through.

#include "objects/read_ahead.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "base/fd.hpp"

namespace seltra::objects {
namespace {

// The caller, when it finds the ring empty, sleeps until the thread has
// handed over kBatch more objects (or ended); the thread, when it finds the
// ring full, until the caller has emptied half of it. Each side wakes the
// other only then, so that neither pays for a wake-up per object. The
// sleeps also end after kNap, whatever happened.
constexpr std::size_t kBatch = 32;
constexpr auto kNap = std::chrono::milliseconds(2);

// How many objects handed over before they were asked for are kept, and how
// many the caller passes before it reads the one it wants itself.
constexpr std::size_t kMostStrays = 64;

// The blocks scattered objects are read in: the start of a commit, compressed,
// takes a few hundred bytes, and a block of the usual size read for each of
// tens of thousands of start points copied mostly bytes nobody used.
constexpr std::size_t kScatteredBlockBytes = 2048;

// Loose objects larger than this are left to the caller.
constexpr std::size_t kMostLoose = std::size_t{1} << 20;

// The type named at the start of a loose object's header.
git_object_t loose_type(std::string_view name) {
  if (name == "commit") return GIT_OBJECT_COMMIT;
  if (name == "tree") return GIT_OBJECT_TREE;
  if (name == "blob") return GIT_OBJECT_BLOB;
  if (name == "tag") return GIT_OBJECT_TAG;
  return GIT_OBJECT_INVALID;
}

// `compressed` inflated whole into `out`; false for a damaged stream or one
// that inflates to more than `most` bytes.
bool inflate_whole(std::string_view compressed, std::size_t most, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out.resize(std::min<std::size_t>(most, std::max<std::size_t>(4096, compressed.size() * 4)));
  z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT_MAX));
  std::size_t have = 0;
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<unsigned char*>(out.data() + have);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - have, UINT_MAX));
    const uInt before = z.avail_out;
    rc = ::inflate(&z, Z_NO_FLUSH);
    have += before - z.avail_out;
    if (rc != Z_OK) break;
    if (z.avail_out == 0) {
      if (out.size() >= most) break;
      out.resize(std::min(most, out.size() * 2));
    } else if (z.avail_in == 0) {
      break;  // cut short
    }
  }
  inflateEnd(&z);
  out.resize(have);
  return rc == Z_STREAM_END;
}

}  // namespace

Reader::Ahead::Ahead(std::vector<std::shared_ptr<Pack>> packs, std::string objects_dir,
                     std::unique_ptr<Plan> plan, std::unique_ptr<Enough> enough, std::size_t slots)
    : packs_(std::move(packs)),
      objects_dir_(std::move(objects_dir)),
      plan_(std::move(plan)),
      enough_(std::move(enough)),
      unpacker_(packs_, kCacheBytes),
      scattered_(packs_, kScatteredBlockBytes),
      slots_(std::max<std::size_t>(slots, 1)) {
  // Signals are the caller's: the thread takes none, so a handler that puts
  // the terminal back always runs where the caller expects it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    finished_ = true;  // no thread: the caller reads everything itself
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Reader::Ahead::~Ahead() {
  stop_.store(true, std::memory_order_release);
  wake();
  if (thread_.joinable()) thread_.join();
}

void Reader::Ahead::run() {
  try {
    while (!stop_.load(std::memory_order_acquire)) {
      const auto id = plan_->next();
      if (!id) break;
      const auto got = read(*id);
      if (!put(*id, got)) break;
      if (got) {
        plan_->met(*id, got->type, got->bytes);
      } else {
        plan_->met(*id, GIT_OBJECT_INVALID, {});
      }
      if (last_pack_ < packs_.size()) {
        for (const Oid& soon : plan_->soon()) packs_[last_pack_]->prefetch(soon.bytes.data());
      }
    }
  } catch (...) {
    // Out of memory on this side: the caller reads the rest itself.
  }
  finished_.store(true, std::memory_order_release);
  wake();
}

// Wakes the other side. Taking the lock first means a sleeper that checked
// its condition under it is asleep by now, and so is woken.
void Reader::Ahead::wake() {
  { const std::lock_guard lock(mutex_); }
  moved_.notify_all();
}

// As Reader::read_prefix, on the thread's own unpacker; a loose object
// whole. An object the unpacker refuses is left to the caller, who tells why.
std::optional<Reader::Prefix> Reader::Ahead::read(const Oid& id) {
  const auto at = locate_in(packs_, last_pack_, id);
  if (!at) return read_loose(id);
  auto got = unpacker_.prefix(plan_->scattered() ? scattered_ : unpacker_.windows(), at->first,
                              at->second, id, *enough_);
  if (!got || !*got) return std::nullopt;
  return got->value();
}

// A loose object, checked against its id as libgit2 checks the ones it
// reads, so that the caller takes nothing libgit2 would refuse.
std::optional<Reader::Prefix> Reader::Ahead::read_loose(const Oid& id) {
  const std::string hex = id.hex();
  const std::string path = objects_dir_ + hex.substr(0, 2) + "/" + hex.substr(2);
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMostLoose)
    return std::nullopt;
  std::string compressed(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < compressed.size()) {
    const ssize_t n = ::read(fd.get(), compressed.data() + have, compressed.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    have += static_cast<std::size_t>(n);
  }
  if (!inflate_whole(compressed, kMostLoose, loose_)) return std::nullopt;
  const std::size_t space = loose_.find(' '), nul = loose_.find('\0');
  if (space == std::string::npos || nul == std::string::npos || space > nul) return std::nullopt;
  const git_object_t type = loose_type(std::string_view(loose_).substr(0, space));
  const std::string_view size = std::string_view(loose_).substr(space + 1, nul - space - 1);
  const std::string_view body = std::string_view(loose_).substr(nul + 1);
  if (type == GIT_OBJECT_INVALID || size != std::to_string(body.size())) return std::nullopt;
  git_oid check;
  if (git_odb_hash(&check, body.data(), body.size(), type) != 0 ||
      std::memcmp(check.id, id.bytes.data(), id.bytes.size()) != 0)
    return std::nullopt;
  return Prefix{type, body, true};
}

// Hands `read` over in the next slot, waiting for room; false once stopped.
bool Reader::Ahead::put(const Oid& id, const std::optional<Prefix>& read) {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t size = slots_.size();
  if (head - tail_.load(std::memory_order_acquire) >= size) {
    // Until half the ring is free.
    const std::size_t until = head - size + (size + 1) / 2;
    room_at_.store(until, std::memory_order_seq_cst);
    std::unique_lock lock(mutex_);
    while (head - tail_.load(std::memory_order_acquire) >= size) {
      if (stop_.load(std::memory_order_acquire)) return false;
      moved_.wait_for(lock, kNap);
    }
    room_at_.store(0, std::memory_order_relaxed);
  }
  Slot& slot = slots_[head % slots_.size()];
  slot.id = id;
  slot.type = read ? read->type : GIT_OBJECT_INVALID;
  slot.whole = read && read->whole;
  if (read) {
    slot.bytes.assign(read->bytes);
  } else {
    slot.bytes.clear();
  }
  head_.store(head + 1, std::memory_order_seq_cst);
  const std::size_t waited = ready_at_.load(std::memory_order_seq_cst);
  if (waited != 0 && head + 1 >= waited) wake();
  return true;
}

Reader::Ahead::Slot* Reader::Ahead::front() {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const auto filled = [&] { return head_.load(std::memory_order_acquire) != tail; };
  if (filled()) return &slots_[tail % slots_.size()];
  if (!finished_.load(std::memory_order_acquire)) {
    ready_at_.store(tail + std::min(kBatch, slots_.size()), std::memory_order_seq_cst);
    // A batch, unless the thread is slow to make one (a cold disk): then
    // any object, so that the caller goes on as the objects come.
    std::unique_lock lock(mutex_);
    for (bool napped = false; !finished_.load(std::memory_order_acquire); napped = true) {
      const std::size_t head = head_.load(std::memory_order_acquire);
      if (head >= ready_at_.load(std::memory_order_relaxed) || (napped && head != tail)) break;
      moved_.wait_for(lock, kNap);
    }
    ready_at_.store(0, std::memory_order_relaxed);
  }
  // Anything put before the end is seen once the end is.
  return filled() ? &slots_[tail % slots_.size()] : nullptr;
}

void Reader::Ahead::pop() {
  const std::size_t tail = tail_.load(std::memory_order_relaxed) + 1;
  tail_.store(tail, std::memory_order_seq_cst);
  const std::size_t waited = room_at_.load(std::memory_order_seq_cst);
  if (waited != 0 && tail >= waited) wake();
}

std::optional<Reader::Prefix> Reader::Ahead::prefix_of(const Slot& slot) {
  if (slot.type == GIT_OBJECT_INVALID) return std::nullopt;
  return Prefix{slot.type, slot.bytes, slot.whole};
}

std::optional<Reader::Prefix> Reader::Ahead::take(const Oid& id) {
  if (holding_) {
    holding_ = false;
    pop();
  }
  for (auto it = strays_.begin(); it != strays_.end(); ++it) {
    if (it->id != id) continue;
    stray_ = std::move(*it);
    strays_.erase(it);
    ++taken_;
    return prefix_of(stray_);
  }
  for (std::size_t passed = 0; passed <= kMostStrays; ++passed) {
    Slot* slot = front();
    if (!slot) return std::nullopt;
    if (slot->id == id) {
      holding_ = true;
      if (slot->type != GIT_OBJECT_INVALID) ++taken_;
      return prefix_of(*slot);
    }
    // Asked for later, or never: kept a while.
    if (slot->type != GIT_OBJECT_INVALID) {
      strays_.push_back(std::move(*slot));
      if (strays_.size() > kMostStrays) strays_.pop_front();
    }
    pop();
  }
  return std::nullopt;
}

}  // namespace seltra::objects
