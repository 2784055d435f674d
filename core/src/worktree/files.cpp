/*
 * Reads, replaces and removes whole files under the work tree, giving failures back as errors that
 * name the path. A missing file is a normal result: reading gives an empty optional and removing
 * succeeds.
 */
#include "worktree/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "seltra/text.hpp"

namespace seltra::worktree {
namespace {

Error system_error(const std::string& path) {
  return Error{text::decode_lossy(path) + ": " + std::strerror(errno)};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take only part: if 60 of 100 bytes go out, the next round sends the other 40.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::optional<File>> read_file(const git::Tree& dir, const std::string& path) {
  const std::string name = (dir.workdir / path).string();
  // O_NONBLOCK keeps open() from hanging on a FIFO without a writer, and O_NOFOLLOW makes a link
  // in the last place fail with ELOOP.
  base::Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<File>();
    if (errno == ELOOP) return Error{text::decode_lossy(path) + " is a symbolic link"};
    return system_error(path);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(path);
  if (!S_ISREG(st.st_mode)) return Error{text::decode_lossy(path) + " is not a regular file"};
  File file;
  file.permissions = st.st_mode & 07777;
  // The size is only a hint for the buffer; the loop reads to the end even if the file grows.
  file.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(path);
    if (n == 0) break;
    file.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<File>(std::move(file));
}

Status write_file(const git::Tree& dir, const std::string& path, const File& file) {
  const std::filesystem::path target = dir.workdir / path;
  // The temporary file sits in the target's own directory, so rename() stays on one file system
  // and swaps the content in one step.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".seltra-XXXXXX")).string();
  base::Fd fd(::mkstemp(temp.data()));
  if (!fd) return system_error(path);
  // mkstemp() creates the file with mode 0600, hence fchmod(); fsync() comes before the rename so
  // that the new name does not point to unwritten data.
  const bool written = write_all(fd.get(), file.bytes) &&
                       ::fchmod(fd.get(), file.permissions) == 0 && ::fsync(fd.get()) == 0;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    // The error is built before unlink(), which could overwrite errno.
    Error error = system_error(path);
    ::unlink(temp.c_str());
    return error;
  }
  return Ok{};
}

Status remove_file(const git::Tree& dir, const std::string& path) {
  const std::string name = (dir.workdir / path).string();
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return system_error(path);
  return Ok{};
}

}  // namespace seltra::worktree
