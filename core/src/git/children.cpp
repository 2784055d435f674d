#include "git/children.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "git/spawn.hpp"

namespace seltra::git {
namespace {

using Clock = std::chrono::steady_clock;
using base::Fd;

// Without a pidfd (kernels before 5.3) a child's end is asked at intervals.
constexpr int kAskEvery = 10;
// A slice of at most this many reads of one pipe, so that a fast writer
// can't hold the caller.
constexpr int kReads = 16;

int ms_until(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}

void shorten(int& timeout, int ms) {
  if (timeout < 0 || ms < timeout) timeout = ms;
}

// Writing children still running when their set went, reaped whenever a
// set starts or takes in children: a set that goes leaves no zombie while
// the process lives on.
std::mutex orphans_lock;
std::vector<pid_t> orphans;

void adopt(pid_t pid) {
  const std::lock_guard<std::mutex> hold(orphans_lock);
  orphans.push_back(pid);
}

void reap_orphans() {
  const std::lock_guard<std::mutex> hold(orphans_lock);
  std::erase_if(orphans, [](pid_t pid) {
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    return rc != 0 && !(rc < 0 && errno == EINTR);
  });
}

// The process groups of the reading children running now, of every set:
// what a process that a signal ends can still end (end_reading_children). A
// group is listed from its start until just before its leader is reaped, so
// its id can't name another group meanwhile. A full table lists no more.
std::array<std::atomic<pid_t>, 256> reading_groups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void list_group(pid_t pid) {
  for (auto& slot : reading_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return;
  }
}

void unlist_group(pid_t pid) {
  for (auto& slot : reading_groups) {
    pid_t listed = pid;
    if (slot.compare_exchange_strong(listed, 0)) return;
  }
}

// Sends `sig` to every listed group; false when none is listed.
bool signal_listed(int sig) {
  bool any = false;
  for (const auto& slot : reading_groups) {
    if (const pid_t pid = slot.load(); pid > 0) {
      ::kill(-pid, sig);
      any = true;
    }
  }
  return any;
}

}  // namespace

void end_reading_children() noexcept {
  const int saved_errno = errno;
  if (signal_listed(SIGTERM)) {
    // As when a set goes: a grace to remove their lock files, then SIGKILL.
    timespec grace{0, std::chrono::nanoseconds(kGrace).count()};
    while (::nanosleep(&grace, &grace) < 0 && errno == EINTR) {
    }
    signal_listed(SIGKILL);
  }
  errno = saved_errno;
}

class Children::Child {
 public:
  static Result<std::unique_ptr<Child>> start(const git::Tree& dir,
                                              const std::vector<std::string>& args, Effect effect,
                                              Output output, std::string_view input) {
    ignore_sigpipe();
    auto in = memory_file("git-in", input);
    auto err = memory_file("git-err", {});
    if (!in) return in.take_error();
    if (!err) return err.take_error();
    base::Pipe pipe;
    Fd out_file;
    if (output == Output::Streamed) {
      if (const std::error_code ec = base::open_pipe(pipe, O_CLOEXEC)) return Error{ec.message()};
      // Only this end reads without blocking; git writes as usual.
      ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    } else {
      auto file = memory_file("git-out", {});
      if (!file) return file.take_error();
      out_file = std::move(file).value();
    }

    Spawn spawn;
    spawn.input_from(input.empty() ? -1 : in->get());
    spawn.output_to(output == Output::Streamed ? pipe.write.get() : out_file.get(), err->get());
    auto pid = spawn.start(dir, args);
    if (!pid) return pid.take_error();

    auto child = std::unique_ptr<Child>(new Child);
    child->pid_ = *pid;
    child->effect_ = effect;
    child->out_ = std::move(pipe.read);
    child->out_file_ = std::move(out_file);
    child->err_file_ = std::move(err).value();
    child->exit_.command = command_of(args);
    child->pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0)));
    if (effect == Effect::Reads) list_group(child->pid_);
    return child;
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (state_ == State::Reaped) return;
    if (effect_ == Effect::Reads) {
      ::kill(-pid_, SIGKILL);
      unlist_group(pid_);
    }
    adopt(pid_);
  }

  bool reads() const { return effect_ == Effect::Reads; }
  bool running() const { return state_ == State::Running; }
  bool reaped() const { return state_ == State::Reaped; }

  void watch(std::vector<pollfd>& fds, int& timeout, Clock::time_point now) const {
    if (state_ == State::Running) {
      if (pidfd_)
        fds.push_back({pidfd_.get(), POLLIN, 0});
      else
        shorten(timeout, kAskEvery);
      if (let_go_ && reads() && !killed_) shorten(timeout, ms_until(kill_at_, now));
    }
    if (out_) fds.push_back({out_.get(), POLLIN, 0});
    if (state_ == State::Ended) shorten(timeout, out_ ? ms_until(ended_at_ + kGrace, now) : 0);
  }

  void pump(Clock::time_point now) {
    read_some();
    if (state_ == State::Running) {
      if (exited()) {
        state_ = State::Ended;
        ended_at_ = now;
        // What a reading git leaves behind in its group (a textconv's
        // background job) is not wanted by anyone. The group's id can't be
        // taken by another process yet: its leader is not reaped.
        if (reads()) ::kill(-pid_, SIGKILL);
        read_some();
      } else if (let_go_ && reads() && !killed_ && now >= kill_at_) {
        ::kill(-pid_, SIGKILL);
        killed_ = true;
      }
    }
    if (state_ == State::Ended && out_ && now - ended_at_ >= kGrace) out_.reset();
    if (state_ == State::Ended && !out_) reap();
  }

  // Nobody wants the result any more.
  void let_go(Clock::time_point now) {
    let_go_ = true;
    read_.clear();
    if (!reads()) return;
    out_.reset();
    if (state_ != State::Running) return;
    ::kill(-pid_, SIGTERM);
    kill_at_ = now + kGrace;
  }

  // The process group ended now, what ever it is doing: the end of the
  // set's owner.
  void kill_group() {
    if (state_ == State::Reaped || killed_) return;
    ::kill(-pid_, SIGKILL);
    killed_ = true;
  }

  std::string take_output() { return std::exchange(read_, {}); }
  Exit take_exit() { return std::move(exit_); }
  int pidfd() const { return pidfd_.get(); }

 private:
  enum class State : std::uint8_t { Running, Ended, Reaped };
  Child() = default;

  void read_some() {
    for (int i = 0; i < kReads && out_; ++i) {
      char buf[65536];
      const ssize_t n = ::read(out_.get(), buf, sizeof buf);
      if (n > 0) {
        if (!let_go_) read_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      out_.reset();  // the end of the output, or nothing more can be read
    }
  }

  // Whether the child has ended, leaving it a zombie until reap().
  bool exited() {
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) <
               0 &&
           errno == EINTR) {
    }
    if (rc < 0) {
      // Not our child any more (reaped elsewhere): nothing to wait for.
      exit_.code = -1;
      return true;
    }
    if (info.si_pid == 0) return false;
    if (info.si_code == CLD_EXITED) {
      exit_.code = info.si_status;
    } else {
      exit_.code = -1;
      exit_.signal = info.si_status;
    }
    return true;
  }

  void reap() {
    if (reads()) unlist_group(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    state_ = State::Reaped;
    pidfd_.reset();
    exit_.out = out_file_ ? contents(out_file_) : std::exchange(read_, {});
    exit_.err = contents(err_file_);
    out_file_.reset();
    err_file_.reset();
  }

  pid_t pid_ = -1;
  Fd pidfd_, out_, out_file_, err_file_;
  Effect effect_ = Effect::Reads;
  State state_ = State::Running;
  bool let_go_ = false, killed_ = false;
  Clock::time_point ended_at_, kill_at_;
  std::string read_;
  Exit exit_;
};

