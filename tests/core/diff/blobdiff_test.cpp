// seltra-probe blobdiff: the hunks of two files as plain text.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fixture.hpp"
#include "process.hpp"

namespace {

// Runs the probe as a child process on two temporary files and checks its exit status, output and
// error text. Files writes both inputs in binary mode, so a carriage return or NUL byte reaches
// the probe unchanged, and keeps the directory for as long as the object lives. Its dir must stay
// declared before a and b, which are built from it.
struct Files {
  testsupport::TempDir dir;
  std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  Files(const std::string& old_text, const std::string& new_text) {
    std::ofstream(a, std::ios::binary) << old_text;
    std::ofstream(b, std::ios::binary) << new_text;
  }
};

TEST(Blobdiff, PrintsHeadersAndMarkedLines) {
  Files f("1\n2\n3\n4\n5  \n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\r\n6\n7\n8\n9");
  const auto o = testsupport::run({SELTRA_PROBE, "blobdiff", f.a, f.b});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "@@ -2,8 +2,8 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n-9\n+9\n");
  EXPECT_EQ(o.err, "");
}

TEST(Blobdiff, BinaryAndEqualFiles) {
  Files binary("a\n", std::string("a\n\0", 3));
  auto o = testsupport::run({SELTRA_PROBE, "blobdiff", binary.a, binary.b});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "binary file\n");

  Files equal("same\n", "same\n");
  o = testsupport::run({SELTRA_PROBE, "blobdiff", equal.a, equal.b});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
}

TEST(Blobdiff, Failures) {
  Files f("a\n", "b\n");
  const std::string missing = (f.dir.path() / "missing").string();
  auto o = testsupport::run({SELTRA_PROBE, "blobdiff", f.a, missing});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "seltra-probe: " + missing + ": No such file or directory\n");

  o = testsupport::run({SELTRA_PROBE, "blobdiff", f.a});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("usage"), std::string::npos) << o.err;

  o = testsupport::run({SELTRA_PROBE, "blobdiff", f.a, f.dir.path().string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "seltra-probe: " + f.dir.path().string() + ": Is a directory\n");
}

}  // namespace
