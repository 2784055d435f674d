// history::details on commits written byte for byte with `git hash-object`,
// so that signatures, offsets and messages are exactly what each case needs.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/history.hpp"
#include "seltra/session.hpp"

namespace {

using seltra::Oid;
using seltra::Repository;
using seltra::history::Details;
using testsupport::Repo;

// Each test gets its own repository. write_commit stores a commit from raw text and details()
// reads it back through the library, so a test controls each byte on the way in and compares the
// strings that come out.
class HistoryDetails : public ::testing::Test {
 protected:
  // Writes a commit object with the given header lines and message; returns
  // its id.
  std::string write_commit(const std::string& author, const std::string& committer,
                           const std::string& message,
                           const std::vector<std::string>& parents = {}) {
    // The header lines stand in the order git expects: tree, parents, author, committer, then an
    // empty line. The message follows unchanged, with no newline added, which lets a test store
    // one without a final line end.
    std::string body = "tree " + tree_ + "\n";
    for (const auto& p : parents) body += "parent " + p + "\n";
    body += "author " + author + "\ncommitter " + committer + "\n\n" + message;
    return repo_.hash_commit(body);
  }

  // Opens the repository anew for each call. The id must be one that Oid::parse accepts, since its
  // result is used without a check; whether such an object exists is left for history::details to
  // find out.
  seltra::Result<Details> details(const std::string& hex) {
    auto repo = Repository::discover(repo_.dir());
    EXPECT_TRUE(repo.ok());
    return seltra::history::details(*repo, *Oid::parse(hex));
  }

  // Adds to Repo a way to store a commit object directly. The --literally option turns off git's
  // own checks of the format, without which a commit with no author or an unreadable time would be
  // refused.
  struct Writer : Repo {
    std::string hash_commit(const std::string& body) {
      auto o = testsupport::run({"git", "-C", dir().string(), "hash-object", "-t", "commit", "-w",
                                 "--literally", "--stdin"},
                                {}, body);
      // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
      EXPECT_EQ(o.status, 0) << o.err;
      // Keeps the 40 hex digits of the id and drops the line end after them.
      return o.out.substr(0, 40);
    }
  };

  Writer repo_;
  // Initialised by a call on repo_, so it has to stay declared after it.
  std::string tree_ = repo_.git({"mktree"}).substr(0, 40);
};

// The offset is added to the time before the date is worked out. For 1700000000, which is 22:13:20
// UTC, +0530 adds 19800 seconds and gives 03:43:20 on the next day, so the weekday changes too.
// The day of the month is not padded: "Nov 5".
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
      // A time is digits only, as git writes it: "-5" can't be read.
      {"Ada <ada@x> -5 +0000", "Ada <ada@x>  "},
      {"Ada <ada@x> 0 -0100", "Ada <ada@x>  Wed Dec 31 23:00:00 1969 -0100"},
      {"Ada <ada@x> 253402300799 +0000", "Ada <ada@x>  Fri Dec 31 23:59:59 9999 +0000"},
      // Beyond the year 9999 the date is empty, as the History's is.
      {"Ada <ada@x> 253402300800 +0000", "Ada <ada@x>  "},
      {"Ada <ada@x> 9000000000000 +0000", "Ada <ada@x>  "},
      // The name as git shows it: only the white space before the address
      // goes.
      {"  Ada  Lovelace  <  ada@x  > 5 +0000",
       "  Ada  Lovelace <ada@x>  Thu Jan 1 00:00:05 1970 +0000"},
      {"J\xf6rg <j\xc3\xb6rg@x> 0 +0000",
       "J\xef\xbf\xbdrg <j\xc3\xb6rg@x>  Thu Jan 1 00:00:00 1970 +0000"},
  };
  // The local time zone must not matter.
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    // The same signature serves as author and committer, so the committer must come back empty in
    // each case, even where the time can't be read.
    auto d = details(write_commit(c.signature, c.signature, "m\n"));
    ASSERT_TRUE(d.ok()) << d.error().text;
    EXPECT_EQ(d->author, c.line);
    EXPECT_FALSE(d->committer.has_value());
  }
  ::setenv("TZ", saved ? saved : "UTC", 1);
  ::tzset();
}

