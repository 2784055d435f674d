// objects::Reader: pack files mapped whole, looked up through their version 2
// index, entries inflated with one reused zlib stream, delta chains resolved
// through a least-recently-used cache of bases. Whatever it can't read goes to
// libgit2.

#include <dirent.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "base/hash_index.hpp"
#include "objects/mapping.hpp"
#include "objects/objects.hpp"
#include "seltra/repo.hpp"

namespace seltra::objects {
namespace {

constexpr std::size_t kIdSize = 20;
constexpr int kOffsetDelta = 6;
constexpr int kReferenceDelta = 7;
// git refuses to write chains deeper than 4095; a longer one is a loop of
// reference deltas or damage.
constexpr std::size_t kMaxChain = 10000;

// zlib decodes with its fast loop only while at least 258 bytes of output
// room are left; objects inflated into buffers with exactly their size (and
// most deltas are a few dozen bytes) went through the slow loop to the end.
constexpr std::size_t kInflateRoom = 258;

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

}  // namespace

// One pack and its version 2 index. `entries` ends where the pack's trailing
// checksum starts.
struct Reader::Pack {
  std::string name;  // the index's file name
  Mapping index, data;
  std::uint32_t count = 0;
  const unsigned char* fanout = nullptr;   // 256 big-endian counts
  const unsigned char* ids = nullptr;      // count sorted ids
  const unsigned char* offsets = nullptr;  // count big-endian 32-bit offsets
  const unsigned char* large = nullptr;    // 64-bit offsets
  std::size_t large_count = 0;
  std::size_t entries = 0;

  // Checks the index against the pack as libgit2 does: versions, sizes, the
  // object count, and the pack's checksum recorded in the index.
  static std::unique_ptr<Pack> open(const std::string& dir, const std::string& name) {
    auto p = std::make_unique<Pack>();
    p->name = name;
    auto index = Mapping::open(dir + "/" + name);
    auto data = Mapping::open(dir + "/" + name.substr(0, name.size() - 4) + ".pack");
    if (!index || !data) return nullptr;
    const unsigned char* x = index->data();
    const std::size_t xs = index->size();
    const unsigned char* d = data->data();
    const std::size_t ds = data->size();
    if (xs < 8 + 1024 + 2 * kIdSize || std::memcmp(x, "\377tOc", 4) != 0 || be32(x + 4) != 2)
      return nullptr;
    if (ds < 12 + kIdSize || std::memcmp(d, "PACK", 4) != 0) return nullptr;
    const std::uint32_t version = be32(d + 4);
    if (version != 2 && version != 3) return nullptr;
    p->fanout = x + 8;
    for (int b = 1; b < 256; ++b)
      if (be32(p->fanout + 4 * b) < be32(p->fanout + 4 * (b - 1))) return nullptr;
    p->count = be32(p->fanout + 4 * 255);
    const std::size_t n = p->count;
    const std::size_t fixed = 8 + 1024 + n * (kIdSize + 4 + 4) + 2 * kIdSize;
    if (xs < fixed || (xs - fixed) % 8 != 0 || be32(d + 8) != p->count) return nullptr;
    if (std::memcmp(d + ds - kIdSize, x + xs - 2 * kIdSize, kIdSize) != 0) return nullptr;
    p->ids = x + 8 + 1024;
    p->offsets = p->ids + n * (kIdSize + 4);  // past the ids and their checksums
    p->large = p->offsets + 4 * n;
    p->large_count = (xs - fixed) / 8;
    p->entries = ds - kIdSize;
    p->index = std::move(*index);
    p->data = std::move(*data);
    return p;
  }

