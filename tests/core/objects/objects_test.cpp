// The pack formats as pure functions, and the Reader against git's own view
// of the same objects: packed with offset and reference deltas, with 64-bit
// index offsets, with a tiny cache, loose, missing and damaged; and reading
// just the start of objects, as the History does.

#include "objects/objects.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commit_text/commit_text.hpp"
#include "fixture.hpp"
#include "objects/read_ahead.hpp"
#include "objects/windows.hpp"
#include "process.hpp"
#include "seltra/repo.hpp"

namespace {

namespace fs = std::filesystem;
using seltra::Oid;
using seltra::Repository;
using seltra::objects::kBlockBytes;
using seltra::objects::kBlocks;
using seltra::objects::Reader;
using testsupport::lines;
using testsupport::Repo;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The result of a delta on a base, or "<refused>".
std::string applied(const std::string& base, const std::string& delta) {
  auto d = seltra::objects::parse_delta(delta);
  if (!d) return "<refused>";
  std::string out(static_cast<std::size_t>(d->result_size), '?');
  if (!seltra::objects::apply_delta(base, *d, out.data())) return "<refused>";
  return out;
}

TEST(ObjectsFormat, DeltasApplyOrAreRefused) {
  const std::string base = "0123456789";
  std::string big(0x10000 + 5, 'b');
  big[0x10000] = 'e';
  big[0x102] = 'x';
  const struct {
    const char* name;
    std::string base, delta, result;
  } cases[] = {
      {"insert only", base, bytes({10, 3}) + bytes({3}) + "abc", "abc"},
      {"copy all", base, bytes({10, 10, 0x90, 10}), base},
      {"copy with offset", base, bytes({10, 4, 0x91, 3, 4}), "3456"},
      {"copy and insert", base, bytes({10, 6, 0x91, 8, 2, 4}) + "wxyz", "89wxyz"},
      {"two-byte sizes", base,
       bytes({10, 0x83, 0x01, 0x7f}) + std::string(127, 'i') + bytes({4}) + "jjjj",
       std::string(127, 'i') + "jjjj"},
      {"size 0 is 0x10000", big, bytes({0x85, 0x80, 0x04, 0x80, 0x80, 0x04, 0x80}),
       big.substr(0, 0x10000)},
      {"offsets of one and two bytes", big,
       bytes({0x85, 0x80, 0x04, 2, 0x94, 0x01, 0x01, 0x93, 0x02, 0x01, 0x01}), "ex"},
      {"empty result", base, bytes({10, 0}), ""},
      {"base of another size", base, bytes({9, 3, 3}) + "abc", "<refused>"},
      {"opcode 0", base, bytes({10, 1, 0}), "<refused>"},
      {"copy past the base", base, bytes({10, 4, 0x91, 8, 4}), "<refused>"},
      {"copy offset past the base", base, bytes({10, 1, 0x91, 11, 1}), "<refused>"},
      {"insert past the delta", base, bytes({10, 5, 5}) + "abc", "<refused>"},
      {"more than the result", base, bytes({10, 2}) + bytes({3}) + "abc", "<refused>"},
      {"less than the result", base, bytes({10, 4}) + bytes({3}) + "abc", "<refused>"},
      {"copy arguments cut", base, bytes({10, 4, 0x91, 3}), "<refused>"},
      {"header cut", base, bytes({0x8a}), "<refused>"},
      {"size over 64 bits", base,
       bytes({10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), "<refused>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applied(c.base, c.delta), c.result);
  }
}

TEST(ObjectsFormat, EntryHeaders) {
  const std::string id(20, '\x11');
  const struct {
    const char* name;
    std::string in;
    int type;
    std::uint64_t size;
    std::size_t length;
    std::uint64_t distance;
  } cases[] = {
      {"small blob", bytes({0x35}), 3, 5, 1, 0},
      {"long size", bytes({0x9f, 0x80, 0x01}), 1, 15 + (1 << 11), 3, 0},
      {"offset delta, one byte", bytes({0x62, 0x05}), 6, 2, 2, 5},
      // Each continuation adds one before shifting: 0x81 0x00 is (1 + 1) << 7.
      {"offset delta, two bytes", bytes({0x62, 0x81, 0x00}), 6, 2, 3, 256},
      {"offset delta, 0x80 0x00", bytes({0x62, 0x80, 0x00}), 6, 2, 3, 128},
      {"reference delta", bytes({0x7a}) + id, 7, 10, 21, 0},
      {"empty", "", -1, 0, 0, 0},
      {"type 0", bytes({0x05}), -1, 0, 0, 0},
      {"type 5", bytes({0x55}), -1, 0, 0, 0},
      {"size cut", bytes({0x9f}), -1, 0, 0, 0},
      {"size over 64 bits", bytes({0x9f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), -1,
       0, 0, 0},
      {"distance 0", bytes({0x62, 0x00}), -1, 0, 0, 0},
      {"distance cut", bytes({0x62, 0x81}), -1, 0, 0, 0},
      {"distance too long",
       bytes({0x62, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), -1, 0, 0, 0},
      {"reference id cut", bytes({0x7a}) + id.substr(1), -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = seltra::objects::parse_entry_header(c.in);
    if (c.type < 0) {
      EXPECT_FALSE(h);
      continue;
    }
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(h->size, c.size);
    EXPECT_EQ(h->length, c.length);
    EXPECT_EQ(h->base_distance, c.distance);
    EXPECT_EQ(h->base_id != nullptr, c.type == 7);
  }
}

TEST(ObjectsFormat, Trees) {
  const std::string id_a(20, 'a'), id_b(20, '\0');
  std::vector<seltra::objects::TreeEntry> entries;
  const std::string good =
      "100644 a.txt" + std::string(1, '\0') + id_a + "40000 dir" + std::string(1, '\0') + id_b;
  ASSERT_TRUE(seltra::objects::parse_tree(good, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].mode, 0100644u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].id), 20), id_a);
  EXPECT_EQ(entries[1].name, "dir");
  EXPECT_EQ(entries[1].mode, 040000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[1].id), 20), id_b);
  EXPECT_TRUE(seltra::objects::parse_tree("", entries));
  EXPECT_TRUE(entries.empty());

  const std::string nul(1, '\0');
  for (const std::string& bad : {
           "100644a" + nul + id_a,             // no space
           "100648 a" + nul + id_a,            // not octal
           " 100644 a" + nul + id_a,           // leading space
           "200000 a" + nul + id_a,            // more than 16 bits
           "100644 " + nul + id_a,             // empty name
           "100644 a" + nul + id_a.substr(1),  // id cut
           "100644 a" + id_a,                  // no NUL
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(seltra::objects::parse_tree(bad, entries));
  }
}

// Every object of the repository with its type and bytes, as git prints them.
std::map<std::string, std::pair<std::string, std::string>> all_objects(Repo& repo) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  const std::string list =
      repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname) %(objecttype)"});
  std::istringstream in(list);
  for (std::string id, type; in >> id >> type;) {
    auto shown = testsupport::run({"git", "cat-file", type, id}, repo.dir());
    EXPECT_EQ(shown.status, 0) << shown.err;
    out[id] = {type, shown.out};
  }
  return out;
}

