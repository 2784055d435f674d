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
// indexes, which nothing changes.
//
// First come the walk's start points (the references' objects), many of
// them with many references: the thread reads them in the order they lie in
// the packs, while the caller takes them as they come and reads others
// itself from the other end of that order; then the caller hands the
// thread's plan what the start points gave, and the walk begins.
//
// The thread never decides anything: an object it could not read (one in an
// alternate, a damaged entry) is the caller's to read, and the caller tells
// the thread what it found, so that both walks go on alike.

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

#include "base/hash_index.hpp"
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
  // The walk begins, once the caller has read the start points and given
  // the plan what they gave (each plan has its own way).
  virtual void begin() {}
  // The next object to read; nullopt once there is none.
  virtual std::optional<Oid> next() = 0;
  // What reading the object `next` named gave: its type and its start, as
  // Reader::read_prefix gives them, or GIT_OBJECT_INVALID when neither this
  // side nor the caller could read it.
  virtual void met(const Oid& id, git_object_t type, std::string_view bytes) = 0;
  // Objects the last `met` learned of that are likely read soon: their
  // index entries are fetched meanwhile. Valid until the next call.
  virtual std::span<const Oid> soon() const { return {}; }
};

class Reader::Ahead {
 public:
  // Slots in the ring: how far the thread may run ahead of the caller.
  static constexpr std::size_t kDefaultSlots = 1024;
  // The thread's cache of delta bases: commits stored as deltas have chains
  // of commits below them, each a few hundred bytes.
  static constexpr std::size_t kCacheBytes = std::size_t{4} << 20;

  // Starts the thread on `packs` and the loose objects under `objects_dir`
  // (".../objects/"), reading first `starts`, each once (see next_start),
  // then, once the caller says `begin`, what `plan` names, as far as
  // `enough` asks.
  Ahead(std::vector<std::shared_ptr<Pack>> packs, std::string objects_dir,
        std::unique_ptr<Plan> plan, std::unique_ptr<Enough> enough, std::vector<Oid> starts = {},
        std::size_t slots = kDefaultSlots);
  // Stops the thread and waits for it: within one object's read.
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // The place in `starts` of the start point the caller takes next: each
  // place once, those of one object together; the objects the thread has
  // read first, in the order it reads them, else one from the other end of
  // that order, which the caller reads itself. nullopt once all are given.
  std::optional<std::size_t> next_start();

  // What `start` and `take` give: the object as the thread read it (bytes
  // valid until the next call), or the word that the caller reads it itself
  // (after `take`: and tells the thread with `answer` what it found).
  struct Taken {
    std::optional<Prefix> read;
    bool yours = false;
  };

  // A start point's object: as the thread read it, waiting while the
  // thread reads it; yours when the thread hasn't come to it (or couldn't
  // read it). Nothing for an id that is no start point's.
  std::optional<Taken> start(const Oid& id);

  // The walk begins: the plan was given what the start points gave.
  void begin();

  // The object `id` when the thread hands it over next (or did so earlier,
  // out of order), waiting while the thread is still reading; yours when the
  // thread could not read it (it waits for the answer, so that its walk goes
  // on from what the caller found). Not yours, and nothing, before `begin`,
  // and when the thread has stopped without it or hands over others in its
  // place.
  Taken take(const Oid& id);

  // What the caller found of the object the last `take` said is its own:
  // `type` GIT_OBJECT_INVALID when it could not be read.
  void answer(git_object_t type, std::string_view bytes);

  // How the thread served the caller: objects it read that were taken,
  // start points the caller read itself, objects the caller read because the
  // thread could not, and objects the thread read that were never taken
  // (the caller read them again, or never asked).
  struct Counts {
    std::size_t hits = 0, starts_yours = 0, misses = 0, wasted = 0;
  };
  Counts counts() const;

 private:
  struct Slot {
    Oid id;
    git_object_t type = GIT_OBJECT_INVALID;  // INVALID: not read
    bool whole = false;
    std::string bytes;
  };
  // A start point's object: who reads it, or what came of it.
  enum StartState : std::uint8_t { kFree, kThreads, kCallers, kRead, kUnread };
  struct Start {
    Oid id;
    std::atomic<std::uint8_t> state{kFree};
    Slot read;                 // once kRead; its bytes go once the caller took it
    std::uint32_t places = 0;  // its places in the list, in places_ from here
    std::uint32_t place_count = 0;
  };

  // The thread.
  void run();
  void read_starts();
  std::optional<Prefix> read(const Oid& id);
  std::optional<Prefix> read_loose(const Oid& id);
  bool put(const Oid& id, const std::optional<Prefix>& read);
  std::string_view kept(const Prefix& read) const;
  // Waits for the caller's answer about the object of the slot put last.
  bool wait_answer();
  void wake();

  // The caller.
  Slot* front();
  void pop();
  void settle();
  static std::optional<Prefix> prefix_of(const Slot& slot);
  std::optional<std::uint32_t> start_index(const Oid& id) const;

  // The thread's own.
  std::vector<std::shared_ptr<Pack>> packs_;
  std::string objects_dir_;
  std::unique_ptr<Plan> plan_;
  std::unique_ptr<Enough> enough_;
  Unpacker unpacker_;
  std::uint32_t last_pack_ = 0;
  std::string loose_;
  std::size_t unread_put_ = 0;  // slots of objects not read, put so far

  // Shared: the start points, each object once (starts_, found by id
  // through start_ids_, with its places in the list in places_; all made
  // before the thread starts); their state moves on by compare-and-swap. The
  // thread publishes the order it reads them in (order_, then ordered_).
  std::vector<Start> starts_;
  std::vector<std::uint32_t> places_;
  base::HashIndex<3, 4> start_ids_;
  std::vector<std::uint32_t> order_;
  std::atomic<bool> ordered_{false};
  std::atomic<bool> begun_{false};

  // Shared: the ring. The thread fills slots_[head_ % size] and moves
  // head_ on; the caller empties slots_[tail_ % size] and moves tail_ on.
  std::vector<Slot> slots_;
  std::atomic<std::size_t> head_{0}, tail_{0};
  std::atomic<bool> stop_{false}, finished_{false};
  // What a sleeping side waits for, 0 when it is awake: the caller for
  // head_ to reach ready_at_, the thread for tail_ to reach room_at_.
  std::atomic<std::size_t> ready_at_{0}, room_at_{0};
  std::mutex mutex_;  // for the sleeps, and the answer
  std::condition_variable moved_;
  // The answer about the last slot of an object the thread could not read
  // (`answers_` counts them; the thread waits for it to reach the number of
  // such slots it put).
  std::size_t answers_ = 0;
  git_object_t answer_type_ = GIT_OBJECT_INVALID;
  std::string answer_bytes_;

  // The caller's own.
  std::size_t front_ = 0;                // next_start's ends of order_,
  std::optional<std::size_t> back_;      // once it is known
  std::optional<std::uint32_t> giving_;  // the start whose places next_start gives
  std::uint32_t given_ = 0;              // of its places
  bool holding_ = false;                 // the front slot was handed out
  bool owes_answer_ = false;             // the front slot is the caller's to read
  std::optional<std::uint32_t> held_;    // the start point handed out last
  std::deque<Slot> strays_;              // handed over before they were asked for
  Slot stray_;                           // the stray handed out last
  Counts counts_;

  std::thread thread_;  // last: starts once the rest is built
};

}  // namespace seltra::objects
