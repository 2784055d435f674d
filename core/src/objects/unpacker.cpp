// objects::Reader::Unpacker: pack entries inflated, delta chains resolved
// through a least-recently-used cache of bases, with a bound on their depth
// and a check for loops.

#include "objects/unpacker.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <utility>

namespace seltra::objects {
namespace {

// The most that `compressed` bytes of a zlib stream can inflate to: deflate's
// densest code spends one bit on 258 bytes, 1032 bytes to the byte. An entry
// that claims more than the rest of its pack can hold is damaged, and its
// claim is not allocated.
constexpr std::uint64_t kMostInflatedPerByte = 1032;
std::uint64_t most_inflated(std::uint64_t compressed) {
  return compressed > UINT64_MAX / kMostInflatedPerByte ? UINT64_MAX
                                                        : compressed * kMostInflatedPerByte;
}

// The most a delta of `ops` instruction bytes can build from a base of
// `base` bytes: each instruction is a byte at least, and copies at most the
// whole base or inserts fewer bytes than it takes.
std::uint64_t most_built(std::uint64_t ops, std::uint64_t base) {
  const std::uint64_t per_byte = std::max<std::uint64_t>(base, 1);
  return ops > UINT64_MAX / per_byte ? UINT64_MAX : ops * per_byte;
}

// `size` bytes and `room` more, uninitialised.
std::shared_ptr<char[]> allocate(std::uint64_t size, std::size_t room) {
  if (size >= SIZE_MAX - room) return nullptr;
  try {
    return std::make_shared_for_overwrite<char[]>(static_cast<std::size_t>(size) + room);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool is_object(int type) {
  return type >= GIT_OBJECT_COMMIT && type <= GIT_OBJECT_TAG;
}

// The inflater's callback over an Enough.
struct Feed {
  Enough& enough;
  bool operator()(std::string_view bytes) const { return enough.more(bytes); }
};

}  // namespace

Reader::Unpacker::Unpacker(const std::vector<std::shared_ptr<Pack>>& packs, std::size_t cache_bytes)
    : packs_(packs), cache_(cache_bytes), windows_(packs) {}

void Reader::Unpacker::release() {
  windows_.release();
  prefix_.reset();
  prefix_size_ = 0;
  held_ = Object{};
}

Error Reader::Unpacker::refused(const Oid& id, Stop stop) {
  if (stop == Stop::Loop) return Error{"failed to read object " + id.hex() + ": its deltas loop"};
  return Error{"failed to read object " + id.hex() + ": its chain of deltas is deeper than " +
               std::to_string(kMaxChain)};
}

std::optional<EntryHeader> Reader::Unpacker::header(Windows& windows, std::uint32_t pack,
                                                    std::uint64_t at) {
  const std::uint64_t end = packs_[pack]->entries;
  std::string_view bytes = windows.get(pack, at);
  if (bytes.size() < kMostHeaderBytes && at + bytes.size() < end)
    bytes = {header_, windows.copy(pack, at, kMostHeaderBytes, header_)};
  const auto h = parse_entry_header(bytes);
  if (!h || h->size > most_inflated(end - (at + h->length))) return std::nullopt;
  return h;
}

bool Reader::Unpacker::inflate(std::uint32_t pack, std::uint64_t at, std::uint64_t size,
                               char* out) {
  return inflater_.run(Stream(windows_, pack, at), out, size);
}

// Every object made on the way up the chain is cached, the one asked for
// too (git keeps only the bases): the next commit's diff reads the commit
// and the trees that were this one's parent side again, and with them cached
// the 2000 newest commits of the large generated repository needed 23 % fewer
// inflations.
Found<Object> Reader::Unpacker::object(std::uint32_t pack, std::uint64_t offset, const Oid& id) {
  if (const Object* cached = cache_.find(pack, offset)) return *cached;
  chain_.clear();
  Stop stop = Stop::Damaged;
  auto object = chain_base(pack, offset, chain_, stop);
  if (!object) {
    if (stop == Stop::Damaged) return std::nullopt;
    return refused(id, stop);
  }
  for (; !chain_.empty(); chain_.pop_back())
    if (!apply(pack, chain_.back(), *object)) return std::nullopt;
  if (!is_object(object->type)) return std::nullopt;
  cache_.put(pack, offset, *object, &id);
  return std::move(*object);
}

// Follows the deltas from the entry at `offset` down to a whole object or
// one in the cache, which it returns; `chain` gets the deltas passed, the
// entry's own first. Offset deltas always point back into the pack, so only
// reference deltas can lead round in a loop: a loop comes back to an offset
// a reference delta led to before.
std::optional<Object> Reader::Unpacker::chain_base(std::uint32_t pack, std::uint64_t offset,
                                                   std::vector<Link>& chain, Stop& stop) {
  const Pack& p = *packs_[pack];
  ref_targets_.assign(1, offset);
  for (std::uint64_t at = offset;;) {
    if (const Object* cached = cache_.find(pack, at)) return *cached;
    const auto h = header(windows_, pack, at);
    if (!h) return std::nullopt;
    if (h->type != kOffsetDelta && h->type != kReferenceDelta) {
      auto bytes = allocate(h->size, kInflateRoom);
      if (!bytes || !inflate(pack, at + h->length, h->size, bytes.get())) return std::nullopt;
      bytes.get()[h->size] = '\0';
      Object whole{static_cast<git_object_t>(h->type),
                   {bytes.get(), static_cast<std::size_t>(h->size)},
                   std::move(bytes)};
      cache_.put(pack, at, whole);
      return whole;
    }
    if (chain.size() == kMaxChain) {
      stop = Stop::TooDeep;
      return std::nullopt;
    }
    chain.push_back({at, at + h->length, h->size});
    if (h->type == kOffsetDelta) {
      if (h->base_distance > at - 12) return std::nullopt;
      at -= h->base_distance;
      continue;
    }
    const auto found = p.find(h->base_id);
    if (!found) return std::nullopt;
    if (std::find(ref_targets_.begin(), ref_targets_.end(), *found) != ref_targets_.end()) {
      stop = Stop::Loop;
      return std::nullopt;
    }
    ref_targets_.push_back(*found);
    at = *found;
  }
}

// Applies the delta `link` to `object`, which becomes the result (and is
// cached as the entry of the delta).
bool Reader::Unpacker::apply(std::uint32_t pack, const Link& link, Object& object) {
  if (link.size > SIZE_MAX - kInflateRoom) return false;
  if (scratch_size_ < link.size + kInflateRoom) {
    scratch_.reset(new (std::nothrow) char[link.size + kInflateRoom]);
    scratch_size_ = scratch_ ? link.size + kInflateRoom : 0;
    if (!scratch_) return false;
  }
  if (!inflate(pack, link.data, link.size, scratch_.get())) return false;
  const auto delta = parse_delta({scratch_.get(), static_cast<std::size_t>(link.size)});
  if (!delta || delta->result_size > most_built(delta->ops.size(), object.bytes.size()))
    return false;
  auto bytes = allocate(delta->result_size, 1);
  if (!bytes || !apply_delta(object.bytes, *delta, bytes.get())) return false;
  bytes.get()[delta->result_size] = '\0';
  object.bytes = {bytes.get(), static_cast<std::size_t>(delta->result_size)};
  object.owner = std::move(bytes);
  cache_.put(pack, link.offset, object);
  return true;
}

Found<Reader::Prefix> Reader::Unpacker::prefix(Windows& windows, std::uint32_t pack,
                                               std::uint64_t offset, const Oid& id,
                                               Enough& enough) {
  const auto h = header(windows, pack, offset);
  if (!h) return std::nullopt;
  if (h->type == kOffsetDelta || h->type == kReferenceDelta) {
    auto whole = object(pack, offset, id);
    if (!whole || !*whole) return whole ? Found<Prefix>(whole->take_error()) : std::nullopt;
    held_ = std::move(whole->value());
    return Prefix{held_.type, held_.bytes, true};
  }
  if (!is_object(h->type)) return std::nullopt;
  const auto type = static_cast<git_object_t>(h->type);
  if (enough.begin(type)) return Prefix{type, {}, h->size == 0};
  const auto got = inflater_.prefix(Stream(windows, pack, offset + h->length), h->size,
                                    Feed{enough}, prefix_, prefix_size_);
  if (!got) return std::nullopt;
  return Prefix{type, {prefix_.get(), got->first}, got->second};
}

}  // namespace seltra::objects