Children::Children() = default;
Children::Children(Children&&) noexcept = default;
Children& Children::operator=(Children&& o) noexcept {
  if (this != &o) {
    Children gone(std::move(*this));
    list_ = std::move(o.list_);
    next_ = o.next_;
  }
  return *this;
}

// Reading children end with the set, within about two graces: SIGTERM to
// every group, then SIGKILL to what is left. Writing ones run on.
Children::~Children() {
  if (list_.empty()) return;
  auto wait_for_reading = [&] {
    const Clock::time_point until = Clock::now() + kGrace;
    std::vector<pollfd> fds;
    for (;;) {
      const Clock::time_point now = Clock::now();
      fds.clear();
      bool waiting = false;
      for (auto& e : list_) {
        if (!e.child->reads()) continue;
        e.child->pump(now);
        if (e.child->reaped()) continue;
        waiting = true;
        if (e.child->running() && e.child->pidfd() >= 0)
          fds.push_back({e.child->pidfd(), POLLIN, 0});
      }
      if (!waiting || now >= until) return;
      ::poll(fds.data(), fds.size(), std::min(ms_until(until, now), kAskEvery));
    }
  };
  const Clock::time_point now = Clock::now();
  for (auto& e : list_)
    if (e.child->reads() && !e.let_go) e.child->let_go(now);
  wait_for_reading();
  for (auto& e : list_)
    if (e.child->reads()) e.child->kill_group();
  wait_for_reading();
  reap_orphans();
}

