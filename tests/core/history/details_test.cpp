// history::details on commits written byte for byte with `git hash-object`,
// so that signatures, offsets and messages are exactly what each case needs.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/history.hpp"

namespace {

using seltra::Oid;
using seltra::Repository;
using seltra::history::Details;
using testsupport::Repo;

class HistoryDetails : public ::testing::Test {
 protected:
  // Writes a commit object with the given header lines and message; returns
  // its id.
  std::string write_commit(const std::string& author, const std::string& committer,
                           const std::string& message,
                           const std::vector<std::string>& parents = {}) {
    std::string body = "tree " + tree_ + "\n";
    for (const auto& p : parents) body += "parent " + p + "\n";
    body += "author " + author + "\ncommitter " + committer + "\n\n" + message;
    return repo_.hash_commit(body);
  }

  seltra::Result<Details> details(const std::string& hex) {
    auto repo = Repository::discover(repo_.dir());
    EXPECT_TRUE(repo.ok());
    return seltra::history::details(*repo, *Oid::parse(hex));
  }

  struct Writer : Repo {
    std::string hash_commit(const std::string& body) {
      auto o = testsupport::run({"git", "-C", dir().string(), "hash-object", "-t", "commit", "-w",
                                 "--literally", "--stdin"},
                                {}, body);
      EXPECT_EQ(o.status, 0) << o.err;
      return o.out.substr(0, 40);
    }
  };

  Writer repo_;
  std::string tree_ = repo_.git({"mktree"}).substr(0, 40);
};

TEST_F(HistoryDetails, DatesInTheSignaturesOwnOffset) {
  struct Case {
    const char* signature;  // the raw header value
    const char* line;       // the expected author line
  };
  const std::vector<Case> cases = {
      {"Ada <ada@x> 1700000000 +0000", "Ada <ada@x>  Tue Nov 14 22:13:20 2023 +0000"},
      {"Ada <ada@x> 1700000000 +0530", "Ada <ada@x>  Wed Nov 15 03:43:20 2023 +0530"},
      {"Ada <ada@x> 1700000000 -0700", "Ada <ada@x>  Tue Nov 14 15:13:20 2023 -0700"},
      {"Ada <ada@x> 1700000000 -0030", "Ada <ada@x>  Tue Nov 14 21:43:20 2023 -0030"},
      {"Ada <ada@x> 1699142400 +0000", "Ada <ada@x>  Sun Nov 5 00:00:00 2023 +0000"},
      {"Ada <ada@x> 1699142399 +0000", "Ada <ada@x>  Sat Nov 4 23:59:59 2023 +0000"},
      {"Ada <ada@x> 951782400 +0000", "Ada <ada@x>  Tue Feb 29 00:00:00 2000 +0000"},
      {"Ada <ada@x> 0 +0000", "Ada <ada@x>  Thu Jan 1 00:00:00 1970 +0000"},
      {"Ada <ada@x> -5 +0000", "Ada <ada@x>  Wed Dec 31 23:59:55 1969 +0000"},
      {"Ada <ada@x> 0 -0100", "Ada <ada@x>  Wed Dec 31 23:00:00 1969 -0100"},
      {"Ada <ada@x> 253402300799 +0000", "Ada <ada@x>  Fri Dec 31 23:59:59 9999 +0000"},
      {"Ada <ada@x> 253402300800 +0000", "Ada <ada@x>  Sat Jan 1 00:00:00 10000 +0000"},
      // Beyond the calendar's range the date can't be formatted and is empty.
      {"Ada <ada@x> 9000000000000 +0000", "Ada <ada@x>  "},
      {"  Ada  Lovelace  <  ada@x  > 5 +0000",
       "Ada  Lovelace <ada@x>  Thu Jan 1 00:00:05 1970 +0000"},
      {"J\xf6rg <j\xc3\xb6rg@x> 0 +0000",
       "J\xef\xbf\xbdrg <j\xc3\xb6rg@x>  Thu Jan 1 00:00:00 1970 +0000"},
  };
  // The local time zone must not matter.
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    auto d = details(write_commit(c.signature, c.signature, "m\n"));
    ASSERT_TRUE(d.ok()) << d.error().text;
    EXPECT_EQ(d->author, c.line);
    EXPECT_FALSE(d->committer.has_value());
  }
  ::setenv("TZ", saved ? saved : "UTC", 1);
  ::tzset();
}