std::string type_name(git_object_t t) {
  const char* s = git_object_type2string(t);
  return s ? s : "?";
}

// Reads every object, then all again in reverse order (the second reads
// mostly come from the cache, found by id, in a different order).
void expect_reads(Reader& reader,
                  const std::map<std::string, std::pair<std::string, std::string>>& all) {
  std::vector<std::string> order;
  for (const auto& [hex, object] : all) order.push_back(hex);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& hex : order) {
      SCOPED_TRACE(hex);
      auto read = reader.read(*Oid::parse(hex));
      ASSERT_TRUE(read.ok()) << read.error().text;
      EXPECT_EQ(type_name(read->type), all.at(hex).first);
      EXPECT_EQ(read->bytes, all.at(hex).second);
    }
    std::reverse(order.begin(), order.end());
  }
}

// Versions of a few files edited a little each time, so that a repack makes
// long delta chains of trees and blobs; one file is large enough for copy
// instructions of 0x10000 bytes.
void grow_history(Repo& repo, int commits) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7 % 1000) + "\n";
  for (int c = 0; c < commits; ++c) {
    std::string text;
    for (int i = 0; i < 60; ++i)
      text +=
          "row " + std::to_string(i) + (i == c % 60 ? " edited " + std::to_string(c) : "") + "\n";
    repo.write("src/a.txt", text);
    repo.write("src/b.txt", text + std::to_string(c) + "\n");
    repo.write("big.txt", big + std::to_string(c) + "\n");
    repo.write("dir" + std::to_string(c % 3) + "/f.txt", std::to_string(c) + "\n");
    repo.commit("c" + std::to_string(c));
  }
}

std::string only_pack(Repo& repo, const char* ext) {
  for (const auto& e : fs::directory_iterator(repo.dir() / ".git/objects/pack"))
    if (e.path().extension() == ext) return e.path().string();
  return {};
}

