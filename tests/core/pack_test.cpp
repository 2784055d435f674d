#include "seltra/pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/commit_text.hpp"

namespace seltra::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Repo;

TEST(PackEntryHeader, TypeSizeAndLength) {
  const struct {
    Bytes bytes;
    std::optional<EntryHeader> want;
  } cases[] = {
      {{0x15}, EntryHeader{Type::Commit, 5, 1}},
      // 300 = 18 << 4 | 12: the low four bits first, then seven per byte.
      {{0x9c, 0x12, 0xaa}, EntryHeader{Type::Commit, 300, 2}},
      {{0x40}, EntryHeader{Type::Tag, 0, 1}},
      {{0x2f}, EntryHeader{Type::Tree, 15, 1}},
      {{0x6f}, EntryHeader{Type::OfsDelta, 15, 1}},
      {{0xf0, 0x01}, EntryHeader{Type::RefDelta, 16, 2}},
      // The largest size: 4 + 8 * 7 bits, then the top four.
      {{0xbf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f},
       EntryHeader{Type::Blob, ~std::uint64_t{0}, 10}},
      {{0xbf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1f}, std::nullopt},  // 65 bits
      {{0xbf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0x00}, std::nullopt},
      {{0x05}, std::nullopt},  // type 0
      {{0x55}, std::nullopt},  // type 5
      {{0x9c}, std::nullopt},  // ends inside the size
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const auto got = entry_header(c.bytes);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->type, c.want->type);
    EXPECT_EQ(got->size, c.want->size);
    EXPECT_EQ(got->length, c.want->length);
  }
}

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A version-2 index of `entries` (id and pack offset), written as git does:
// offsets of 2^31 and more go to the 64-bit table.
Bytes make_index(std::map<Oid, std::uint64_t> entries) {
  Bytes out = {0xff, 't', 'O', 'c', 0, 0, 0, 2};
  std::uint32_t counts[256] = {};
  for (const auto& [id, offset] : entries) ++counts[id.bytes[0]];
  std::uint32_t total = 0;
  for (std::uint32_t c : counts) put32(out, total += c);
  for (const auto& [id, offset] : entries) out.insert(out.end(), id.bytes.begin(), id.bytes.end());
  for (std::size_t i = 0; i < entries.size(); ++i) put32(out, 0);  // CRCs, unused
  std::vector<std::uint64_t> large;
  for (const auto& [id, offset] : entries) {
    if (offset < 0x80000000u) {
      put32(out, static_cast<std::uint32_t>(offset));
    } else {
      put32(out, 0x80000000u | static_cast<std::uint32_t>(large.size()));
      large.push_back(offset);
    }
  }
  for (std::uint64_t offset : large) {
    put32(out, static_cast<std::uint32_t>(offset >> 32));
    put32(out, static_cast<std::uint32_t>(offset));
  }
  out.insert(out.end(), 40, 0x5a);  // the two checksums
  return out;
}

Oid random_id(std::mt19937_64& rng) {
  Oid id;
  for (auto& b : id.bytes) b = static_cast<std::uint8_t>(rng());
  return id;
}

