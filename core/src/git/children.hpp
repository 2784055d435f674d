#pragma once
// The running git children of one owner (a Session, or one call that waits
// for its child), in one set: each tagged with what asked for it and the
// generation of the state that asked, watched in one poll beside whatever
// else the owner waits on, and taken in one place once it has ended.
//
// A child's end is its pidfd, never its pipes: a grandchild that keeps
// git's standard output open (a textconv or an external diff driver that
// starts a background job) can't hold the owner. What the child wrote is
// read while readable; once it has ended, a pipe that stays open is closed
// after kGrace and the output is what was read.
//
// Every child leads a process group of its own (it runs in a session of its
// own). One that only reads (status, diff) is ended as a group when its
// owner lets it go: first SIGTERM, on which git removes the lock files it
// holds (a diff refreshes the index under index.lock), then, after kGrace,
// SIGKILL for what ignored it. What a reading child leaves in its group when
// it ends is killed too. A child that writes (add, reset, apply, commit,
// switch) is never signalled: let go, it is left to finish, and reaped by
// the set when it does, so that no zombie is left behind.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "seltra/git.hpp"
#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra::git {

// What asked for a child: the kinds of git runs of a Session, and a call
// that waits for its own child.
enum class Job : std::uint8_t { Status, Poll, Fill, Action, Refs, Call };

struct Tag {
  Job job = Job::Call;
  std::uint64_t epoch = 0;  // the generation of the asker's state
  friend bool operator==(const Tag&, const Tag&) = default;
};

// Whether a child only reads (it may then be ended when nobody wants it) or
// changes the repository (it always runs to its end).
enum class Effect : std::uint8_t { Reads, Writes };

// How its standard output comes: whole at its end, through an anonymous
// file (git never waits for a reader, and never dies of one that went
// away), or streamed through a pipe as git writes it (a diff that may be
// huge is cut as it comes and needs not be held whole).
enum class Output : std::uint8_t { Whole, Streamed };

// How long a pipe may stay open after its child ended, and how long a
// reading child that was let go has to end on SIGTERM.
inline constexpr std::chrono::milliseconds kGrace{100};

// A child that ended, as the set hands it out.
struct Ended {
  std::uint64_t id = 0;
  Tag tag;
  // For a streamed child, `out` holds what take_output did not take.
  Exit exit;
};

class Children {
 public:
  using Id = std::uint64_t;

  Children();
  ~Children();
  Children(Children&&) noexcept;
  Children& operator=(Children&&) noexcept;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  // Starts `git -C dir args...` with `input` on its standard input (empty:
  // /dev/null) and standard error collected whole. Fails only when the
  // process can't be started.
  Result<Id> start(const git::Tree& dir, const std::vector<std::string>& args, Tag tag,
                   Effect effect, Output output = Output::Whole, std::string_view input = {});

  // Appends what to wait on; returns how long the wait may last at most in
  // milliseconds (-1: until something is ready).
  int watch(std::vector<pollfd>& fds) const;
  // Reads what the streamed children have written (a bounded amount each)
  // and takes note of ends. Never blocks.
  void pump();
  // The children that ended since the last call, oldest first, each once;
  // they leave the set.
  std::vector<Ended> take_ended();
  // What the streamed child `id` wrote since the last call.
  std::string take_output(Id id);
  // Lets the child go (see the top of this file); its result never comes.
  void drop(Id id);
  // Lets go every child whose tag `pred` picks.
  template <class Pred>
  void drop_if(Pred pred) {
    for (const auto& c : list_)
      if (!c.let_go && pred(c.tag)) drop(c.id);
  }

  // Whether a child that was not let go runs with a tag `pred` picks.
  template <class Pred>
  bool any(Pred pred) const {
    for (const auto& c : list_)
      if (!c.let_go && pred(c.tag)) return true;
    return false;
  }
  // Whether the set holds nothing to wait for, children let go included.
  bool empty() const { return list_.empty(); }

  // Waits until the child `id` has ended and takes it, handing what a
  // streamed child writes to `output` as it comes: what a caller that has
  // nothing else to do uses. The set's other children are pumped meanwhile
  // but not taken.
  Ended wait(Id id, const std::function<void(std::string_view)>& output = {});

 private:
  class Child;
  struct Entry {
    Id id = 0;
    Tag tag;
    bool let_go = false;
    std::unique_ptr<Child> child;
  };
  std::vector<Entry> list_;
  Id next_ = 0;
};

}  // namespace seltra::git