TEST(ObjectsReader, ReadsWhatGitReadsFromEveryKindOfPack) {
  Repo repo;
  grow_history(repo, 30);
  const auto all = all_objects(repo);
  const struct {
    const char* name;
    std::vector<std::string> repack;
    bool large_offsets;
    std::size_t cache;
  } cases[] = {
      {"offset deltas",
       {"-c", "repack.useDeltaBaseOffset=true"},
       false,
       Reader::kDefaultCacheBytes},
      {"offset deltas, cache of 4 KiB", {"-c", "repack.useDeltaBaseOffset=true"}, false, 4096},
      {"offset deltas, cache of 64 KiB", {"-c", "repack.useDeltaBaseOffset=true"}, false, 65536},
      {"reference deltas",
       {"-c", "repack.useDeltaBaseOffset=false"},
       false,
       Reader::kDefaultCacheBytes},
      {"64-bit offsets",
       {"-c", "repack.useDeltaBaseOffset=true"},
       true,
       Reader::kDefaultCacheBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.repack;
    for (const char* a : {"repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=50"})
      args.push_back(a);
    repo.git(args);
    if (c.large_offsets) {
      // Every offset goes to the table of 64-bit offsets.
      const std::string idx = only_pack(repo, ".idx");
      fs::remove(idx);
      repo.git({"index-pack", "--index-version=2,0", only_pack(repo, ".pack")});
    }
    auto opened = Repository::discover(repo.dir());
    ASSERT_TRUE(opened.ok());
    Reader reader(opened->get(), c.cache);
    expect_reads(reader, all);
    EXPECT_EQ(reader.from_packs(), 2 * all.size());
    EXPECT_EQ(reader.from_library(), 0u);
  }
}

TEST(ObjectsReader, LooseObjectsAndPacksWrittenLaterAreFound) {
  Repo repo;
  grow_history(repo, 4);
  repo.git({"repack", "-a", "-d", "-q"});
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get());
  ASSERT_TRUE(reader.read(*Oid::parse(repo.rev("HEAD"))).ok());  // the packs are known now
  EXPECT_EQ(reader.from_packs(), 1u);

  repo.write("new.txt", "new\n");
  const Oid loose = *Oid::parse(repo.commit("loose"));
  auto read = reader.read(loose);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->type, GIT_OBJECT_COMMIT);
  EXPECT_EQ(reader.from_library(), 1u);

  repo.write("newer.txt", "newer\n");
  const Oid packed = *Oid::parse(repo.commit("packed"));
  repo.git({"repack", "-d", "-q"});  // a second pack with the loose objects
  read = reader.read(packed);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->bytes, repo.git({"cat-file", "commit", packed.hex()}));
  EXPECT_EQ(reader.from_packs(), 2u);
}

TEST(ObjectsReader, MissingAndMistypedObjectsCarryLibgit2Text) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("root");
  repo.git({"repack", "-a", "-d", "-q"});
  const auto written =
      testsupport::run({"git", "hash-object", "-w", "-t", "tree", "--literally", "--stdin"},
                       repo.dir(), "not a tree");
  ASSERT_EQ(written.status, 0) << written.err;
  const std::string broken = written.out.substr(0, 40);
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get());

  auto missing = reader.read(*Oid::parse(std::string(40, 'a')));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find(std::string(40, 'a')), std::string::npos)
      << missing.error().text;
  auto not_tree = reader.tree(*Oid::parse(repo.rev("HEAD:a.txt")));
  ASSERT_FALSE(not_tree.ok());
  EXPECT_FALSE(not_tree.error().text.empty());
  auto bad_tree = reader.tree(*Oid::parse(broken));
  ASSERT_FALSE(bad_tree.ok());
  EXPECT_NE(bad_tree.error().text.find("tree"), std::string::npos) << bad_tree.error().text;
  auto tree = reader.tree(*Oid::parse(repo.rev("HEAD^{tree}")));
  ASSERT_TRUE(tree.ok()) << tree.error().text;
  ASSERT_EQ(tree->entries.size(), 1u);
  EXPECT_EQ(tree->entries[0].name, "a.txt");
}

// Damaged entries are never returned as objects: each read gives the bytes
// git stored or an error.
TEST(ObjectsReader, DamagedPackEntriesAreNotTrusted) {
  Repo repo;
  grow_history(repo, 12);
  const auto all = all_objects(repo);
  repo.git({"repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=50"});
  const std::string pack = only_pack(repo, ".pack");
  // Where each entry ends, from `git verify-pack -v`: "id type size
  // size-in-pack offset ...".
  std::vector<std::size_t> ends;
  std::istringstream listing(repo.git({"verify-pack", "-v", only_pack(repo, ".idx")}));
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string id, type;
    std::size_t size = 0, in_pack = 0, offset = 0;
    if (fields >> id >> type >> size >> in_pack >> offset && id.size() == 40)
      ends.push_back(offset + in_pack);
  }
  ASSERT_GT(ends.size(), 10u);
  std::string data;
  {
    std::ifstream in(pack, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A byte of the checksum that ends every third entry's zlib stream.
  for (std::size_t i = 0; i < ends.size(); i += 3) data[ends[i] - 2] ^= 0x40;
  fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
  {
    std::ofstream out(pack, std::ios::binary | std::ios::trunc);
    out << data;
  }
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get());
  std::size_t failed = 0;
  for (const auto& [hex, object] : all) {
    auto read = reader.read(*Oid::parse(hex));
    if (!read.ok()) {
      ++failed;
      continue;
    }
    EXPECT_EQ(read->bytes, object.second) << hex;
  }
  EXPECT_GE(failed, ends.size() / 3);
}