Result<Children::Id> Children::start(const git::Tree& dir, const std::vector<std::string>& args,
                                     Tag tag, Effect effect, Output output,
                                     std::string_view input) {
  reap_orphans();
  auto child = Child::start(dir, args, effect, output, input);
  if (!child) return child.take_error();
  const Id id = ++next_;
  list_.push_back(Entry{id, tag, false, std::move(child).value()});
  return id;
}

int Children::watch(std::vector<pollfd>& fds) const {
  int timeout = -1;
  const Clock::time_point now = Clock::now();
  for (const auto& e : list_) e.child->watch(fds, timeout, now);
  return timeout;
}

void Children::pump() {
  const Clock::time_point now = Clock::now();
  for (auto& e : list_) e.child->pump(now);
}

std::vector<Ended> Children::take_ended() {
  std::vector<Ended> ended;
  for (auto& e : list_)
    if (e.child->reaped() && !e.let_go) ended.push_back({e.id, e.tag, e.child->take_exit()});
  std::erase_if(list_, [](const Entry& e) { return e.child->reaped(); });
  if (!ended.empty()) reap_orphans();
  return ended;
}

std::string Children::take_output(Id id) {
  for (auto& e : list_)
    if (e.id == id) return e.child->take_output();
  return {};
}

void Children::drop(Id id) {
  const Clock::time_point now = Clock::now();
  for (auto& e : list_) {
    if (e.id != id || e.let_go) continue;
    e.let_go = true;
    e.child->let_go(now);
  }
}

Ended Children::wait(Id id, const std::function<void(std::string_view)>& output) {
  std::vector<pollfd> fds;
  for (;;) {
    pump();
    auto it = std::find_if(list_.begin(), list_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == list_.end()) return Ended{id, {}, {}};
    if (output) {
      const std::string piece = it->child->take_output();
      if (!piece.empty()) output(piece);
    }
    if (it->child->reaped()) {
      Ended ended{id, it->tag, it->child->take_exit()};
      list_.erase(it);
      if (output && !ended.exit.out.empty()) output(std::exchange(ended.exit.out, {}));
      return ended;
    }
    fds.clear();
    const int timeout = watch(fds);
    ::poll(fds.data(), fds.size(), timeout);
  }
}

}  // namespace seltra::git
