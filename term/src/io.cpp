/*
 * Writes a whole byte string to a descriptor, resuming after short writes, interrupts and a full
 * non-blocking descriptor.
 */
#include "term/io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace term {
namespace {

long system_write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code write_all(int fd, std::string_view bytes, WriteFn write_fn) {
  if (write_fn == nullptr) write_fn = system_write;
  while (!bytes.empty()) {
    const long n = write_fn(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // Zero sets no errno, so testing errno here would read a stale value.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    pollfd p{fd, POLLOUT, 0};
    // Waits without a time limit; an interrupted poll just leads to another write attempt.
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace term