// The packs are read a block at a time into a cache of blocks. Here the
// pack is larger than the cache, its objects are read in an order that jumps
// around (so blocks are dropped and read again), streams run across blocks,
// and an entry header starts just before a block's end; then the pack is
// replaced under the open reader, and finally cut short.
TEST(ObjectsReader, PacksLargerThanTheBlockCache) {
  Repo repo;
  std::mt19937 rng(5);
  const auto noise = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
    return s;
  };
  for (std::size_t i = 0; i * 48000 < kBlocks * kBlockBytes * 3 / 2; ++i)
    repo.write("noise/" + std::to_string(i), noise(48000));
  grow_history(repo, 24);
  // Reference deltas have headers of 22 bytes and more: repack with another
  // small file until one of them starts in the last 20 bytes of a block.
  const auto header_crosses = [&] {
    std::istringstream listing(repo.git({"verify-pack", "-v", only_pack(repo, ".idx")}));
    for (std::string line; std::getline(listing, line);) {
      std::istringstream fields(line);
      std::string id, type, depth, base;
      std::size_t size = 0, in_pack = 0, offset = 0;
      if (fields >> id >> type >> size >> in_pack >> offset >> depth >> base &&
          offset % kBlockBytes > kBlockBytes - 20)
        return true;
    }
    return false;
  };
  bool crosses = false;
  for (int tries = 0; tries < 40 && !crosses; ++tries) {
    repo.write("pad.txt", noise(1 + rng() % 300));
    repo.commit("pad " + std::to_string(tries));
    repo.git({"-c", "repack.useDeltaBaseOffset=false", "repack", "-a", "-d", "-f", "-q"});
    crosses = header_crosses();
  }
  ASSERT_TRUE(crosses) << "no delta header crosses a block boundary";
  const auto all = all_objects(repo);
  std::vector<std::string> order;
  for (const auto& [hex, object] : all) order.push_back(hex);
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  const auto read_all = [&](Reader& reader, bool must) {
    std::shuffle(order.begin(), order.end(), rng);
    std::size_t failed = 0;
    for (const std::string& hex : order) {
      SCOPED_TRACE(hex);
      auto read = reader.read(*Oid::parse(hex));
      if (!read.ok()) {
        ++failed;
        EXPECT_FALSE(must) << read.error().text;
        continue;
      }
      EXPECT_EQ(type_name(read->type), all.at(hex).first);
      EXPECT_EQ(read->bytes, all.at(hex).second);
    }
    return failed;
  };
  {
    // A cache of a few KiB: nearly every read goes to the blocks.
    Reader reader(opened->get(), 4096);
    read_all(reader, true);
    read_all(reader, true);
    EXPECT_EQ(reader.from_library(), 0u);
    // git replaces the pack; the reader still has the old one open.
    repo.git({"-c", "repack.useDeltaBaseOffset=true", "repack", "-a", "-d", "-f", "-q"});
    read_all(reader, true);
    EXPECT_EQ(reader.from_library(), 0u);
  }
  // A pack cut short after the reader opened it: what lies beyond the cut
  // is an error (libgit2's), never other bytes.
  Reader reader(opened->get(), 4096);
  ASSERT_TRUE(reader.read(*Oid::parse(repo.rev("HEAD"))).ok());
  const std::string pack = only_pack(repo, ".pack");
  fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
  fs::resize_file(pack, fs::file_size(pack) / 2);
  EXPECT_GT(read_all(reader, false), 0u);
}