  // The offset of the entry with this id; nullopt when it isn't here or the
  // index points outside the pack. Ids are uniformly spread, so the search
  // guesses where in its range the id would sit from its next 8 bytes, which
  // lands within a few entries of it: 3.7 probes on average in an index of
  // 743 922 ids, against 10.6 for halving (each probe is likely a cache
  // miss). After six guesses it halves, so an index made to defeat the
  // guesses costs six probes more than halving would.
  std::optional<std::uint64_t> find(const unsigned char* id) const {
    std::uint32_t lo = id[0] == 0 ? 0 : be32(fanout + 4 * (id[0] - 1));
    std::uint32_t hi = be32(fanout + 4 * id[0]);
    const std::uint64_t key = be64(id + 1);
    for (int guesses = 6; lo < hi;) {
      std::uint32_t mid = lo + (hi - lo) / 2;
      if (guesses > 0 && hi - lo > 8) {
        --guesses;
        const std::uint64_t first = be64(at(lo) + 1), last = be64(at(hi - 1) + 1);
        if (key <= first) {
          mid = lo;
        } else if (key >= last) {
          mid = hi - 1;
        } else {
          const double share = static_cast<double>(key - first) / static_cast<double>(last - first);
          mid = lo + static_cast<std::uint32_t>(share * (hi - 1 - lo));
        }
      }
      const int c = std::memcmp(at(mid), id, kIdSize);
      if (c < 0) {
        lo = mid + 1;
      } else if (c > 0) {
        hi = mid;
      } else {
        return offset_of(mid);
      }
    }
    return std::nullopt;
  }

  // Starts loading the id and the offset that find() most likely reaches,
  // where the id's next bytes place it among the ids of its first byte.
  void prefetch(const unsigned char* id) const {
    const std::uint32_t lo = id[0] == 0 ? 0 : be32(fanout + 4 * (id[0] - 1));
    const std::uint32_t hi = be32(fanout + 4 * id[0]);
    if (lo >= hi) return;
    const double share = static_cast<double>(be64(id + 1)) / 18446744073709551616.0;
    const auto guess =
        std::min(hi - 1, lo + static_cast<std::uint32_t>(share * static_cast<double>(hi - lo)));
    __builtin_prefetch(at(guess));
    __builtin_prefetch(offsets + 4 * std::size_t{guess});
  }

  const unsigned char* at(std::uint32_t i) const { return ids + std::size_t{i} * kIdSize; }

  std::optional<std::uint64_t> offset_of(std::uint32_t i) const {
    const std::uint32_t small = be32(offsets + 4 * std::size_t{i});
    std::uint64_t offset = small;
    if (small & 0x80000000u) {
      const std::size_t k = small & 0x7fffffffu;
      if (k >= large_count) return std::nullopt;
      offset = be64(large + 8 * k);
    }
    if (offset < 12 || offset >= entries) return std::nullopt;
    return offset;
  }

  std::string_view from(std::uint64_t offset) const {
    return {reinterpret_cast<const char*>(data.data()) + offset,
            static_cast<std::size_t>(entries - offset)};
  }
};

// Objects by (pack, offset) and, those asked for by id, by id too; the
// least recently used go first once their bytes pass the limit. The slots
// sit in one vector, linked into the recency list by index, and two
// open-addressing tables map keys to them: a read is a probe or two, and
// keeping an object allocates nothing once the vectors have grown.
class Reader::Cache {
 public:
  explicit Cache(std::size_t limit) : limit_(limit) {}

  const Object* find(std::uint32_t pack, std::uint64_t offset) {
    const auto s = find_key(key(pack, offset));
    return s ? use(*s) : nullptr;
  }
  // An object asked for by this id before; saves the search in the index.
  const Object* find(const Oid& id) {
    const auto s = by_id_.find(OidHash{}(id), [&](std::uint32_t i) { return slots_[i].id == id; });
    return s ? use(*s) : nullptr;
  }

  // Sets the limit; returns the one before.
  std::size_t limit(std::size_t bytes) {
    const std::size_t before = limit_;
    limit_ = bytes;
    while (used_ > limit_) drop(tail_);
    return before;
  }

