#pragma once
// The walk's queue: the commits read but not yet taken, by dense id. The
// newest committer time comes out first; commits with equal times come out in
// the order they were queued, which is git's order.

#include <cstdint>
#include <queue>

namespace seltra::history {

class Queue {
 public:
  void push(std::int64_t time, std::uint32_t dense) { heap_.push(Entry{time, seq_++, dense}); }
  bool empty() const { return heap_.empty(); }
  // The committer time of the next commit; the queue must not be empty.
  std::int64_t top_time() const { return heap_.top().time; }
  // Takes the next commit off the queue, which must not be empty.
  std::uint32_t pop() {
    const std::uint32_t dense = heap_.top().dense;
    heap_.pop();
    return dense;
  }

 private:
  struct Entry {
    std::int64_t time;
    std::uint32_t seq;  // fewer than 2^32 commits, as the dense ids
    std::uint32_t dense;
    // std::priority_queue pops the largest: the newest, then the first queued.
    bool operator<(const Entry& o) const { return time != o.time ? time < o.time : seq > o.seq; }
  };

  std::priority_queue<Entry> heap_;
  std::uint32_t seq_ = 0;
};

}  // namespace seltra::history
