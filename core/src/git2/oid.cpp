/*
 * Copies a libgit2 object id into an Oid byte by byte.
 */
#include "seltra/oid.hpp"

#include <git2/oid.h>

#include <cstring>

namespace seltra {

Oid Oid::from(const git_oid& id) {
  Oid o;
  std::memcpy(o.bytes.data(), id.id, o.bytes.size());
  return o;
}

}  // namespace seltra