  // Keeps `object` as the entry at `offset` and, given `id`, as that object.
  void put(std::uint32_t pack, std::uint64_t offset, const Object& object,
           const Oid* id = nullptr) {
    // One large object would push out everything else.
    if (object.bytes.size() > limit_ / 8) return;
    const std::uint64_t k = key(pack, offset);
    std::uint32_t s;
    if (const auto known = find_key(k)) {
      s = *known;
    } else {
      s = take_slot();
      Slot& slot = slots_[s];
      slot.key = k;
      slot.object = object;
      slot.has_id = false;
      by_offset_.insert(spread(k), s);
      link_front(s);
      used_ += object.bytes.size();
    }
    if (id && !slots_[s].has_id) {
      slots_[s].id = *id;
      slots_[s].has_id = true;
      by_id_.insert(OidHash{}(*id), s);
    }
    while (used_ > limit_) drop(tail_);
  }

 private:
  static constexpr std::uint32_t kNil = 0xffffffff;

  struct Slot {
    std::uint64_t key = 0;
    Object object;
    Oid id;
    bool has_id = false;
    std::uint32_t prev = kNil, next = kNil;
  };

  // Slot numbers by key and by id, at most half full.
  using Table = base::HashIndex<1, 2>;

  std::optional<std::uint32_t> find_key(std::uint64_t k) const {
    return by_offset_.find(spread(k), [&](std::uint32_t i) { return slots_[i].key == k; });
  }

  static std::uint64_t key(std::uint32_t pack, std::uint64_t offset) {
    return std::uint64_t{pack} << 48 ^ offset;
  }
  // Offsets are not spread evenly; a multiplication and its high bits are.
  static std::uint64_t spread(std::uint64_t k) {
    const std::uint64_t h = k * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }

  std::uint32_t take_slot() {
    if (!free_.empty()) {
      const std::uint32_t s = free_.back();
      free_.pop_back();
      return s;
    }
    slots_.emplace_back();
    return static_cast<std::uint32_t>(slots_.size() - 1);
  }
  void unlink(std::uint32_t s) {
    Slot& slot = slots_[s];
    (slot.prev == kNil ? head_ : slots_[slot.prev].next) = slot.next;
    (slot.next == kNil ? tail_ : slots_[slot.next].prev) = slot.prev;
  }
  void link_front(std::uint32_t s) {
    slots_[s].prev = kNil;
    slots_[s].next = head_;
    (head_ == kNil ? tail_ : slots_[head_].prev) = s;
    head_ = s;
  }
  const Object* use(std::uint32_t s) {
    if (head_ != s) {
      unlink(s);
      link_front(s);
    }
    return &slots_[s].object;
  }
  void drop(std::uint32_t s) {
    Slot& slot = slots_[s];
    unlink(s);
    by_offset_.erase(spread(slot.key), s);
    if (slot.has_id) by_id_.erase(OidHash{}(slot.id), s);
    used_ -= slot.object.bytes.size();
    slot.object = Object{};
    free_.push_back(s);
  }

  std::size_t limit_, used_ = 0;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::uint32_t head_ = kNil, tail_ = kNil;  // most and least recently used
  Table by_offset_, by_id_;
};

// One zlib stream, reset for every entry.
class Reader::Inflater {
 public:
  Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the stream at the start of `in` into exactly `size` bytes of
  // `out`, which has kInflateRoom bytes more (so that a stream that would go
  // on is caught).
  bool run(std::string_view in, char* out, std::uint64_t size) {
    if (!ok_ || inflateReset(&z_) != Z_OK) return false;
    const auto* next_in = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t left_in = in.size();
    auto* next_out = reinterpret_cast<unsigned char*>(out);
    std::uint64_t left_out = size + kInflateRoom;
    for (;;) {
      const auto chunk_in = static_cast<uInt>(std::min<std::size_t>(left_in, UINT_MAX));
      const auto chunk_out = static_cast<uInt>(std::min<std::uint64_t>(left_out, UINT_MAX));
      z_.next_in = const_cast<unsigned char*>(next_in);
      z_.avail_in = chunk_in;
      z_.next_out = next_out;
      z_.avail_out = chunk_out;
      const int rc = ::inflate(&z_, Z_FINISH);
      next_in += chunk_in - z_.avail_in;
      left_in -= chunk_in - z_.avail_in;
      next_out += chunk_out - z_.avail_out;
      left_out -= chunk_out - z_.avail_out;
      if (rc == Z_STREAM_END) return left_out == kInflateRoom;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (chunk_in == z_.avail_in && chunk_out == z_.avail_out) return false;  // stuck
    }
  }