// What counts is the line as shown, not the instant: 22:13:20 +0000 and 23:13:20 +0100 are the
// same moment, yet the second is still reported as a committer of its own.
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

// The message keeps its indentation, its blank lines and the newlines at its end. Only the byte
// that is not UTF-8 changes, into U+FFFD.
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
  // Parents are cut to their first eight digits and keep the order of the header lines.
  EXPECT_EQ(d->parents, (std::vector<std::string>{root.substr(0, 8), side.substr(0, 8)}));

  auto r = details(root);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->parents.empty());
  EXPECT_EQ(r->message, "root\n");
  auto s = details(side);
  ASSERT_TRUE(s.ok());
  // No line end is added to a message stored without one.
  EXPECT_EQ(s->message, "side");
}

// A message of megabytes is shown as far as its first megabyte, never cut
// inside a character, and "…" says that more follows.
TEST_F(HistoryDetails, AHugeMessageIsCutAndSaysSo) {
  const std::string sig = "Ada <ada@x> 0 +0000";
  // The leading "x" puts the first byte of each é at an odd offset. A cut after 2^20 bytes would
  // keep offsets up to 1048575, which is odd, and so leave half a character.
  std::string message = "x\xc3\xa9";  // é, two bytes: the cut falls inside one
  while (message.size() < (std::size_t{1} << 20) + 2) message += "\xc3\xa9";
  message += std::string(std::size_t{2} << 20, 'x');
  auto d = details(write_commit(sig, sig, message));
  ASSERT_TRUE(d.ok()) << d.error().text;
  const std::string ellipsis = "\xe2\x80\xa6";
  // Must hold before the next line: with a message shorter than the ellipsis the subtraction would
  // wrap round.
  ASSERT_TRUE(d->message.ends_with(ellipsis));
  const std::string shown = d->message.substr(0, d->message.size() - ellipsis.size());
  // At most one byte may be given up to end on a whole character. With this message that leaves
  // 1048575 bytes.
  EXPECT_GT(shown.size(), (std::size_t{1} << 20) - 2);
  EXPECT_LE(shown.size(), std::size_t{1} << 20);
  EXPECT_EQ(message.substr(0, shown.size()), shown);
  EXPECT_EQ(shown.find("\xef\xbf\xbd"), std::string::npos);  // no U+FFFD

  // A message under the limit comes back whole and without the ellipsis.
  const std::string short_one = "Subject\n\nbody\n";
  auto s = details(write_commit(sig, sig, short_one));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->message, short_one);
}