// The descriptors open in this process.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A repository of many packs: the reader reads them all, with at most half
// of what the process's limit on descriptors leaves beyond 64 open at once.
TEST(ObjectsReader, ManyPacksKeepFewFilesOpen) {
  Repo repo;
  for (int i = 0; i < 24; ++i) {
    repo.write("f" + std::to_string(i % 5), "version " + std::to_string(i) + "\n");
    repo.commit("c" + std::to_string(i));
    repo.git({"repack", "-d", "-q"});  // a new pack of the loose objects
  }
  const auto all = all_objects(repo);
  std::vector<std::string> order;
  for (const auto& [hex, object] : all) order.push_back(hex);
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 96;  // (96 - 64) / 2: 16 pack files
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::size_t before = open_descriptors();
  {
    Reader reader(opened->get(), 0);
    std::mt19937 rng(3);
    std::size_t most = 0;
    for (int round = 0; round < 2; ++round) {
      std::shuffle(order.begin(), order.end(), rng);
      for (const auto& hex : order) {
        SCOPED_TRACE(hex);
        auto read = reader.read(*Oid::parse(hex));
        ASSERT_TRUE(read.ok()) << read.error().text;
        EXPECT_EQ(read->bytes, all.at(hex).second);
        EXPECT_LE(reader.open_pack_files(), 16u);
        most = std::max(most, open_descriptors());
      }
    }
    EXPECT_EQ(reader.from_library(), 0u);
    EXPECT_LE(most, before + 16);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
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
// Reads nothing of an object but its type.
struct TypeOnly final : seltra::objects::Enough {
  bool begin(git_object_t) override { return true; }
  bool more(std::string_view) override { return true; }
};

// read_prefix when it reads the object or leaves it to libgit2; a failure
// when it refuses it.
std::optional<Reader::Prefix> prefix_of(Reader& reader, const std::string& id,
                                        seltra::objects::Enough& enough) {
  auto got = reader.read_prefix(*Oid::parse(id), enough);
  if (!got) return std::nullopt;
  EXPECT_TRUE(got->ok()) << got->error().text;
  if (!got->ok()) return std::nullopt;
  return got->value();
}

TEST(ObjectsPrefix, WholeObjectsOrJustEnoughOfThem) {
  Repo repo;
  repo.commit("first");
  // A body that does not compress away: letters drawn at random.
  std::mt19937 rng(11);
  std::string body;
  for (int i = 0; i < 50000; ++i) body.push_back(static_cast<char>('a' + rng() % 26));
  repo.commit("Long one\n\n" + body);
  repo.git({"tag", "-a", "-m", "release", "v1"});
  repo.git({"repack", "-a", "-d", "-q", "--window=0"});  // every object stored whole
  repo.commit("loose, made after packing");
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get(), 0);
  Never never;
  SummaryRead summary_read;
  TypeOnly type_only;

  for (const std::string rev : {"HEAD~1", "HEAD~2"}) {
    SCOPED_TRACE(rev);
    const auto whole = prefix_of(reader, repo.rev(rev), never);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->type, GIT_OBJECT_COMMIT);
    EXPECT_TRUE(whole->whole);
    EXPECT_EQ(whole->bytes, repo.git({"cat-file", "commit", rev}));
  }
  // Only as far as the summary: the long body is not inflated.
  const std::string full = repo.git({"cat-file", "commit", "HEAD~1"});
  const auto part = prefix_of(reader, repo.rev("HEAD~1"), summary_read);
  ASSERT_TRUE(part.has_value());
  EXPECT_FALSE(part->whole);
  EXPECT_LT(part->bytes.size(), 4096u);
  EXPECT_EQ(full.substr(0, part->bytes.size()), part->bytes);
  EXPECT_TRUE(seltra::commit_text::holds_summary(part->bytes));

  const auto tag = prefix_of(reader, repo.rev("v1"), never);
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->type, GIT_OBJECT_TAG);
  EXPECT_EQ(tag->bytes, repo.git({"cat-file", "tag", "v1"}));
  const auto tree = prefix_of(reader, repo.rev("HEAD~1^{tree}"), type_only);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->type, GIT_OBJECT_TREE);
  EXPECT_TRUE(tree->bytes.empty());

  // Loose and missing objects are for the caller to read some other way.
  EXPECT_FALSE(reader.read_prefix(*Oid::parse(repo.rev("HEAD")), never).has_value());
  EXPECT_FALSE(reader.read_prefix(*Oid::parse(std::string(40, 'e')), never).has_value());
}

// A message of one paragraph of megabytes (random letters, so that little
// of it compresses away): the History's read stops at the summary's cap,
// and what it read gives the summary the whole object gives.
TEST(ObjectsPrefix, OneLongParagraphIsReadAsFarAsTheCap) {
  Repo repo;
  std::mt19937 rng(13);
  std::string paragraph;
  while (paragraph.size() < (std::size_t{3} << 20)) {
    for (int i = 0; i < 1 + static_cast<int>(rng() % 9); ++i)
      paragraph.push_back(static_cast<char>('a' + rng() % 26));
    paragraph.push_back(' ');
  }
  repo.write(".git/long_message", paragraph);  // too long for an argument
  repo.git_at_clock({"commit", "-q", "--allow-empty", "-F", ".git/long_message"});
  repo.git({"repack", "-a", "-d", "-q"});
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get(), 0);
  SummaryRead summary_read;
  const std::string whole = repo.git({"cat-file", "commit", "HEAD"});
  const auto part = prefix_of(reader, repo.rev("HEAD"), summary_read);
  ASSERT_TRUE(part.has_value());
  EXPECT_FALSE(part->whole);
  EXPECT_LT(part->bytes.size(), seltra::commit_text::kSummaryBytes + 2048);
  EXPECT_EQ(whole.substr(0, part->bytes.size()), part->bytes);
  seltra::commit_text::Header a, b;
  ASSERT_TRUE(seltra::commit_text::parse(part->bytes, a));
  ASSERT_TRUE(seltra::commit_text::parse(whole, b));
  EXPECT_EQ(seltra::commit_text::summary(a.message), seltra::commit_text::summary(b.message));
  EXPECT_EQ(seltra::commit_text::summary(a.message),
            paragraph.substr(0, seltra::commit_text::kSummaryBytes));
}