  // Inflates the stream at the start of `in`, whose object holds `size`
  // bytes, into `out` (of `capacity` bytes, grown as needed) until `enough`
  // is true of what came out or the stream ends. The input goes in a little
  // at a time, so that inflating stops soon after the caller has enough:
  // first as much as a commit's header takes (a small commit whole), then
  // smaller steps. The bytes out and whether they are all; nullopt for a
  // damaged stream or one that holds another size.
  template <class Enough>
  std::optional<std::pair<std::size_t, bool>> prefix(std::string_view in, std::uint64_t size,
                                                     Enough enough, std::unique_ptr<char[]>& out,
                                                     std::size_t& capacity) {
    static constexpr std::size_t kFirstStep = 256, kStep = 128;
    static constexpr std::uint64_t kMaxRoom = 1 << 20;  // larger objects grow as they inflate
    if (!ok_ || inflateReset(&z_) != Z_OK || size > SIZE_MAX - kInflateRoom) return std::nullopt;
    const auto room = [&](std::size_t want, std::size_t keep) {
      if (capacity >= want) return true;
      std::unique_ptr<char[]> grown(new (std::nothrow) char[want]);
      if (!grown) return false;
      if (keep > 0) std::memcpy(grown.get(), out.get(), keep);
      out = std::move(grown);
      capacity = want;
      return true;
    };
    const std::uint64_t full = size + kInflateRoom;
    if (!room(static_cast<std::size_t>(std::min(full, kMaxRoom + kInflateRoom)), 0))
      return std::nullopt;
    std::size_t have = 0, used = 0;
    for (;;) {
      const std::size_t step = std::min(in.size() - used, used == 0 ? kFirstStep : kStep);
      const std::size_t space = std::min<std::size_t>(capacity - have, UINT_MAX);
      z_.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(in.data() + used));
      z_.avail_in = static_cast<uInt>(step);
      z_.next_out = reinterpret_cast<unsigned char*>(out.get() + have);
      z_.avail_out = static_cast<uInt>(space);
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      const std::size_t consumed = step - z_.avail_in, produced = space - z_.avail_out;
      used += consumed;
      have += produced;
      if (rc == Z_STREAM_END) {
        if (have != size) return std::nullopt;
        return std::pair{have, true};
      }
      if ((rc != Z_OK && rc != Z_BUF_ERROR) || have > size) return std::nullopt;
      if (enough(std::string_view(out.get(), have))) return std::pair{have, false};
      if (consumed == 0 && produced == 0 && z_.avail_out > 0) return std::nullopt;  // stuck
      if (z_.avail_out == 0 && !room(static_cast<std::size_t>(std::min<std::uint64_t>(
                                         full, std::uint64_t{capacity} * 2)),
                                     have))
        return std::nullopt;
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

Reader::Reader(git_repository* repo, std::size_t cache_bytes)
    : repo_(repo),
      cache_(std::make_unique<Cache>(cache_bytes)),
      inflater_(std::make_unique<Inflater>()) {
  if (const char* common = git_repository_commondir(repo)) {
    pack_dir_ = common;
    if (!pack_dir_.empty() && pack_dir_.back() != '/') pack_dir_ += '/';
    pack_dir_ += "objects/pack";
  }
}

Reader::~Reader() = default;

// Adds the packs of the directory not seen yet. Packs that went away stay
// mapped: their entries are still the same objects.
void Reader::scan_packs() {
  scanned_ = true;
  struct stat st;
  if (pack_dir_.empty() || ::stat(pack_dir_.c_str(), &st) != 0) return;
  pack_dir_stamp_ = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  DIR* dir = ::opendir(pack_dir_.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".idx") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const bool known = std::any_of(packs_.begin(), packs_.end(),
                                   [&](const std::unique_ptr<Pack>& p) { return p->name == name; });
    if (known || packs_.size() >= 0xffff) continue;
    if (auto pack = Pack::open(pack_dir_, name)) packs_.push_back(std::move(pack));
  }
}

std::optional<Object> Reader::from_packs(const Oid& id) {
  if (const Object* cached = cache_->find(id)) return *cached;
  if (!scanned_) scan_packs();
  if (const auto at = locate(id)) return unpack(at->first, at->second, id);
  // A pack written since the last look (a fetch, a repack) may hold it.
  struct stat st;
  if (pack_dir_.empty() || ::stat(pack_dir_.c_str(), &st) != 0) return std::nullopt;
  if (std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec == pack_dir_stamp_)
    return std::nullopt;
  scan_packs();
  if (const auto at = locate(id)) return unpack(at->first, at->second, id);
  return std::nullopt;
}

bool Reader::inflate(const Pack& pack, std::uint64_t at, std::uint64_t size, char* out) {
  return inflater_->run(pack.from(at), out, size);
}

// Resolves the entry at `offset`: down the chain of bases to a whole object
// or one in the cache, then up again applying each delta. Every object made
// on the way up is cached, the one asked for too (git keeps only the bases):
// the next commit's diff reads the commit and the trees that were this one's
// parent side again, and with them cached the 2000 newest commits of the
// large generated repository needed 23 % fewer inflations.
std::optional<Object> Reader::unpack(std::uint32_t pack_index, std::uint64_t offset,
                                     const Oid& id) {
  const Pack& pack = *packs_[pack_index];
  struct Link {
    std::uint64_t offset, data, size;
  };
  std::vector<Link> chain;
  Object base;
  for (std::uint64_t at = offset;;) {
    if (const Object* cached = cache_->find(pack_index, at)) {
      base = *cached;
      break;
    }
    const auto h = parse_entry_header(pack.from(at));
    if (!h || chain.size() == kMaxChain) return std::nullopt;
    if (h->size > most_inflated(pack.entries - (at + h->length))) return std::nullopt;
    if (h->type == kOffsetDelta || h->type == kReferenceDelta) {
      chain.push_back({at, at + h->length, h->size});
      if (h->type == kOffsetDelta) {
        if (h->base_distance > at - 12) return std::nullopt;
        at -= h->base_distance;
      } else {
        const auto found = pack.find(h->base_id);
        if (!found) return std::nullopt;
        at = *found;
      }
      continue;
    }
    auto bytes = allocate(h->size, kInflateRoom);
    if (!bytes || !inflate(pack, at + h->length, h->size, bytes.get())) return std::nullopt;
    bytes.get()[h->size] = '\0';
    base.type = static_cast<git_object_t>(h->type);
    base.bytes = {bytes.get(), static_cast<std::size_t>(h->size)};
    base.owner = std::move(bytes);
    cache_->put(pack_index, at, base);
    break;
  }
  while (!chain.empty()) {
    const Link link = chain.back();
    chain.pop_back();
    if (link.size > SIZE_MAX - kInflateRoom) return std::nullopt;
    if (scratch_size_ < link.size + kInflateRoom) {
      scratch_.reset(new (std::nothrow) char[link.size + kInflateRoom]);
      scratch_size_ = scratch_ ? link.size + kInflateRoom : 0;
      if (!scratch_) return std::nullopt;
    }
    if (!inflate(pack, link.data, link.size, scratch_.get())) return std::nullopt;
    const auto delta = parse_delta({scratch_.get(), static_cast<std::size_t>(link.size)});
    if (!delta || delta->result_size > most_built(delta->ops.size(), base.bytes.size()))
      return std::nullopt;
    auto bytes = allocate(delta->result_size, 1);
    if (!bytes || !apply_delta(base.bytes, *delta, bytes.get())) return std::nullopt;
    bytes.get()[delta->result_size] = '\0';
    base.bytes = {bytes.get(), static_cast<std::size_t>(delta->result_size)};
    base.owner = std::move(bytes);
    cache_->put(pack_index, link.offset, base);
  }
  if (base.type < GIT_OBJECT_COMMIT || base.type > GIT_OBJECT_TAG) return std::nullopt;
  cache_->put(pack_index, offset, base, &id);
  return base;
}

Result<Object> Reader::read(const Oid& id) {
  if (auto found = from_packs(id)) {
    ++from_packs_;
    return std::move(*found);
  }
  ++from_library_;
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo_) < 0) return git2::last_error();
  git2::Odb odb(raw_odb);
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, odb.get(), id.raw()) < 0) return git2::last_error();
  std::shared_ptr<git_odb_object> owned = git2::OdbObject(raw);
  Object o;
  o.type = git_odb_object_type(owned.get());
  o.bytes = {static_cast<const char*>(git_odb_object_data(owned.get())),
             git_odb_object_size(owned.get())};
  o.owner = std::move(owned);
  return o;
}