TEST_F(HistoryDetails, FailuresCarryTheLibraryText) {
  const std::string sig = "Ada <ada@x> 0 +0000";
  struct Case {
    const char* name;
    std::string id;
  };
  // The first id is well formed but names no object, and the second names an object of another
  // type. The last two are stored commits that each lack one of the two signatures.
  const std::vector<Case> cases = {
      {"unknown id", std::string(40, 'b')},
      {"not a commit", tree_},
      {"no author", repo_.hash_commit("tree " + tree_ + "\ncommitter " + sig + "\n\nm\n")},
      {"no committer", repo_.hash_commit("tree " + tree_ + "\nauthor " + sig + "\n\nm\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = details(c.id);
    ASSERT_FALSE(d.ok());
    // Only asks for some text, since the wording is not fixed by this test.
    EXPECT_FALSE(d.error().text.empty());
  }
}

// The History row and the Details of a commit read the same bytes: a name
// shows as git log --format=%an shows it in both, and a time that can't be
// read leaves both dates empty and puts no error on the status line.
TEST_F(HistoryDetails, HistoryRowAndDetailsAgree) {
  const struct {
    const char* name;
    std::string author;  // the author line's value
    std::string email;   // as the Details line shows it
  } cases[] = {
      {"name ending in a full stop", "Bob Jr. <b@x> 1700000000 +0000", "b@x"},
      {"punctuation all around", "'O'Neil, Pat;' <p@x> 1700000000 +0000", "p@x"},
      {"quotes and a backslash", "\"Quo\\\" <q@x> 1700000000 +0000", "q@x"},
      {"surrounding spaces", "  Lead  Trail   <  l@x  > 1700000000 +0530", "l@x"},
      {"a tab before the address", "Tab\t <t@x> 1700000000 -0700", "t@x"},
      {"time not a number", "Ada <a@x> notatime +0000", "a@x"},
      {"no offset", "Ada <a@x> 1700000000", "a@x"},
      {"offset +2400", "Ada <a@x> 1700000000 +2400", "a@x"},
      {"offset +1500", "Ada <a@x> 1700000000 +1500", "a@x"},
      {"negative time", "Ada <a@x> -5 +0000", "a@x"},
      {"beyond the year 9999", "Ada <a@x> 253402300800 +0000", "a@x"},
  };
  std::vector<std::string> ids;
  // Goes up by one second per commit, so the order of the History is known even though the author
  // times repeat or can't be read.
  std::int64_t committed = 1700000000;
  for (const auto& c : cases) {
    const std::string committer = "C <c@x> " + std::to_string(committed++) + " +0000";
    ids.push_back(write_commit(c.author, committer, std::string(c.name) + "\n"));
    // The commits have no parents, so each needs a branch of its own to be reached. The id is
    // already in the list here, so the names start at case1.
    repo_.git({"update-ref", "refs/heads/case" + std::to_string(ids.size()), ids.back()});
  }
  auto opened = seltra::Session::new_(repo_.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  seltra::Session& s = *opened;
  ASSERT_EQ(s.commits.size(), ids.size());
  // Taken before any row is selected, to show below that an unreadable time doesn't replace it.
  const std::string status = s.message;
  EXPECT_EQ(status, std::to_string(ids.size()) + " commits");
  for (std::size_t row = 0; row < s.commits.size(); ++row) {
    const auto& commit = s.commits[row];
    // Newest committer first: the last case comes first.
    const std::size_t k = ids.size() - 1 - row;
    SCOPED_TRACE(cases[k].name);
    ASSERT_EQ(commit.id.hex(), ids[k]);
    // The newline is added because git's output comes back untrimmed.
    EXPECT_EQ(commit.author + "\n", repo_.git({"log", "-1", "--format=%an", ids[k]}));
    s.select(seltra::Selection::commit(row));
    // Selecting a row is not enough: the details are read only after the session has settled.
    s.settle();
    EXPECT_EQ(s.message, status);
    ASSERT_TRUE(s.details.has_value());
    // The author line is name, address and two spaces, then the date, so whatever follows this
    // start is the date, possibly empty.
    const std::string start = commit.author + " <" + cases[k].email + ">  ";
    ASSERT_EQ(s.details->author.substr(0, start.size()), start);
    const std::string date = s.details->author.substr(start.size());
    // Either both views could read the time or neither could; one date alone is a disagreement.
    EXPECT_EQ(date.empty(), commit.date.empty()) << date << " / " << commit.date;
    if (date.empty() || commit.date.empty()) continue;
    // "Tue Nov 14 22:13:20 2023 +0000" against "2023-11-14".
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::istringstream words(date);
    std::string weekday, month, day, time, year;
    words >> weekday >> month >> day >> time >> year;
    // Each month takes three letters: "Nov" is found at 30, and 30 / 3 + 1 is 11.
    const std::size_t m = kMonths.find(month) / 3 + 1;
    // The Details show "5" where the History shows "05".
    const std::string two_digit_day = (day.size() == 1 ? "0" : "") + day;
    EXPECT_EQ(commit.date, year + (m < 10 ? "-0" : "-") + std::to_string(m) + "-" + two_digit_day);
  }
}

}  // namespace

namespace {

// The probe prints the author line, the committer line, the short parents and then the message
// with nothing added. A "-" stands for a committer equal to the author and for no parents, as the
// root commit shows.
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