// A commit's start, loose (just made) and packed: a message of megabytes is
// read only as far as asked, what is read is the object's start, and all of
// it when asked for more than there is. What is no commit is read whole.
TEST(ObjectsPrefix, ACommitsStartLooseOrPackedIsReadAsFarAsAsked) {
  Repo repo;
  std::mt19937 rng(17);
  std::string message;
  while (message.size() < (std::size_t{3} << 20))
    message.push_back(static_cast<char>('a' + rng() % 26));
  repo.write(".git/long_message", message);
  repo.git_at_clock({"commit", "-q", "--allow-empty", "-F", ".git/long_message"});
  const std::string whole = repo.git({"cat-file", "commit", "HEAD"});
  const Oid id = *Oid::parse(repo.rev("HEAD"));
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) repo.git({"repack", "-a", "-d", "-q"});
    auto opened = Repository::discover(repo.dir());
    ASSERT_TRUE(opened.ok());
    Reader reader(opened->get(), 0);
    auto start = reader.read_commit_start(id, 4096);
    ASSERT_TRUE(start.ok()) << start.error().text;
    EXPECT_FALSE(start->whole);
    EXPECT_EQ(start->object.type, GIT_OBJECT_COMMIT);
    EXPECT_GE(start->object.bytes.size(), whole.find("\n\n") + 2 + 4096);
    EXPECT_LT(start->object.bytes.size(), std::size_t{1} << 20);
    EXPECT_EQ(whole.substr(0, start->object.bytes.size()), start->object.bytes);
    seltra::commit_text::Header header;
    EXPECT_TRUE(seltra::commit_text::parse(start->object.bytes, header));

    auto all = reader.read_commit_start(id, std::size_t{4} << 20);
    ASSERT_TRUE(all.ok()) << all.error().text;
    EXPECT_TRUE(all->whole);
    EXPECT_EQ(all->object.bytes, whole);
    auto tree = reader.read_commit_start(*Oid::parse(repo.rev("HEAD^{tree}")), 0);
    ASSERT_TRUE(tree.ok()) << tree.error().text;
    EXPECT_EQ(tree->object.type, GIT_OBJECT_TREE);
  }
}

TEST(ObjectsPrefix, DeltasAreReadWhole) {
  Repo repo;
  // Commits that differ in little but their summary deltify well.
  const std::string body(4000, 'x');
  for (int i = 0; i < 12; ++i) repo.commit("Change " + std::to_string(i) + "\n\n" + body);
  repo.git({"repack", "-a", "-d", "-f", "-q", "--window=250", "--depth=50"});
  // The commits stored as deltas, from git's own listing of the pack: their
  // lines name a depth and a base after the offset.
  std::vector<std::string> deltas;
  for (const auto& line : lines(repo.git({"verify-pack", "-v", only_pack(repo, ".idx")}))) {
    std::istringstream fields(line);
    std::string id, type, size, packed, offset, depth;
    if (fields >> id >> type >> size >> packed >> offset >> depth && type == "commit")
      deltas.push_back(id);
  }
  ASSERT_FALSE(deltas.empty());
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get(), 0);
  SummaryRead summary_read;
  for (const auto& id : lines(repo.git({"rev-list", "HEAD"}))) {
    SCOPED_TRACE(id);
    const bool delta = std::find(deltas.begin(), deltas.end(), id) != deltas.end();
    const auto got = prefix_of(reader, id, summary_read);
    ASSERT_TRUE(got.has_value());
    if (delta) {
      EXPECT_TRUE(got->whole);
    }
    const std::string whole = repo.git({"cat-file", "commit", id});
    EXPECT_EQ(got->whole ? whole : whole.substr(0, got->bytes.size()), got->bytes);
  }
  EXPECT_EQ(reader.from_library(), 0u);
}