TEST(PackIndex, FindsEveryListedIdAndNothingElse) {
  std::mt19937_64 rng(7);
  std::map<Oid, std::uint64_t> entries;
  // Evenly spread ids, as SHA-1 gives, and clusters that share their first
  // five bytes, so that the guess from those bytes is far off.
  for (int i = 0; i < 5000; ++i) entries[random_id(rng)] = 12 + rng() % (std::uint64_t{1} << 40);
  for (int cluster = 0; cluster < 3; ++cluster) {
    const Oid base = random_id(rng);
    for (int i = 0; i < 300; ++i) {
      Oid id = random_id(rng);
      std::copy(base.bytes.begin(), base.bytes.begin() + 5, id.bytes.begin());
      entries[id] = 12 + rng() % 1000000;
    }
  }
  // Nothing starts with 0x00: a bucket of the fan-out stays empty.
  for (auto it = entries.begin(); it != entries.end();)
    it = it->first.bytes[0] == 0 ? entries.erase(it) : std::next(it);

  const Bytes bytes = make_index(entries);
  const auto index = Index::parse(bytes);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->size(), entries.size());
  for (const auto& [id, offset] : entries) {
    const auto found = index->find(id);
    ASSERT_TRUE(found.has_value()) << id.hex();
    EXPECT_EQ(*found, offset) << id.hex();
  }
  // Absent ids: random ones, the neighbours of listed ones, ids before the
  // first and after the last, and ids of the empty bucket.
  std::vector<Oid> absent;
  for (int i = 0; i < 2000; ++i) absent.push_back(random_id(rng));
  for (auto it = entries.begin(); it != entries.end(); std::advance(it, 97)) {
    Oid below = it->first, above = it->first;
    --below.bytes[19];
    ++above.bytes[19];
    absent.push_back(below);
    absent.push_back(above);
    if (std::distance(it, entries.end()) <= 97) break;
  }
  Oid zero, ones;
  ones.bytes.fill(0xff);
  absent.push_back(zero);
  absent.push_back(ones);
  for (const Oid& id : absent) {
    if (entries.count(id)) continue;
    EXPECT_FALSE(index->find(id).has_value()) << id.hex();
  }
}

TEST(PackIndex, RejectsWhatIsNotAVersionTwoIndex) {
  std::map<Oid, std::uint64_t> entries;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 10; ++i) entries[random_id(rng)] = 100 + static_cast<std::uint64_t>(i);
  const Bytes good = make_index(entries);
  ASSERT_TRUE(Index::parse(good).has_value());

  const auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"another signature", changed(1, 'X')},
      {"version 3", changed(7, 3)},
      {"a fan-out that goes down", changed(8 + 4 * 200 + 3, 0xff)},
      {"one byte short", Bytes(good.begin(), good.end() - 1)},
      {"four bytes more", [&] {
         Bytes b = good;
         b.insert(b.end(), 4, 0);
         return b;
       }()},
      {"only the header", Bytes(good.begin(), good.begin() + 8)},
      {"nothing", Bytes{}},
  };
  for (const auto& c : cases) EXPECT_FALSE(Index::parse(c.bytes).has_value()) << c.what;

  // A version-1 index starts right with its fan-out.
  Bytes v1(good.begin() + 8, good.end());
  EXPECT_FALSE(Index::parse(v1).has_value());
}

TEST(PackIndex, OffsetsPastTheLargeTableAreNotFound) {
  std::map<Oid, std::uint64_t> entries;
  std::mt19937_64 rng(5);
  const Oid small = random_id(rng), large = random_id(rng);
  entries[small] = 12;
  entries[large] = std::uint64_t{5} << 32;
  Bytes bytes = make_index(entries);
  auto index = Index::parse(bytes);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->find(large), std::uint64_t{5} << 32);
  // Point the large entry at a second 64-bit slot that does not exist.
  const std::size_t offsets = 8 + 1024 + 24 * 2;
  const std::size_t at = offsets + 4 * (small < large ? 1 : 0);
  bytes[at + 3] = 1;
  index = Index::parse(bytes);
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->find(large).has_value());
  EXPECT_EQ(index->find(small), 12u);
}

// Reading from repositories that git packed.

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::filesystem::path objects(const Repo& repo) { return repo.dir() / ".git/objects"; }

