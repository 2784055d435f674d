/*
 * Closes descriptors and makes pipes, whose two ends pass to their owners through Fd::reset.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace seltra::base {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code open_pipe(Pipe& out, int flags) {
  int fds[2];
  // Returning here leaves `out` with the descriptors it already held.
  if (::pipe2(fds, flags) != 0) return {errno, std::system_category()};
  out.read.reset(fds[0]);
  out.write.reset(fds[1]);
  return {};
}

}  // namespace seltra::base