// Overwrites bytes of the one pack file of `repo` at `at`.
void patch_pack(Repo& repo, std::uint64_t at, const std::string& bytes) {
  const fs::path pack = only_pack(repo, ".pack");
  fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
  std::fstream f(pack, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ObjectsPrefix, DamagedEntriesAreNotRead) {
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
    std::uint64_t at = 0;
    for (const auto& line : lines(repo.git({"verify-pack", "-v", only_pack(repo, ".idx")}))) {
      std::istringstream fields(line);
      std::string id, type;
      std::uint64_t unpacked = 0, packed = 0, offset = 0;
      if (fields >> id >> type >> unpacked >> packed >> offset && id == head) at = offset;
    }
    ASSERT_GT(at, 0u);
    if (what == kType) patch_pack(repo, at, bytes({0x80 | static_cast<int>(size & 15)}));
    if (what == kSize) patch_pack(repo, at + 1, bytes({static_cast<int>(size >> 4) + 1}));
    if (what == kStream) patch_pack(repo, at + 4, std::string(5, '\0'));
    auto opened = Repository::discover(repo.dir());
    ASSERT_TRUE(opened.ok());
    Reader reader(opened->get(), 0);
    Never never;
    SummaryRead summary_read;
    EXPECT_FALSE(reader.read_prefix(*Oid::parse(head), never).has_value());
    EXPECT_FALSE(reader.read_prefix(*Oid::parse(head), summary_read).has_value());
    EXPECT_TRUE(prefix_of(reader, parent, never).has_value());
  }
}

// A plan that names a fixed list of objects and notes what each read gave,
// on the reading thread; the notes are read once the thread is gone.
class ListPlan final : public seltra::objects::Plan {
 public:
  ListPlan(std::vector<Oid> ids, std::vector<git_object_t>& met)
      : ids_(std::move(ids)), met_(met) {}
  std::optional<Oid> next() override {
    if (at_ == ids_.size()) return std::nullopt;
    return ids_[at_++];
  }
  void met(const Oid&, git_object_t type, std::string_view) override { met_.push_back(type); }

 private:
  std::vector<Oid> ids_;
  std::size_t at_ = 0;
  std::vector<git_object_t>& met_;
};

// Writes a loose object of type commit holding `body` under the name `id`.
void write_loose(Repo& repo, const std::string& id, const std::string& body) {
  const std::string raw = "commit " + std::to_string(body.size()) + '\0' + body;
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(size);
  const fs::path dir = repo.dir() / ".git/objects" / id.substr(0, 2);
  fs::create_directories(dir);
  std::ofstream(dir / id.substr(2), std::ios::binary) << packed;
}

// Checks what the thread handed over of `names[k]` against git's object.
void expect_read(Repo& repo, const std::optional<Reader::Prefix>& got, const std::string& name,
                 git_object_t type) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->type, type);
  const std::string whole = repo.git({"cat-file", type == GIT_OBJECT_TAG ? "tag" : "commit", name});
  EXPECT_EQ(whole.substr(0, got->bytes.size()), got->bytes);
  EXPECT_EQ(got->whole, got->bytes.size() == whole.size());
  if (type == GIT_OBJECT_COMMIT) {
    EXPECT_TRUE(got->whole || seltra::commit_text::holds_summary(got->bytes));
  }
}

