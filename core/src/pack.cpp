#include "seltra/pack.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace seltra::pack {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

constexpr std::size_t kFanout = 8;  // the fan-out table follows the signature and version
constexpr std::size_t kIds = kFanout + 256 * 4;
constexpr std::size_t kChecksums = 40;

// A file descriptor with one owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A read-only mapping of a whole file, unmapped by its owner.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }

  static std::optional<Mapping> of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return std::nullopt;
    Mapping m;
    m.data_ = data;
    m.size_ = size;
    return m;
  }

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

Fd open_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// Reads up to `size` bytes at `offset`, fewer only at the end of the file;
// nullopt on an error.
std::optional<std::size_t> read_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct InflateEnd {
  void operator()(z_stream* z) const noexcept {
    inflateEnd(z);
    delete z;
  }
};

}  // namespace

std::optional<EntryHeader> entry_header(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  std::uint8_t c = bytes[0];
  const unsigned type = c >> 4 & 7;
  if (type == 0 || type == 5) return std::nullopt;
  std::uint64_t size = c & 15;
  unsigned shift = 4;
  std::size_t at = 1;
  while (c & 0x80) {
    if (at == bytes.size()) return std::nullopt;
    c = bytes[at++];
    const std::uint64_t part = c & 0x7f;
    if (shift >= 64 || (shift > 57 && part >> (64 - shift) != 0)) return std::nullopt;
    size |= part << shift;
    shift += 7;
  }
  return EntryHeader{static_cast<Type>(type), size, at};
}