// The pack (of those known) and offset of `id`'s entry, asking the pack that
// held the last object first: objects read together mostly sit in one.
std::optional<std::pair<std::uint32_t, std::uint64_t>> Reader::locate(const Oid& id) {
  const std::size_t known = packs_.size();
  for (std::size_t k = 0; k < known; ++k) {
    const auto i = static_cast<std::uint32_t>((last_pack_ + k) % known);
    if (const auto offset = packs_[i]->find(id.bytes.data())) {
      last_pack_ = i;
      return std::pair{i, *offset};
    }
  }
  return std::nullopt;
}

std::optional<Reader::Prefix> Reader::read_prefix(const Oid& id, Enough enough) {
  if (!scanned_) scan_packs();
  // The walk's reads are spread over the packs (the start points and the
  // parents still queued at the end lie anywhere), and every page touched
  // stays resident while the packs are mapped: 28 MB of the pack for the
  // 32768 newest commits of the large generated repository. Dropping the
  // pack's pages from the mapping every few hundred reads (the page cache
  // keeps them; the next touch maps them again) holds that to what those
  // reads touch: 41.7 MB peak instead of 67 MB, at the same speed. The index
  // is left mapped: its lookups land all over it, and mapping its pages
  // again cost more time than the 2 MB it saved.
  if (++prefix_reads_ % kPrefixTrimEvery == 0) forget_pages();
  const auto at = locate(id);
  if (!at) return std::nullopt;
  const Pack& pack = *packs_[at->first];
  const auto h = parse_entry_header(pack.from(at->second));
  if (!h || h->type < GIT_OBJECT_COMMIT || h->type > GIT_OBJECT_TAG) return std::nullopt;
  if (h->size > most_inflated(pack.entries - (at->second + h->length))) return std::nullopt;
  const auto type = static_cast<git_object_t>(h->type);
  if (enough(type, {})) return Prefix{type, {}, h->size == 0};
  const auto got = inflater_->prefix(
      pack.from(at->second + h->length), h->size,
      [&](std::string_view bytes) { return enough(type, bytes); }, prefix_, prefix_size_);
  if (!got) return std::nullopt;
  return Prefix{type, {prefix_.get(), got->first}, got->second};
}