TEST(ObjectsAhead, HandsOverWhatTheReaderReadsInItsOrder) {
  Repo repo;
  for (int i = 0; i < 6; ++i) repo.commit("packed " + std::to_string(i));
  repo.git({"tag", "-a", "-m", "release", "v1"});
  repo.git({"repack", "-a", "-d", "-q", "--window=0"});
  repo.commit("loose, made after packing");
  // A loose object whose bytes are not those its name promises: libgit2
  // refuses it, so the thread must not hand it over as read.
  const std::string forged(40, 'f');
  write_loose(repo, forged, repo.git({"cat-file", "commit", "HEAD~1"}));
  const std::string missing(40, 'e');

  const std::vector<std::string> names = {
      repo.rev("HEAD~1"), repo.rev("HEAD"),   repo.rev("v1"),    missing, forged,
      repo.rev("HEAD~2"), repo.rev("HEAD~3"), repo.rev("HEAD~4")};
  std::vector<Oid> ids;
  for (const auto& n : names) ids.push_back(*Oid::parse(n));
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get(), 0);
  std::vector<git_object_t> met;
  {
    auto ahead =
        reader.read_ahead(std::make_unique<ListPlan>(ids, met), std::make_unique<SummaryRead>());
    ASSERT_NE(ahead, nullptr);
    // Nothing before the walk begins.
    EXPECT_FALSE(ahead->take(ids[0]).read.has_value());
    ahead->begin();
    expect_read(repo, ahead->take(ids[0]).read, names[0], GIT_OBJECT_COMMIT);  // packed
    expect_read(repo, ahead->take(ids[1]).read, names[1], GIT_OBJECT_COMMIT);  // loose
    expect_read(repo, ahead->take(ids[2]).read, names[2], GIT_OBJECT_TAG);
    // What the thread can't read is the caller's, and the thread's walk goes
    // on from what the caller found: here, the missing one as a commit.
    const auto unread = ahead->take(ids[3]);
    EXPECT_FALSE(unread.read.has_value());
    EXPECT_TRUE(unread.yours);
    ahead->answer(GIT_OBJECT_COMMIT, "what the caller found");
    // Left without an answer, it is taken as unreadable.
    EXPECT_TRUE(ahead->take(ids[4]).yours);  // forged
    // Out of order: the one passed on the way is kept for later.
    expect_read(repo, ahead->take(ids[6]).read, names[6], GIT_OBJECT_COMMIT);
    expect_read(repo, ahead->take(ids[5]).read, names[5], GIT_OBJECT_COMMIT);
    expect_read(repo, ahead->take(ids[7]).read, names[7], GIT_OBJECT_COMMIT);
    // Never named: nothing, once the thread has ended, and not the caller's
    // to tell about.
    const auto never = ahead->take(*Oid::parse(repo.rev("HEAD~5")));
    EXPECT_FALSE(never.read.has_value());
    EXPECT_FALSE(never.yours);
    const auto counts = ahead->counts();
    EXPECT_EQ(counts.hits, 6u);
    EXPECT_EQ(counts.misses, 2u);
    EXPECT_EQ(counts.wasted, 0u);
  }
  const std::vector<git_object_t> types = {GIT_OBJECT_COMMIT, GIT_OBJECT_COMMIT,  GIT_OBJECT_TAG,
                                           GIT_OBJECT_COMMIT, GIT_OBJECT_INVALID, GIT_OBJECT_COMMIT,
                                           GIT_OBJECT_COMMIT, GIT_OBJECT_COMMIT};
  EXPECT_EQ(met, types);
}

// The start points, read once each in the order they lie in the pack, by
// the thread from one end and the caller from the other: each object once,
// every place in the list given once, those of one object together.
TEST(ObjectsAhead, StartPointsAreReadOnceBySomeSide) {
  Repo repo;
  for (int i = 0; i < 40; ++i) repo.commit("start " + std::to_string(i));
  repo.git({"repack", "-a", "-d", "-q", "--window=0"});
  repo.commit("loose start");
  std::vector<std::string> names;
  for (int i = 0; i <= 40; i += 2) names.push_back(repo.rev("HEAD~" + std::to_string(i)));
  names.push_back(names[3]);  // named twice
  std::vector<Oid> ids;
  for (const auto& n : names) ids.push_back(*Oid::parse(n));
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get(), 0);
  std::vector<git_object_t> met;
  auto ahead = reader.read_ahead(std::make_unique<ListPlan>(std::vector<Oid>{}, met),
                                 std::make_unique<SummaryRead>(), ids);
  ASSERT_NE(ahead, nullptr);
  std::vector<int> given(names.size(), 0);
  std::size_t yours = 0;
  std::optional<Oid> last;
  while (const auto place = ahead->next_start()) {
    ASSERT_LT(*place, names.size());
    ++given[*place];
    const auto got = ahead->start(ids[*place]);
    ASSERT_TRUE(got.has_value());
    if (got->yours) {
      ++yours;
    } else {
      expect_read(repo, got->read, names[*place], GIT_OBJECT_COMMIT);
    }
    // The places of one object come together.
    if (last && *last == ids[*place]) {
      EXPECT_EQ(*place, names.size() - 1);
    }
    last = ids[*place];
  }
  EXPECT_EQ(given, std::vector<int>(names.size(), 1));
  EXPECT_FALSE(ahead->start(*Oid::parse(repo.rev("HEAD~1"))).has_value());  // no start point
  const auto counts = ahead->counts();
  EXPECT_EQ(counts.hits + counts.starts_yours, names.size() - 1);
  EXPECT_EQ(counts.starts_yours, yours);
}

TEST(ObjectsAhead, StopsWhileItWaitsForRoom) {
  Repo repo;
  repo.commit("only");  // loose
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  Reader reader(opened->get(), 0);
  const Oid head = *Oid::parse(repo.rev("HEAD"));
  std::vector<git_object_t> met;
  // Many more reads than the ring holds; one taken, then the reader goes:
  // its thread must stop while it waits for room.
  std::unique_ptr<Reader::Ahead> ahead(
      new Reader::Ahead({}, (repo.dir() / ".git/objects/").string(),
                        std::make_unique<ListPlan>(std::vector<Oid>(10000, head), met),
                        std::make_unique<SummaryRead>(), std::vector<Oid>{}, 2));
  ahead->begin();
  EXPECT_TRUE(ahead->take(head).read.has_value());
  ahead.reset();
  EXPECT_LT(met.size(), 10000u);
}

}  // namespace
