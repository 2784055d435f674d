/*
 * Tests how arguments become a list of paths relative to the work tree's root, and which names
 * such a list covers. The matching test hands ready lists to Paths::of() and needs no repository;
 * the others go through Repository::discover() and Paths::make() with real files on disk, because
 * whether a file exists and where the process stands change the result.
 */
#include "seltra/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/repo.hpp"

namespace seltra {
namespace {
namespace fs = std::filesystem;

// An entry matches itself or a name that continues it with a slash: "src" covers "src/a/b.c" but
// not "srcx/a.c". A list without entries sets no limit and matches even the empty name.
TEST(PathsMatch, EntriesCoverThemselvesAndEverythingBelow) {
  const struct {
    std::vector<std::string> list;
    const char* text;
    bool want;
  } cases[] = {
      {{"src"}, "src", true},
      {{"src"}, "src/a/b.c", true},
      {{"src"}, "srcx/a.c", false},
      {{"src"}, "sr", false},
      {{"src"}, "SRC/a.c", false},
      {{"src/a.c"}, "src/a.c", true},
      {{"src/a.c"}, "src/a.c.orig", false},
      {{"b"}, "a → b", false},  // a name holding an arrow is one name
      {{"a → b"}, "a → b", true},
      {{"docs", "src"}, "src/x", true},
      {{"src", "src"}, "src/x", true},
      {{}, "anything", true},
      {{}, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Paths::of(c.list).matches(c.text), c.want)
        << c.text << " with " << (c.list.empty() ? "no entries" : c.list[0]);
  }
}

// Runs a test body with another current directory.
class InDirectory {
 public:
  // old_ is filled before the body moves the process, so the destructor can go back; the current
  // directory is shared by the whole process.
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class PathsMake : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("docs/guide.md", "guide\n");
    repo_.write("src/a.c", "a\n");
    repo_.commit("files");
  }
  std::vector<std::string> make(const std::vector<fs::path>& args) {
    auto opened = Repository::discover(repo_.dir());
    EXPECT_TRUE(opened.ok());
    // EXPECT_TRUE only records the failure and carries on, so this return keeps *opened from being
    // read on an error.
    if (!opened) return {};
    return Paths::make(*opened, args).list();
  }
  testsupport::Repo repo_;
  testsupport::TempDir elsewhere_;
};

TEST_F(PathsMake, ArgumentsBecomeWorkTreePaths) {
  const fs::path root = repo_.dir();
  // Standing in docs tells two rules apart: guide.md exists here and gives docs/guide.md, while
  // gone.md does not and stays gone.md.
  InDirectory in(root / "docs");
  const struct {
    const char* name;
    std::vector<fs::path> args;
    std::vector<std::string> want;
  } cases[] = {
      {"existing, relative to the current directory", {"guide.md"}, {"docs/guide.md"}},
      {"missing, taken relative to the root", {"gone.md"}, {"gone.md"}},
      {"missing with dots", {"./src/../gone.c"}, {"gone.c"}},
      {"missing with a trailing slash", {"old/"}, {"old"}},
      {"absolute", {root / "src" / "a.c"}, {"src/a.c"}},
      {"a directory", {".."}, {}},
      {"the parent directory of a file", {"../src"}, {"src"}},
      {"the root itself", {root}, {}},
      {"outside the work tree", {elsewhere_.path()}, {}},
      {"missing and outside", {"../../nowhere"}, {}},
      {"duplicates kept, order kept",
       {"../src", "guide.md", "../src"},
       {"src", "docs/guide.md", "src"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make(c.args), c.want) << c.name;
  }
}

TEST_F(PathsMake, SymbolicLinksResolveOnBothSides) {
  const fs::path link = elsewhere_.path() / "link";
  fs::create_directory_symlink(repo_.dir(), link);
  EXPECT_EQ(make({link / "src" / "a.c"}), std::vector<std::string>{"src/a.c"});
  // A link inside the work tree that leads out of it is placed where it leads.
  fs::create_directory_symlink(elsewhere_.path(), repo_.dir() / "out");
  EXPECT_EQ(make({repo_.dir() / "out"}), std::vector<std::string>{});
}

TEST_F(PathsMake, NamesThatAreNotUtf8AreLeftOut) {
  repo_.write("bad\xff.txt", "x\n");
  EXPECT_EQ(make({repo_.dir() / "bad\xff.txt", repo_.dir() / "src"}),
            std::vector<std::string>{"src"});
}

TEST(PathsMakeBare, ABareRepositoryTakesNoPaths) {
  testsupport::Repo bare(true);
  auto opened = Repository::discover(bare.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  // refs exists in a bare repository and x does not; neither gives an entry, as there is no work
  // tree to place them in.
  EXPECT_TRUE(Paths::make(*opened, {bare.dir() / "refs", "x"}).empty());
}

}  // namespace
}  // namespace seltra