TEST_F(HistoryDetails, CommitterOnlyWhenItsLineDiffers) {
  const std::string author = "Ada <ada@x> 1700000000 +0000";
  struct Case {
    const char* name;
    std::string committer;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"same", author, std::nullopt},
      {"later", "Ada <ada@x> 1700000060 +0000", "Ada <ada@x>  Tue Nov 14 22:14:20 2023 +0000"},
      {"same instant, other offset", "Ada <ada@x> 1700000000 +0100",
       "Ada <ada@x>  Tue Nov 14 23:13:20 2023 +0100"},
      {"someone else", "Bob <bob@x> 1700000000 +0000",
       "Bob <bob@x>  Tue Nov 14 22:13:20 2023 +0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = details(write_commit(author, c.committer, "m\n"));
    ASSERT_TRUE(d.ok()) << d.error().text;
    EXPECT_EQ(d->committer, c.expected);
  }
}

TEST_F(HistoryDetails, RawMessageAndShortParents) {
  const std::string sig = "Ada <ada@x> 0 +0000";
  const std::string root = write_commit(sig, sig, "root\n");
  const std::string side = write_commit(sig, sig, "side");
  const std::string message = "Subject line\n\nFirst paragraph,\n  indented.\n\nSecond. \xff\n\n";
  const std::string merge = write_commit(sig, sig, message, {root, side});

  auto d = details(merge);
  ASSERT_TRUE(d.ok()) << d.error().text;
  EXPECT_EQ(d->message,
            "Subject line\n\nFirst paragraph,\n  indented.\n\nSecond. \xef\xbf\xbd\n\n");
  EXPECT_EQ(d->parents, (std::vector<std::string>{root.substr(0, 8), side.substr(0, 8)}));

  auto r = details(root);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->parents.empty());
  EXPECT_EQ(r->message, "root\n");
  auto s = details(side);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->message, "side");
}

TEST_F(HistoryDetails, FailuresCarryTheLibraryText) {
  const std::string sig = "Ada <ada@x> 0 +0000";
  struct Case {
    const char* name;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"unknown id", std::string(40, 'b')},
      {"not a commit", tree_},
      {"undecodable signature", write_commit("Ada <ada@x> 99999999999999999999 +0000", sig, "m\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = details(c.id);
    ASSERT_FALSE(d.ok());
    EXPECT_FALSE(d.error().text.empty());
  }
}

}  // namespace

namespace {

TEST_F(HistoryDetails, ProbePrintsTheLinesThenTheRawMessage) {
  const std::string sig = "Ada <ada@x> 0 +0000";
  const std::string root = write_commit(sig, sig, "root\n");
  const std::string child = write_commit(sig, "Bob <b@x> 60 +0000", "two\n\nlines", {root});
  auto out = testsupport::run({SELTRA_PROBE, "details", repo_.dir().string(), child});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out,
            "Ada <ada@x>  Thu Jan 1 00:00:00 1970 +0000\n"
            "Bob <b@x>  Thu Jan 1 00:01:00 1970 +0000\n" +
                root.substr(0, 8) + "\ntwo\n\nlines");
  auto first = testsupport::run({SELTRA_PROBE, "details", repo_.dir().string(), root});
  EXPECT_EQ(first.out, "Ada <ada@x>  Thu Jan 1 00:00:00 1970 +0000\n-\n-\nroot\n");
}

}  // namespace
