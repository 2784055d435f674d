#include "term/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace term {
namespace {

// A scripted write(2): each step either fails with an errno or accepts at
// most that many bytes.
struct Step {
  int error;  // 0: accept
  std::size_t max;
};
std::vector<Step> g_script;
std::size_t g_next = 0;
std::string g_written;

long scripted_write(int, const void* data, std::size_t size) {
  const Step step = g_next < g_script.size() ? g_script[g_next++] : Step{0, size};
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  const std::size_t n = std::min(size, step.max);
  g_written.append(static_cast<const char*>(data), n);
  return static_cast<long>(n);
}

TEST(WriteAll, ContinuesShortWritesAndRetriesInterruptions) {
  const struct {
    const char* name;
    std::vector<Step> script;
    std::error_code result;
    std::string written;
  } table[] = {
      {"one write", {}, {}, "0123456789"},
      {"interrupted, then short writes",
       {{EINTR, 0}, {0, 1}, {EINTR, 0}, {0, 3}, {EINTR, 0}, {EINTR, 0}},
       {},
       "0123456789"},
      {"would block, then goes on", {{0, 4}, {EAGAIN, 0}, {0, 100}}, {}, "0123456789"},
      {"error after a short write", {{0, 2}, {EIO, 0}}, {EIO, std::system_category()}, "01"},
      {"no progress is an error", {{0, 0}}, std::make_error_code(std::errc::io_error), ""},
  };
  // An empty pipe: the poll after EAGAIN finds it writable at once.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    g_script = c.script;
    g_next = 0;
    g_written.clear();
    EXPECT_EQ(write_all(fds[1], "0123456789", scripted_write), c.result);
    EXPECT_EQ(g_written, c.written);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

std::atomic<int> g_alarms{0};
void on_alarm(int) {
  g_alarms.fetch_add(1);
}

// A real pipe with a small buffer, a slow reader and a timer signal that
// interrupts the blocked writes: every byte still arrives once, in order.
TEST(WriteAll, SurvivesSignalsOnAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);

  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);

  // The reader thread must not take the signals: block them while creating it.
  sigset_t alarm_set, old;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_set, &old);
  std::string received;
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      received.append(buf, static_cast<std::size_t>(n));
      if (received.size() % 50 == 0) ::usleep(100);
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  struct sigaction sa {
  }, previous{};
  sa.sa_handler = on_alarm;  // no SA_RESTART: blocked writes come back early
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, &previous);
  itimerval every{{0, 200}, {0, 200}};
  ::setitimer(ITIMER_REAL, &every, nullptr);

  const std::error_code err = write_all(fds[1], data);

  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  EXPECT_FALSE(err) << err.message();
  EXPECT_GT(g_alarms.load(), 0);
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size()
                                << " bytes";
}

}  // namespace
}  // namespace term
