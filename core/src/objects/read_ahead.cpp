// objects::Reader::Ahead: the thread that reads ahead of a walk, and the ring
// it hands its objects over through.

#include "objects/read_ahead.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// How many objects the caller passes before it reads the one it wants
// itself, and how many of them it keeps for later: the walks of both sides
// ask for the same objects in the same order, so neither limit is reached
// unless they part.
constexpr std::size_t kMostPassed = 64;
constexpr std::size_t kMostStrays = 4096;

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
                     std::unique_ptr<Plan> plan, std::unique_ptr<Enough> enough,
                     std::vector<Oid> starts, std::size_t slots)
    : packs_(std::move(packs)),
      objects_dir_(std::move(objects_dir)),
      plan_(std::move(plan)),
      enough_(std::move(enough)),
      unpacker_(packs_, kCacheBytes),
      slots_(std::max<std::size_t>(slots, 1)) {
  // Each object once, with its places in the list.
  std::vector<std::uint32_t> start_of(starts.size());
  std::vector<std::uint32_t> first;  // a place of each object
  start_ids_.reserve(starts.size());
  for (std::uint32_t i = 0; i < starts.size(); ++i) {
    const Oid& id = starts[i];
    const auto n = static_cast<std::uint32_t>(first.size());
    start_of[i] = start_ids_.find_or_insert(
        OidHash{}(id), [&](std::uint32_t k) { return starts[first[k]] == id; }, [&] { return n; });
    if (start_of[i] == n) first.push_back(i);
  }
  starts_ = std::vector<Start>(first.size());
  for (std::size_t k = 0; k < first.size(); ++k) starts_[k].id = starts[first[k]];
  for (const std::uint32_t k : start_of) ++starts_[k].place_count;
  for (std::uint32_t k = 0, at = 0; k < starts_.size(); at += starts_[k++].place_count)
    starts_[k].places = at;
  places_.resize(starts.size());
  std::vector<std::uint32_t> filled(starts_.size(), 0);
  for (std::uint32_t i = 0; i < starts.size(); ++i)
    places_[starts_[start_of[i]].places + filled[start_of[i]]++] = i;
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
    read_starts();
    // The walk starts from what the caller made of the start points.
    {
      std::unique_lock lock(mutex_);
      while (!begun_.load(std::memory_order_acquire)) {
        if (stop_.load(std::memory_order_acquire)) break;
        moved_.wait_for(lock, kNap);
      }
    }
    if (begun_.load(std::memory_order_acquire)) plan_->begin();
    while (!stop_.load(std::memory_order_acquire)) {
      const auto id = plan_->next();
      if (!id) break;
      const auto got = read(*id);
      if (!put(*id, got)) break;
      if (got) {
        plan_->met(*id, got->type, got->bytes);
      } else {
        // What the caller found instead, so that the walk here goes on as
        // the caller's does.
        if (!wait_answer()) break;
        plan_->met(*id, answer_type_, answer_bytes_);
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

// The start points in the order their entries lie in the packs (those in
// none last, in their own order), each read unless the caller took it
// first.
void Reader::Ahead::read_starts() {
  struct Place {
    std::uint32_t pack;
    std::uint64_t offset;
    std::uint32_t start;
  };
  std::vector<Place> order;
  order.reserve(starts_.size());
  for (std::uint32_t t = 0; t < starts_.size(); ++t) {
    const auto at = locate_in(packs_, last_pack_, starts_[t].id);
    order.push_back(at ? Place{at->first, at->second, t} : Place{UINT32_MAX, t, t});
  }
  std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
    return a.pack != b.pack ? a.pack < b.pack : a.offset < b.offset;
  });
  order_.reserve(order.size());
  for (const Place& p : order) order_.push_back(p.start);
  ordered_.store(true, std::memory_order_release);
  for (const Place& p : order) {
    if (stop_.load(std::memory_order_acquire)) return;
    Start& start = starts_[p.start];
    std::uint8_t free = kFree;
    if (!start.state.compare_exchange_strong(free, kThreads, std::memory_order_acq_rel)) continue;
    std::optional<Prefix> got;
    if (p.pack == UINT32_MAX) {
      got = read_loose(start.id);
    } else if (auto found =
                   unpacker_.prefix(unpacker_.windows(), p.pack, p.offset, start.id, *enough_);
               found && *found) {
      got = found->value();
    }
    start.read.id = start.id;
    start.read.type = got ? got->type : GIT_OBJECT_INVALID;
    start.read.whole = got && got->whole;
    if (got) start.read.bytes.assign(kept(*got));
    start.state.store(got ? kRead : kUnread, std::memory_order_release);
  }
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
  auto got = unpacker_.prefix(unpacker_.windows(), at->first, at->second, id, *enough_);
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
// A slot of an object not read wakes the caller at once: this side waits for
// its answer.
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
    slot.bytes.assign(kept(*read));
  } else {
    slot.bytes.clear();
  }
  head_.store(head + 1, std::memory_order_seq_cst);
  const std::size_t waited = ready_at_.load(std::memory_order_seq_cst);
  if (!read || (waited != 0 && head + 1 >= waited)) wake();
  return true;
}