std::vector<std::filesystem::path> files(const Repo& repo, const std::string& extension) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(objects(repo) / "pack"))
    if (e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

Oid id_of(Repo& repo, const std::string& rev) { return *Oid::parse(repo.rev(rev)); }

bool never(Type, std::string_view) { return false; }
bool summary_read(Type type, std::string_view prefix) {
  return type == Type::Commit && commit_text::holds_summary(prefix);
}

// The commits of `repo` stored as deltas, from git's own listing of its packs.
std::vector<std::string> delta_commits(Repo& repo) {
  std::vector<std::string> out;
  for (const auto& idx : files(repo, ".idx")) {
    for (const auto& line : lines(repo.git({"verify-pack", "-v", idx.string()}))) {
      std::istringstream fields(line);
      std::string id, type, size, packed, offset, depth;
      if (fields >> id >> type >> size >> packed >> offset >> depth && type == "commit")
        out.push_back(id);
    }
  }
  return out;
}

TEST(PackReader, ReadsWholeObjectsOrJustEnoughOfThem) {
  Repo repo;
  repo.commit("first");
  // A body that does not compress away: letters drawn at random.
  std::mt19937 rng(11);
  std::string body;
  for (int i = 0; i < 50000; ++i) body.push_back(static_cast<char>('a' + rng() % 26));
  repo.commit("Long one\n\n" + body);
  repo.git({"tag", "-a", "-m", "release", "v1"});
  // No deltas: every object stored whole.
  repo.git({"repack", "-a", "-d", "-q", "--window=0"});
  repo.commit("loose, made after packing");

  Reader reader = Reader::open(objects(repo));
  EXPECT_EQ(reader.pack_count(), 1u);
  for (const std::string rev : {"HEAD~1", "HEAD~2"}) {
    SCOPED_TRACE(rev);
    const auto whole = reader.read(id_of(repo, rev), &never);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->type, Type::Commit);
    EXPECT_TRUE(whole->whole);
    EXPECT_EQ(whole->data, repo.git({"cat-file", "commit", rev}));
  }
  // Only as far as the summary: the long body is not inflated.
  const std::string full = repo.git({"cat-file", "commit", "HEAD~1"});
  const auto part = reader.read(id_of(repo, "HEAD~1"), &summary_read);
  ASSERT_TRUE(part.has_value());
  EXPECT_FALSE(part->whole);
  EXPECT_LT(part->data.size(), 4096u);
  EXPECT_EQ(full.substr(0, part->data.size()), part->data);
  EXPECT_TRUE(commit_text::holds_summary(part->data));

  const auto tag = reader.read(id_of(repo, "v1"), &never);
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->type, Type::Tag);
  EXPECT_EQ(tag->data, repo.git({"cat-file", "tag", "v1"}));
  const auto tree = reader.read(id_of(repo, "HEAD~1^{tree}"), [](Type, std::string_view) { return true; });
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->type, Type::Tree);

  // Loose and missing objects are for someone else to read.
  EXPECT_FALSE(reader.read(id_of(repo, "HEAD"), &never).has_value());
  EXPECT_FALSE(reader.read(*Oid::parse(std::string(40, 'e')), &never).has_value());
}

TEST(PackReader, SeveralPacksAndPacksItCannotUse) {
  Repo repo;
  repo.commit("in the first pack");
  repo.git({"repack", "-d", "-q", "--window=0"});
  repo.commit("in the second pack");
  repo.git({"repack", "-d", "-q", "--window=0"});
  ASSERT_EQ(files(repo, ".idx").size(), 2u);
  {
    Reader reader = Reader::open(objects(repo));
    EXPECT_EQ(reader.pack_count(), 2u);
    for (const std::string rev : {"HEAD", "HEAD~1"}) {
      const auto got = reader.read(id_of(repo, rev), &never);
      ASSERT_TRUE(got.has_value()) << rev;
      EXPECT_EQ(got->data, repo.git({"cat-file", "commit", rev}));
    }
  }
  // An index without its pack, an index in version 1, and an index whose
  // pack has another checksum are all left out.
  const auto idx = files(repo, ".idx");
  std::filesystem::copy_file(idx[0], objects(repo) / "pack/pack-0000000000000000000000000000000000000000.idx");
  std::filesystem::path pack = idx[1];
  pack.replace_extension(".pack");
  repo.git({"index-pack", "--index-version=1", "-o", (objects(repo) / "pack/v1.idx").string(), pack.string()});
  std::filesystem::copy_file(pack, objects(repo) / "pack/v1.pack");
  std::filesystem::copy_file(idx[0], objects(repo) / "pack/other.idx");
  std::filesystem::copy_file(pack, objects(repo) / "pack/other.pack");
  EXPECT_EQ(Reader::open(objects(repo)).pack_count(), 2u);

  EXPECT_EQ(Reader::open(objects(repo) / "nowhere").pack_count(), 0u);
}

