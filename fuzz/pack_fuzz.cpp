// Pack entries and indexes as a repository may hold them, damaged or
// hand-made. The first byte chooses what the rest is:
//   0: an entry header: parsing stays inside the bytes;
//   1: an index: parsing and lookups stay inside it, and every id it finds
//      is one it lists;
//   2: the bytes of a pack entry (header and zlib stream) as stored: reading
//      it never crashes, and what it gives keeps the reader's promises;
//   3: the content of a commit, stored whole as git stores it: reading gives
//      exactly that content, or a prefix that is enough for the History.

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/commit_text.hpp"
#include "seltra/pack.hpp"

namespace {

using seltra::Oid;
namespace pack = seltra::pack;
using Bytes = std::vector<std::uint8_t>;

void check(bool ok) {
  if (!ok) std::abort();
}

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The id every written pack lists, at offset 12.
Oid listed_id() {
  Oid id;
  id.bytes.fill(0x42);
  return id;
}

// A directory of this process holding objects/pack with one pack of one
// entry, rewritten for every input.
struct ObjectsDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("seltra-pack-fuzz-" + std::to_string(::getpid()));
  ObjectsDir() { std::filesystem::create_directories(path / "pack"); }
  ~ObjectsDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& objects_dir() {
  static const ObjectsDir dir;
  return dir.path;
}

void write_pack(const Bytes& entry) {
  const Bytes checksum(20, 0x17);
  Bytes pack = {'P', 'A', 'C', 'K', 0, 0, 0, 2, 0, 0, 0, 1};
  pack.insert(pack.end(), entry.begin(), entry.end());
  pack.insert(pack.end(), checksum.begin(), checksum.end());

  const Oid id = listed_id();
  Bytes idx = {0xff, 't', 'O', 'c', 0, 0, 0, 2};
  for (unsigned b = 0; b < 256; ++b) put32(idx, b >= id.bytes[0] ? 1 : 0);
  idx.insert(idx.end(), id.bytes.begin(), id.bytes.end());
  put32(idx, 0);   // CRC
  put32(idx, 12);  // offset
  idx.insert(idx.end(), checksum.begin(), checksum.end());
  idx.insert(idx.end(), 20, 0);

  const auto write = [](const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(objects_dir() / "pack/pack-1.pack", pack);
  write(objects_dir() / "pack/pack-1.idx", idx);
}

bool never(pack::Type, std::string_view) { return false; }
bool summary_read(pack::Type type, std::string_view prefix) {
  return type == pack::Type::Commit && seltra::commit_text::holds_summary(prefix);
}

// Reads the one entry both ways and checks what the reader promises.
void read_back(const Bytes* content) {
  pack::Reader reader = pack::Reader::open(objects_dir());
  check(reader.pack_count() == 1);
  const auto whole = reader.read(listed_id(), &never);
  if (whole) {
    check(whole->whole);
    if (content) check(whole->data == std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  } else if (content) {
    check(false);  // a well-formed entry is always read
  }
  const auto part = reader.read(listed_id(), &summary_read);
  if (part) {
    check(part->whole || seltra::commit_text::holds_summary(part->data));
    if (whole) check(whole->data.substr(0, part->data.size()) == part->data);
  }
}

void fuzz_index(const std::uint8_t* data, std::size_t size) {
  const auto index = pack::Index::parse({data, size});
  if (!index) return;
  // Look up every listed id (the table may be unsorted: not all are found)
  // and ids that may be absent.
  for (std::uint32_t i = 0; i < index->size() && i < 64; ++i) {
    Oid id;
    std::copy(data + 1032 + 20 * std::size_t{i}, data + 1032 + 20 * std::size_t{i} + 20, id.bytes.begin());
    (void)index->find(id);
  }
  Oid probe;
  for (unsigned b = 0; b < 256; b += 17) {
    probe.bytes.fill(static_cast<std::uint8_t>(b));
    (void)index->find(probe);
  }
}

Bytes stored_commit(const Bytes& content, int level) {
  Bytes entry;
  std::uint64_t n = content.size();
  std::uint8_t first = static_cast<std::uint8_t>(0x10 | (n & 15));
  n >>= 4;
  entry.push_back(static_cast<std::uint8_t>(first | (n ? 0x80 : 0)));
  while (n) {
    const auto part = static_cast<std::uint8_t>(n & 0x7f);
    n >>= 7;
    entry.push_back(static_cast<std::uint8_t>(part | (n ? 0x80 : 0)));
  }
  uLongf packed = compressBound(content.size());
  Bytes z(packed);
  check(compress2(z.data(), &packed, content.data(), content.size(), level) == Z_OK);
  entry.insert(entry.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(packed));
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0] % 4;
  ++data;
  --size;
  if (mode == 0) {
    const auto header = pack::entry_header({data, size});
    if (header) check(header->length >= 1 && header->length <= size && header->length <= 10);
  } else if (mode == 1) {
    fuzz_index(data, size);
  } else if (mode == 2) {
    write_pack(Bytes(data, data + size));
    read_back(nullptr);
  } else {
    const Bytes content(data, data + size);
    write_pack(stored_commit(content, size % 10));
    read_back(&content);
  }
  return 0;
}