bool Reader::Ahead::wait_answer() {
  // Each slot of an object not read gets one answer, maybe before this side
  // comes to wait for it.
  ++unread_put_;
  std::unique_lock lock(mutex_);
  while (answers_ < unread_put_) {
    if (stop_.load(std::memory_order_acquire)) return false;
    moved_.wait_for(lock, kNap);
  }
  return true;
}

Reader::Ahead::Slot* Reader::Ahead::front() {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const auto filled = [&] { return head_.load(std::memory_order_acquire) != tail; };
  if (filled()) return &slots_[tail % slots_.size()];
  if (!finished_.load(std::memory_order_acquire)) {
    ready_at_.store(tail + std::min(kBatch, slots_.size()), std::memory_order_seq_cst);
    // A batch, unless the thread is slow to make one (a cold disk) or waits
    // for an answer: then any object, so that the caller goes on as the
    // objects come.
    std::unique_lock lock(mutex_);
    for (bool napped = false; !finished_.load(std::memory_order_acquire); napped = true) {
      const std::size_t head = head_.load(std::memory_order_acquire);
      if (head >= ready_at_.load(std::memory_order_relaxed) || (napped && head != tail)) break;
      if (head != tail && slots_[(head - 1) % slots_.size()].type == GIT_OBJECT_INVALID) break;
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

// What the caller owes the thread and holds of it, settled before anything
// else is asked: an object it was told to read and left without an answer
// is taken as unreadable there, so that the thread never waits for ever;
// the start point handed out last goes.
void Reader::Ahead::settle() {
  if (owes_answer_) answer(GIT_OBJECT_INVALID, {});
  if (held_) {
    Start& start = starts_[*held_];
    // A tag may be named again; its bytes stay.
    if (start.read.type == GIT_OBJECT_COMMIT) std::string().swap(start.read.bytes);
    held_.reset();
  }
}

void Reader::Ahead::answer(git_object_t type, std::string_view bytes) {
  if (!owes_answer_) return;
  owes_answer_ = false;
  {
    const std::lock_guard lock(mutex_);
    answer_type_ = type;
    answer_bytes_.assign(bytes);
    ++answers_;
  }
  wake();
}

// What the caller reads of a prefix the thread read (all of a whole object).
std::string_view Reader::Ahead::kept(const Prefix& read) const {
  return read.whole ? read.bytes : read.bytes.substr(0, enough_->needed());
}

Reader::Ahead::Counts Reader::Ahead::counts() const {
  Counts counts = counts_;
  // Read and never taken: what is kept, and what is still in the ring.
  counts.wasted += strays_.size();
  const std::size_t head = head_.load(std::memory_order_acquire);
  for (std::size_t at = tail_.load(std::memory_order_relaxed) + (holding_ ? 1 : 0); at < head; ++at)
    if (slots_[at % slots_.size()].type != GIT_OBJECT_INVALID) ++counts.wasted;
  return counts;
}

std::optional<std::uint32_t> Reader::Ahead::start_index(const Oid& id) const {
  if (starts_.empty()) return std::nullopt;
  return start_ids_.find(OidHash{}(id), [&](std::uint32_t t) { return starts_[t].id == id; });
}

std::optional<std::size_t> Reader::Ahead::next_start() {
  for (;;) {
    if (giving_) {
      const Start& start = starts_[*giving_];
      if (given_ < start.place_count) return places_[start.places + given_++];
      giving_.reset();
    }
    if (starts_.empty()) return std::nullopt;
    // The thread's order: a few milliseconds after it started.
    while (!ordered_.load(std::memory_order_acquire)) {
      if (finished_.load(std::memory_order_acquire)) {
        // No order came: the caller's own.
        for (std::uint32_t k = 0; k < starts_.size(); ++k) order_.push_back(k);
        ordered_.store(true, std::memory_order_release);
        break;
      }
      std::unique_lock lock(mutex_);
      moved_.wait_for(lock, kNap);
    }
    if (!back_) back_ = order_.size();
    if (front_ == *back_) return std::nullopt;
    // The next the thread has read, or the last it will come to.
    const std::uint8_t state = starts_[order_[front_]].state.load(std::memory_order_acquire);
    giving_ = state == kRead || state == kUnread ? order_[front_++] : order_[--*back_];
    given_ = 0;
  }
}

std::optional<Reader::Ahead::Taken> Reader::Ahead::start(const Oid& id) {
  const auto t = start_index(id);
  // The one handed out last may be asked again at once (a start point
  // peeled, then read): it stays until another is asked.
  if (t && held_ == t) return Taken{prefix_of(starts_[*t].read), false};
  settle();
  if (!t) return std::nullopt;
  Start& start = starts_[*t];
  for (int spins = 0;; ++spins) {
    std::uint8_t state = start.state.load(std::memory_order_acquire);
    if (state == kRead) {
      ++counts_.hits;
      held_ = *t;
      return Taken{prefix_of(start.read), false};
    }
    // Not come to yet, not readable there, or left by a thread that ended.
    const bool ended = finished_.load(std::memory_order_acquire);
    if (state == kFree || state == kUnread || state == kCallers || (state == kThreads && ended)) {
      if (state == kCallers ||
          start.state.compare_exchange_strong(state, kCallers, std::memory_order_acq_rel)) {
        ++counts_.starts_yours;
        return Taken{std::nullopt, true};
      }
      continue;
    }
    // The thread reads it now: a few microseconds.
    if (spins < 1000) {
      std::this_thread::yield();
    } else {
      std::unique_lock lock(mutex_);
      moved_.wait_for(lock, kNap);
    }
  }
}

void Reader::Ahead::begin() {
  settle();
  {
    const std::lock_guard lock(mutex_);
    begun_.store(true, std::memory_order_release);
  }
  moved_.notify_all();
}

Reader::Ahead::Taken Reader::Ahead::take(const Oid& id) {
  settle();
  if (!begun_.load(std::memory_order_relaxed)) return Taken{};
  if (holding_) {
    holding_ = false;
    pop();
  }
  for (auto it = strays_.begin(); it != strays_.end(); ++it) {
    if (it->id != id) continue;
    stray_ = std::move(*it);
    strays_.erase(it);
    ++counts_.hits;
    return Taken{prefix_of(stray_), false};
  }
  for (std::size_t passed = 0; passed <= kMostPassed; ++passed) {
    Slot* slot = front();
    if (!slot) return Taken{};
    if (slot->id == id) {
      holding_ = true;
      if (slot->type != GIT_OBJECT_INVALID) {
        ++counts_.hits;
        return Taken{prefix_of(*slot), false};
      }
      ++counts_.misses;
      owes_answer_ = true;
      return Taken{std::nullopt, true};
    }
    // Asked for later, or never: kept, unless far too many are.
    if (slot->type != GIT_OBJECT_INVALID) {
      strays_.push_back(std::move(*slot));
      if (strays_.size() > kMostStrays) {
        strays_.pop_front();
        ++counts_.wasted;
      }
    } else {
      // The thread waits for what the caller makes of this one.
      owes_answer_ = true;
      settle();
    }
    pop();
  }
  return Taken{};
}

}  // namespace seltra::objects
