#pragma once
// Reading ahead of a walk on a second thread.
//
// A walk without a commit-graph spends most of its time inflating commits,
// one after the other, each found only once its child was read. The thread
// here runs the same walk (its `Plan`) on its own: it finds each object,
// inflates its start (a delta: resolves it whole) and hands it over through
// a ring of slots, in the order the walk will ask for them, while the caller
// works on the rows. The thread has its own unpacker (windows, zlib stream,
// cache of delta bases) and plan, and reads the pack files and their mapped
// indexes, which nothing changes; the ring is all it shares with the caller.
//
// It never decides anything: an object it could not read (one in an
// alternate, a damaged entry) is handed over as unread, and the caller reads
// it as it would without the thread. An object handed over out of the order
// asked for is kept a while; one never handed over is read by the caller.

#include <git2.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "objects/inflater.hpp"
#include "objects/objects.hpp"
#include "objects/pack.hpp"
#include "objects/unpacker.hpp"
#include "objects/windows.hpp"
#include "seltra/oid.hpp"

namespace seltra::objects {

// What the thread reads next and what it learns from each object: the walk
// it runs, on that thread only.
class Plan {
 public:
  virtual ~Plan() = default;
  // The next object to read; nullopt once there is none.
  virtual std::optional<Oid> next() = 0;
  // What reading the object `next` named gave: its type and its start, as
  // Reader::read_prefix gives them, or GIT_OBJECT_INVALID when it could not
  // be read here.
  virtual void met(const Oid& id, git_object_t type, std::string_view bytes) = 0;
  // Objects the last `met` learned of that are likely read soon: their
  // index entries are fetched meanwhile. Valid until the next call.
  virtual std::span<const Oid> soon() const { return {}; }
  // Whether the objects named now lie scattered over the packs (start
  // points), rather than mostly next to each other (a walk's commits):
  // those are read in smaller pieces.
  virtual bool scattered() const { return false; }
};

class Reader::Ahead {
 public:
  // Slots in the ring: how far the thread may run ahead of the caller.
  static constexpr std::size_t kDefaultSlots = 1024;
  // The thread's cache of delta bases: commits stored as deltas have chains
  // of commits below them, each a few hundred bytes.
  static constexpr std::size_t kCacheBytes = std::size_t{4} << 20;

  // Starts the thread on `packs` and the loose objects under `objects_dir`
  // (".../objects/"), reading what `plan` names as far as `enough` asks.
  Ahead(std::vector<std::shared_ptr<Pack>> packs, std::string objects_dir,
        std::unique_ptr<Plan> plan, std::unique_ptr<Enough> enough,
        std::size_t slots = kDefaultSlots);
  // Stops the thread and waits for it: within one object's read.
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // The object `id` when the thread read it and hands it over next (or did
  // so earlier, out of order); waits while the thread is still reading.
  // nullopt when the thread could not read it, has stopped without it, or
  // hands over others in its place. The bytes stay valid until the next
  // take.
  std::optional<Prefix> take(const Oid& id);

  // How many objects were taken from the thread: for tests.
  std::size_t taken() const { return taken_; }

 private:
  struct Slot {
    Oid id;
    git_object_t type = GIT_OBJECT_INVALID;  // INVALID: not read
    bool whole = false;
    std::string bytes;
  };

  // The thread.
  void run();
  std::optional<Prefix> read(const Oid& id);
  std::optional<Prefix> read_loose(const Oid& id);
  bool put(const Oid& id, const std::optional<Prefix>& read);
  void wake();

  // The caller.
  Slot* front();
  void pop();
  static std::optional<Prefix> prefix_of(const Slot& slot);

  // The thread's own.
  std::vector<std::shared_ptr<Pack>> packs_;
  std::string objects_dir_;
  std::unique_ptr<Plan> plan_;
  std::unique_ptr<Enough> enough_;
  Unpacker unpacker_;
  Windows scattered_;
  std::uint32_t last_pack_ = 0;
  std::string loose_;

  // Shared: the ring. The thread fills slots_[head_ % size] and moves
  // head_ on; the caller empties slots_[tail_ % size] and moves tail_ on.
  std::vector<Slot> slots_;
  std::atomic<std::size_t> head_{0}, tail_{0};
  std::atomic<bool> stop_{false}, finished_{false};
  // What a sleeping side waits for, 0 when it is awake: the caller for
  // head_ to reach ready_at_, the thread for tail_ to reach room_at_.
  std::atomic<std::size_t> ready_at_{0}, room_at_{0};
  std::mutex mutex_;  // only for the sleeps
  std::condition_variable moved_;

  // The caller's own.
  bool holding_ = false;     // the front slot was handed out
  std::deque<Slot> strays_;  // handed over before they were asked for
  Slot stray_;               // the stray handed out last
  std::size_t taken_ = 0;

  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace seltra::objects