Index::Index(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

std::uint32_t Index::fanout(unsigned byte) const { return be32(bytes_.data() + kFanout + 4 * byte); }

std::optional<Index> Index::parse(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0xff, 't', 'O', 'c', 0, 0, 0, 2};
  if (bytes.size() < kIds + kChecksums || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return std::nullopt;
  Index index(bytes);
  for (unsigned b = 1; b < 256; ++b)
    if (index.fanout(b) < index.fanout(b - 1)) return std::nullopt;
  index.count_ = index.fanout(255);
  // Ids (20 bytes), CRCs and 31-bit offsets (4 bytes each) per entry; what
  // is left before the checksums is the table of 64-bit offsets.
  const std::uint64_t tables = kIds + std::uint64_t{28} * index.count_;
  if (bytes.size() < tables + kChecksums || (bytes.size() - tables - kChecksums) % 8 != 0)
    return std::nullopt;
  index.large_count_ = (bytes.size() - tables - kChecksums) / 8;
  return index;
}

std::uint32_t Index::guess(const Oid& id, std::uint32_t lo, std::uint32_t hi) {
  return lo + static_cast<std::uint32_t>((std::uint64_t{be32(id.bytes.data() + 1)} * (hi - lo)) >> 32);
}

void Index::prefetch(const Oid& id) const {
  const unsigned first = id.bytes[0];
  const std::uint32_t lo = first ? fanout(first - 1) : 0, hi = fanout(first);
  if (lo >= hi) return;
  const std::uint32_t at = guess(id, lo, hi);
  __builtin_prefetch(id_at(at));
  __builtin_prefetch(bytes_.data() + kIds + std::size_t{24} * count_ + std::size_t{4} * at);
}

std::optional<std::uint64_t> Index::find(const Oid& id) const {
  const unsigned first = id.bytes[0];
  const std::uint32_t lo = first ? fanout(first - 1) : 0, hi = fanout(first);
  if (lo >= hi) return std::nullopt;
  // Ids compare as two big-endian words and a half.
  const std::uint64_t want0 = be64(id.bytes.data()), want1 = be64(id.bytes.data() + 8);
  const std::uint32_t want2 = be32(id.bytes.data() + 16);
  const auto cmp = [&](std::uint32_t i) {
    const std::uint8_t* p = id_at(i);
    if (const std::uint64_t v = be64(p); v != want0) return v < want0 ? -1 : 1;
    if (const std::uint64_t v = be64(p + 8); v != want1) return v < want1 ? -1 : 1;
    const std::uint32_t v = be32(p + 16);
    return v == want2 ? 0 : v < want2 ? -1 : 1;
  };

  // Ids are spread evenly, so the next bytes of `id` tell about where it
  // sits among the ids with its first byte; with n of them the guess is
  // typically off by about sqrt(n)/2. Step from the guess through the
  // neighbouring entries (consecutive cache lines), and halve what is left
  // only when that does not reach it, as in an index of unusual ids.
  constexpr int kSteps = 48;
  const auto halve = [&](std::uint32_t a, std::uint32_t z) -> std::optional<std::uint32_t> {
    while (a < z) {
      const std::uint32_t mid = a + (z - a) / 2;
      const int c = cmp(mid);
      if (c == 0) return mid;
      if (c < 0) a = mid + 1;
      else z = mid;
    }
    return std::nullopt;
  };
  const std::size_t offsets = kIds + std::size_t{24} * count_;
  const auto locate = [&]() -> std::optional<std::uint32_t> {
    std::uint32_t at = guess(id, lo, hi);
    // The offset will be read from about here: both lookups are most
    // likely misses of every cache, better waited for together.
    __builtin_prefetch(bytes_.data() + offsets + std::size_t{4} * at);
    int c = cmp(at);
    for (int k = 0; c < 0 && k < kSteps && at + 1 < hi; ++k) c = cmp(++at);
    for (int k = 0; c > 0 && k < kSteps && at > lo; ++k) {
      c = cmp(--at);
      if (c < 0) return std::nullopt;  // it would sit between two neighbours
    }
    if (c == 0) return at;
    return c < 0 ? halve(at + 1, hi) : halve(lo, at);
  };
  const auto where = locate();
  if (!where) return std::nullopt;
  const std::uint32_t found = *where;
  const std::uint32_t small = be32(bytes_.data() + offsets + std::size_t{4} * found);
  if (!(small & 0x80000000u)) return small;
  const std::uint32_t large = small & 0x7fffffffu;
  if (large >= large_count_) return std::nullopt;
  return be64(bytes_.data() + offsets + std::size_t{4} * count_ + std::size_t{8} * large);
}

// One pack: its index mapped, its data read through the Reader's cache.
struct Pack {
  Fd fd;
  std::uint64_t end = 0;  // where the entries end: the trailing checksum starts
  Mapping index_bytes;
  Index index;
};

struct Reader::State {
  // Pack data is read in blocks through a small direct-mapped cache rather
  // than mapped: the History reads commits from all over large packs (the
  // ones references name), and every touched page of a mapping would stay
  // resident. Consecutive reads mostly hit the same or the next block,
  // because packs store commits in about the order the walk reads them.
  static constexpr std::size_t kBlock = 4 << 10;
  static constexpr std::size_t kSlots = 128;
  struct Slot {
    std::uint32_t pack = 0;
    std::uint64_t block = ~std::uint64_t{0};
    std::size_t length = 0;
  };

  std::vector<Pack> packs;
  std::uint32_t last_found = 0;  // the pack that held the last object found
  std::unique_ptr<std::uint8_t[]> blocks{new std::uint8_t[kBlock * kSlots]};
  std::array<Slot, kSlots> slots{};
  std::unique_ptr<z_stream, InflateEnd> z;
  std::unique_ptr<char[]> out;  // the inflated bytes
  std::size_t out_capacity = 0;

  // The cached bytes of `pack` from `offset` to the end of their block,
  // stopping at `limit`; empty when they can't be read.
  std::span<const std::uint8_t> bytes_at(std::uint32_t pack, std::uint64_t offset, std::uint64_t limit) {
    if (offset >= limit) return {};
    const std::uint64_t block = offset / kBlock;
    const std::size_t s = (block + pack * 7) % kSlots;
    Slot& slot = slots[s];
    std::uint8_t* data = blocks.get() + s * kBlock;
    if (slot.pack != pack || slot.block != block) {
      const auto n = read_at(packs[pack].fd.get(), data, kBlock, block * kBlock);
      if (!n) {
        slot.block = ~std::uint64_t{0};
        return {};
      }
      slot = Slot{pack, block, *n};
    }
    const std::size_t from = offset % kBlock;
    const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(slot.length, limit - block * kBlock));
    if (from >= to) return {};
    return {data + from, to - from};
  }

  char* room(std::size_t size) {
    if (size > out_capacity) {
      std::unique_ptr<char[]> bigger(new char[size]);
      if (out_capacity) std::memcpy(bigger.get(), out.get(), out_capacity);
      out = std::move(bigger);
      out_capacity = size;
    }
    return out.get();
  }

  std::optional<Object> read_entry(std::uint32_t p, std::uint64_t offset, Enough enough);
};

namespace {

// Opens `idx` and the pack beside it; nullopt when either can't be used.
std::optional<Pack> open_pack(const std::filesystem::path& idx) {
  std::optional<Mapping> mapped;
  {
    const Fd fd = open_file(idx);
    if (!fd) return std::nullopt;
    mapped = Mapping::of(fd.get());
    if (!mapped) return std::nullopt;
  }
  const auto index = Index::parse(mapped->bytes());
  if (!index) return std::nullopt;

  std::filesystem::path data_path = idx;
  data_path.replace_extension(".pack");
  Fd fd = open_file(data_path);
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 32) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // "PACK", version 2 or 3, the object count; the trailer is the checksum
  // that the index names.
  std::uint8_t head[12], trailer[20];
  if (read_at(fd.get(), head, 12, 0) != std::size_t{12} ||
      read_at(fd.get(), trailer, 20, size - 20) != std::size_t{20})
    return std::nullopt;
  const std::uint32_t version = be32(head + 4);
  if (std::memcmp(head, "PACK", 4) != 0 || (version != 2 && version != 3) ||
      be32(head + 8) != index->size() ||
      !std::equal(trailer, trailer + 20, index->pack_checksum().begin()))
    return std::nullopt;
  // The index's view stays valid: moving a Mapping keeps its address.
  return Pack{std::move(fd), size - 20, std::move(*mapped), *index};
}

}  // namespace

