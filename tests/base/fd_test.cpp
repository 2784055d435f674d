/*
 * Checks that a descriptor has one owner at a time and is closed when that owner goes, by asking
 * the kernel whether the number is still open. The pipe test adds real traffic and a failing call.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <type_traits>

namespace {

using seltra::base::Fd;
using seltra::base::Pipe;

static_assert(!std::is_copy_constructible_v<Fd> && !std::is_copy_assignable_v<Fd>);
static_assert(std::is_nothrow_move_constructible_v<Fd> && std::is_nothrow_move_assignable_v<Fd>);

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesWhatItOwnsExactlyOnce) {
  Pipe pipe;
  ASSERT_EQ(seltra::base::open_pipe(pipe, O_CLOEXEC), std::error_code{});
  const int r = pipe.read.get(), w = pipe.write.get();
  EXPECT_TRUE(::fcntl(r, F_GETFD) & FD_CLOEXEC);
  {
    // The inner scope ends the new owner's life, so the check after it sees the close.
    Fd moved = std::move(pipe.read);
    EXPECT_FALSE(pipe.read);
    EXPECT_EQ(moved.get(), r);
    EXPECT_TRUE(is_open(r));
  }
  EXPECT_FALSE(is_open(r));

  Fd other;
  other = std::move(pipe.write);
  EXPECT_EQ(other.get(), w);
  // Releasing gives up ownership without closing; the raw number must be handed back by reset, or
  // it would leak.
  const int raw = other.release();
  EXPECT_FALSE(other);
  EXPECT_TRUE(is_open(raw));
  other.reset(raw);
  other.reset();
  EXPECT_FALSE(is_open(w));
}

TEST(Fd, PipeCarriesBytesAndReportsFailure) {
  Pipe pipe;
  ASSERT_EQ(seltra::base::open_pipe(pipe, O_CLOEXEC | O_NONBLOCK), std::error_code{});
  ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(pipe.read.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(::read(pipe.read.get(), &c, 1), -1);  // O_NONBLOCK: nothing more
  // Flags of -1 are expected to be refused, with the system's error number in the returned code.
  EXPECT_EQ(seltra::base::open_pipe(pipe, -1).value(), EINVAL);
}

}  // namespace
