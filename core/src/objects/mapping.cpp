/*
 * Offers a file's bytes as one block of memory, mapped or copied, or through positioned reads on a
 * descriptor kept open. Both openers accept only regular files and record the size seen then,
 * which unmapping and range checks rely on later.
 */
#include "objects/mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace seltra::objects {

Mapping::~Mapping() {
  // A default or moved-from Mapping has null data_ and copied_ false, so neither branch releases
  // anything.
  if (copied_) {
    delete[] data_;
  } else if (data_) {
    ::munmap(const_cast<unsigned char*>(data_), size_);
  }
}

Mapping Mapping::copy(std::string_view bytes) {
  Mapping m;
  auto* copy = new unsigned char[bytes.size()];
  std::memcpy(copy, bytes.data(), bytes.size());
  m.data_ = copy;
  m.size_ = bytes.size();
  m.copied_ = true;
  return m;
}

std::optional<Mapping> Mapping::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<Mapping> m;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m.emplace();
      m->data_ = static_cast<const unsigned char*>(p);
      m->size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  ::close(fd);
  // The pages stay mapped after the descriptor is closed.
  return m;
}

void Mapping::forget() const {
  if (data_) ::madvise(const_cast<unsigned char*>(data_), size_, MADV_DONTNEED);
}

std::optional<File> File::open(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  File f;
  f.fd_ = std::move(fd);
  f.size_ = static_cast<std::uint64_t>(st.st_size);
  return f;
}

bool File::read(std::uint64_t offset, std::size_t count, unsigned char* out) const {
  // Subtracting after the first test can't wrap, as offset + count could: with size_ 100, offset
  // 90 and count 20, 20 > 10 returns false.
  if (offset > size_ || count > size_ - offset) return false;
  while (count > 0) {
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::pread(fd_.get(), out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file got shorter
    out += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace seltra::objects