std::optional<Object> Reader::State::read_entry(std::uint32_t p, std::uint64_t offset, Enough enough) {
  const std::uint64_t end = packs[p].end;
  if (offset < 12) return std::nullopt;
  // The header may span two blocks.
  std::uint8_t head[16];
  std::size_t have = 0;
  while (have < sizeof head) {
    const auto bytes = bytes_at(p, offset + have, end);
    if (bytes.empty()) break;
    const std::size_t n = std::min(bytes.size(), sizeof head - have);
    std::memcpy(head + have, bytes.data(), n);
    have += n;
  }
  const auto header = entry_header({head, have});
  if (!header || header->type == Type::OfsDelta || header->type == Type::RefDelta) return std::nullopt;

  // zlib decodes fast only while 258 bytes of output room are left, so the
  // room is the recorded size and that much more: the last symbols of an
  // object decode as fast as the first, and output past the recorded size
  // shows a damaged entry. The input goes in a little at a time instead, so
  // that inflating stops soon after the caller has enough: first as much as
  // a commit's header takes (a small commit whole), then smaller steps.
  static constexpr std::size_t kSlack = 258 + 6;
  static constexpr std::size_t kFirstStep = 256, kStep = 128;
  static constexpr std::size_t kMaxRoom = 1 << 20;  // larger objects grow as they inflate
  static constexpr std::size_t kMaxAvail = std::size_t{1} << 30;  // zlib counts room in 32 bits
  const Type type = header->type;
  const std::uint64_t size = header->size;
  if (enough(type, {})) return Object{type, {}, size == 0};

  z_stream& s = *z;
  if (inflateReset(&s) != Z_OK || inflateValidate(&s, 0) != Z_OK) return std::nullopt;
  std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxRoom)) + kSlack;
  s.next_out = reinterpret_cast<Bytef*>(room(capacity));
  s.avail_out = static_cast<uInt>(capacity);  // at most kMaxRoom + kSlack
  std::uint64_t in_at = offset + header->length;
  std::span<const std::uint8_t> pending;  // the rest of the block being read
  for (;;) {
    if (pending.empty()) {
      pending = bytes_at(p, in_at, end);
      if (pending.empty()) return std::nullopt;
      in_at += pending.size();
    }
    const auto step = static_cast<uInt>(std::min(pending.size(), s.total_in == 0 ? kFirstStep : kStep));
    s.next_in = const_cast<Bytef*>(pending.data());
    s.avail_in = step;
    const int rc = inflate(&s, Z_NO_FLUSH);
    const std::size_t used = step - s.avail_in;
    pending = pending.subspan(used);
    if (rc == Z_STREAM_END) {
      if (s.total_out != size) return std::nullopt;
      return Object{type, {out.get(), s.total_out}, true};
    }
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || s.total_out > size) return std::nullopt;
    if (enough(type, {out.get(), s.total_out})) return Object{type, {out.get(), s.total_out}, false};
    if (s.avail_out == 0) {
      capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size + kSlack, std::uint64_t{capacity} * 2));
      s.next_out = reinterpret_cast<Bytef*>(room(capacity) + s.total_out);
      s.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - s.total_out, kMaxAvail));
    } else if (used == 0) {
      return std::nullopt;  // no progress with room on both sides
    }
  }
}

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::open(const std::filesystem::path& objects_dir) {
  auto state = std::make_unique<State>();
  auto z = std::make_unique<z_stream>();
  if (inflateInit(z.get()) != Z_OK) return Reader(std::move(state));
  state->z.reset(z.release());

  std::vector<std::filesystem::path> indexes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(objects_dir / "pack", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".idx") indexes.push_back(it->path());
  }
  std::sort(indexes.begin(), indexes.end());
  for (const auto& idx : indexes) {
    if (auto pack = open_pack(idx)) state->packs.push_back(std::move(*pack));
  }
  return Reader(std::move(state));
}

std::size_t Reader::pack_count() const { return state_->packs.size(); }

void Reader::prefetch(const Oid& id) const {
  const State& s = *state_;
  if (s.last_found < s.packs.size()) s.packs[s.last_found].index.prefetch(id);
}

std::optional<Object> Reader::read(const Oid& id, Enough enough) {
  // Objects read together mostly sit in the same pack: the one that had the
  // last is asked first.
  State& s = *state_;
  if (!s.z) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(s.packs.size());
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t p = k == 0 ? s.last_found : (k <= s.last_found ? k - 1 : k);
    if (const auto offset = s.packs[p].index.find(id)) {
      s.last_found = p;
      return s.read_entry(p, *offset, enough);
    }
  }
  return std::nullopt;
}

}  // namespace seltra::pack
