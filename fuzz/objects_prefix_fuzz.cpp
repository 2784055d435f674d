// Pack entries as a repository may hold them, damaged or hand-made, read by
// the objects reader only as far as the History reads them. The first byte
// chooses what the rest is:
//   0: the bytes of a pack entry (header and zlib stream) as stored: reading
//      it never crashes, and what it gives keeps the reader's promises;
//   1: the content of a commit, stored whole as git stores it: reading gives
//      exactly that content, or a prefix that is enough for the History.

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commit_text/commit_text.hpp"
#include "objects/objects.hpp"
#include "seltra/repo.hpp"

namespace {

using seltra::Oid;
using seltra::objects::Reader;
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

// A bare repository of this process whose objects/pack holds one pack of
// one entry, rewritten for every input.
struct Scratch {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("seltra-prefix-fuzz-" + std::to_string(::getpid()));
  Scratch() {
    std::filesystem::create_directories(path / "objects/pack");
    std::filesystem::create_directories(path / "refs");
    std::ofstream(path / "HEAD") << "ref: refs/heads/main\n";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& git_dir() {
  static const Scratch dir;
  return dir.path;
}

std::filesystem::path objects_dir() {
  return git_dir() / "objects";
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
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  write(objects_dir() / "pack/pack-1.pack", pack);
  write(objects_dir() / "pack/pack-1.idx", idx);
}

// Reads objects whole.
struct Never final : seltra::objects::Enough {
  bool begin(git_object_t) override { return false; }
  bool more(std::string_view) override { return false; }
};
// Reads a commit as far as the History does, anything else whole.
struct SummaryRead final : seltra::objects::Enough {
  bool begin(git_object_t type) override {
    commit = type == GIT_OBJECT_COMMIT;
    scan = {};
    return false;
  }
  bool more(std::string_view bytes) override { return commit && scan.more(bytes); }
  bool commit = false;
  seltra::commit_text::SummaryScan scan;
};

// A read that gives the object, or nothing: an entry left to libgit2, or
// one refused (a delta of itself).
std::optional<Reader::Prefix> read(Reader& reader, seltra::objects::Enough& enough) {
  auto got = reader.read_prefix(listed_id(), enough);
  if (!got || !*got) return std::nullopt;
  return got->value();
}

// Reads the one entry both ways and checks what the reader promises.
void read_back(const Bytes* content) {
  static auto repo = seltra::Repository::discover(git_dir());
  check(repo.ok());
  Reader reader(repo->get(), 0);
  Never never;
  SummaryRead summary_read;
  const auto whole = read(reader, never);
  if (whole) {
    check(whole->whole);
    if (content)
      check(whole->bytes ==
            std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  } else if (content) {
    check(false);  // a well-formed entry is always read
  }
  const auto part = read(reader, summary_read);
  if (part) {
    check(part->whole || seltra::commit_text::holds_summary(part->bytes));
    if (whole) check(whole->bytes.substr(0, part->bytes.size()) == part->bytes);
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
  const std::uint8_t mode = data[0] % 2;
  ++data;
  --size;
  if (mode == 0) {
    write_pack(Bytes(data, data + size));
    read_back(nullptr);
  } else {
    const Bytes content(data, data + size);
    write_pack(stored_commit(content, static_cast<int>(size % 10)));
    read_back(&content);
  }
  return 0;
}
