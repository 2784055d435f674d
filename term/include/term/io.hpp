#pragma once
// Writing a whole byte string to a descriptor.

#include <cstddef>
#include <string_view>
#include <system_error>

namespace term {

// The write system call, or a stand-in with the same contract (tests inject
// interruptions and short writes through it).
using WriteFn = long (*)(int fd, const void* data, std::size_t size);

// Writes all of `bytes` to `fd`: short writes are continued, EINTR is
// retried, and a descriptor that would block is waited for with poll. Returns
// the first other error.
std::error_code write_all(int fd, std::string_view bytes, WriteFn write_fn = nullptr);

}  // namespace term