void Reader::forget_pages() {
  for (const auto& pack : packs_) pack->data.forget();
}

std::size_t Reader::cache_limit(std::size_t bytes) {
  return cache_->limit(bytes);
}

void Reader::prefetch(const Oid& id) const {
  if (last_pack_ < packs_.size()) packs_[last_pack_]->prefetch(id.bytes.data());
}

// The reader as a libgit2 object database backend: it serves what its packs
// hold and leaves everything else to the backends after it.
struct Reader::Backend {
  git_odb_backend base;  // first, so that libgit2's pointer is this one's
  Reader* reader = nullptr;

  static int read(void** out, std::size_t* size, git_object_t* type, git_odb_backend* b,
                  const git_oid* id) {
    Reader& reader = *reinterpret_cast<Backend*>(b)->reader;
    auto found = reader.from_packs(Oid::from(*id));
    if (!found) return GIT_ENOTFOUND;
    ++reader.from_packs_;
    auto* copy = static_cast<char*>(git_odb_backend_data_alloc(b, found->bytes.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, found->bytes.data(), found->bytes.size());
    copy[found->bytes.size()] = '\0';
    *out = copy;
    *size = found->bytes.size();
    *type = found->type;
    return 0;
  }
  static void free(git_odb_backend* b) { delete reinterpret_cast<Backend*>(b); }
};

git_repository* Reader::library_repository() {
  if (library_tried_) return library_repo_.get();
  library_tried_ = true;
  // The repository opened again from its directory, so that configuration,
  // attributes and index are the same as the first handle's; only its
  // object database differs.
  const char* path = git_repository_path(repo_);
  const char* common = git_repository_commondir(repo_);
  git_repository* raw_repo = nullptr;
  if (!path || !common || git_repository_open(&raw_repo, path) < 0) {
    git_error_clear();
    return nullptr;
  }
  git2::Owned<git_repository, git_repository_free> opened(raw_repo);
  git_odb* raw_odb = nullptr;
  if (git_odb_new(&raw_odb) < 0) {
    git_error_clear();
    return nullptr;
  }
  git2::Odb odb(raw_odb);
  auto backend = std::make_unique<Backend>();
  if (git_odb_init_backend(&backend->base, GIT_ODB_BACKEND_VERSION) < 0) {
    git_error_clear();
    return nullptr;
  }
  backend->base.read = &Backend::read;
  backend->base.free = &Backend::free;
  backend->reader = this;
  // Above the usual backends, which git_odb_add_disk_alternate adds as
  // alternates, always asked after the others.
  if (git_odb_add_backend(odb.get(), &backend->base, 10) < 0) {
    git_error_clear();
    return nullptr;
  }
  static_cast<void>(backend.release());  // the object database owns it now
  std::string objects_dir = common;
  if (!objects_dir.empty() && objects_dir.back() != '/') objects_dir += '/';
  objects_dir += "objects";
  if (git_odb_add_disk_alternate(odb.get(), objects_dir.c_str()) < 0 ||
      git_repository_set_odb(opened.get(), odb.get()) < 0) {
    git_error_clear();
    return nullptr;
  }
  library_repo_ = std::move(opened);
  return library_repo_.get();
}

Result<Tree> Reader::tree(const Oid& id) {
  auto object = read(id);
  if (object && object->type == GIT_OBJECT_TREE) {
    Tree t;
    if (parse_tree(object->bytes, t.entries)) {
      t.owner = std::move(object->owner);
      return t;
    }
  }
  // libgit2 decides: its error, or its reading of a tree ours refused.
  git_tree* raw = nullptr;
  if (git_tree_lookup(&raw, repo_, id.raw()) < 0) return git2::last_error();
  std::shared_ptr<git_tree> owned = git2::Tree(raw);
  Tree t;
  const std::size_t n = git_tree_entrycount(owned.get());
  t.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(owned.get(), i);
    t.entries.push_back(
        {git_tree_entry_name(e), git_tree_entry_filemode_raw(e), git_tree_entry_id(e)->id});
  }
  t.owner = std::move(owned);
  return t;
}

}  // namespace seltra::objects