TEST(PackReader, DeltasAreLeftToLibgit2) {
  Repo repo;
  // Commits that differ in little but their summary deltify well.
  const std::string body(4000, 'x');
  for (int i = 0; i < 12; ++i) repo.commit("Change " + std::to_string(i) + "\n\n" + body);
  repo.git({"repack", "-a", "-d", "-f", "-q", "--window=250", "--depth=50"});
  const auto deltas = delta_commits(repo);
  ASSERT_FALSE(deltas.empty());
  Reader reader = Reader::open(objects(repo));
  std::size_t read = 0;
  for (const auto& id : lines(repo.git({"rev-list", "HEAD"}))) {
    const bool delta = std::find(deltas.begin(), deltas.end(), id) != deltas.end();
    const auto got = reader.read(*Oid::parse(id), &never);
    EXPECT_EQ(got.has_value(), !delta) << id;
    if (got) {
      EXPECT_EQ(got->data, repo.git({"cat-file", "commit", id}));
      ++read;
    }
  }
  EXPECT_GT(read, 0u);
}

// Offsets of the entries of the one pack of `repo`, by id.
std::map<std::string, std::uint64_t> offsets(Repo& repo) {
  const auto idx = files(repo, ".idx");
  EXPECT_EQ(idx.size(), 1u);
  std::ifstream in(idx.at(0), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto out = testsupport::run({"git", "-C", repo.dir().string(), "show-index"}, {}, bytes);
  std::map<std::string, std::uint64_t> result;
  for (const auto& line : lines(out.out)) {
    std::istringstream fields(line);
    std::uint64_t offset;
    std::string id;
    fields >> offset >> id;
    result[id] = offset;
  }
  return result;
}

// Overwrites bytes of the pack file of `repo` at `at`.
void patch_pack(Repo& repo, std::uint64_t at, const Bytes& bytes) {
  auto pack = files(repo, ".pack").at(0);
  std::filesystem::permissions(pack, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::fstream f(pack, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(PackReader, DamagedEntriesAreNotRead) {
  // Each case damages the newest commit's entry, whose header takes two
  // bytes (its size is below 2048): the type, the recorded size, or the
  // deflate stream after the two bytes of zlib header (zero bytes make a
  // stored block whose length check fails).
  enum What { kType, kSize, kStream };
  for (const What what : {kType, kSize, kStream}) {
    SCOPED_TRACE(what);
    Repo repo;
    repo.commit("base");
    repo.commit("damaged");
    repo.git({"repack", "-a", "-d", "-q", "--window=0"});
    const std::string head = repo.rev("HEAD"), parent = repo.rev("HEAD~1");
    const auto size = std::stoul(repo.git({"cat-file", "-s", head}));
    ASSERT_LT(size, 2048u);
    const auto at = offsets(repo).at(head);
    if (what == kType) patch_pack(repo, at, {static_cast<std::uint8_t>(0x80 | (size & 15))});
    if (what == kSize) patch_pack(repo, at + 1, {static_cast<std::uint8_t>((size >> 4) + 1)});
    if (what == kStream) patch_pack(repo, at + 4, {0, 0, 0, 0, 0});
    Reader reader = Reader::open(objects(repo));
    ASSERT_EQ(reader.pack_count(), 1u);
    EXPECT_FALSE(reader.read(*Oid::parse(head), &never).has_value());
    EXPECT_FALSE(reader.read(*Oid::parse(head), &summary_read).has_value());
    EXPECT_TRUE(reader.read(*Oid::parse(parent), &never).has_value());
  }
}

}  // namespace
}  // namespace seltra::pack
