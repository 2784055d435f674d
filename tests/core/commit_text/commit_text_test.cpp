/*
 * Checks the reading of raw commit objects, from header fields to the one-line summary and date
 * shown for them. Parsing cuts the object into a header and a message; signature lines are then
 * split further into name, address and time, and the message is reduced to a summary. The last
 * test ties these together: it cuts a commit at every length and requires that any prefix declared
 * sufficient gives the same results as the whole, both when judged at once and when scanned in
 * pieces.
 */
#include "commit_text/commit_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace seltra::commit_text {
namespace {

const std::string kTree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
// Parsing works on text alone, so an id need only be 40 hex digits and name no real object.
const std::string kP1 = "1111111111111111111111111111111111111111";
const std::string kP2 = "2222222222222222222222222222222222222222";

TEST(CommitText, ParsesParentsAuthorCommitterAndMessage) {
  // The signature's continuation lines begin with a space and hold decoy parent and author lines.
  // Taking them for fields would give a third parent or a different author.
  const std::string raw = kTree + "parent " + kP1 + "\nparent " + kP2 +
                          "\nauthor J. R. Smith Jr.  <jrs@example.com> 1700000000 +0530\n"
                          "committer C <c@example.com> 1700000100 -0100\n"
                          "gpgsig -----BEGIN PGP SIGNATURE-----\n"
                          " parent 3333333333333333333333333333333333333333\n"
                          " author Not Me <x> 5 +0000\n"
                          " -----END PGP SIGNATURE-----\n"
                          "\nSubject\n\nBody\n";
  Header h;
  ASSERT_TRUE(parse(raw, h));
  EXPECT_EQ(h.tree.hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  ASSERT_EQ(h.parents.size(), 2u);
  EXPECT_EQ(h.parents[0].hex(), kP1);
  EXPECT_EQ(h.parents[1].hex(), kP2);
  // The name as recorded: its punctuation stays, only the spaces before the
  // address go.
  EXPECT_EQ(h.author_name, "J. R. Smith Jr.");
  // The offset is kept in minutes: +0530 is 5 * 60 + 30 = 330.
  EXPECT_EQ(h.author_time, (Time{1700000000, 330}));
  // The whole field value is kept too, with the double space that the separate name drops.
  EXPECT_EQ(h.author, "J. R. Smith Jr.  <jrs@example.com> 1700000000 +0530");
  EXPECT_EQ(h.committer, "C <c@example.com> 1700000100 -0100");
  EXPECT_EQ(h.committer_time, 1700000100);
  EXPECT_EQ(h.message, "Subject\n\nBody\n");

  // The parser reuses the parent list of its output.
  ASSERT_TRUE(parse(kTree + "author A <a> 1 +0000\ncommitter A <a> 2 +0000\n", h));
  // The same header held two parents from the first parse, so this fails if the old list is not
  // cleared.
  EXPECT_TRUE(h.parents.empty());
  // The object ends without a blank line after its header, which is accepted and means an empty
  // message.
  EXPECT_EQ(h.message, "");
  EXPECT_EQ(h.committer_time, 2);
}

TEST(CommitText, MalformedObjects) {
  // The tree and a well-formed author are required, while a missing or unreadable committer still
  // parses, with time 0.
  const struct {
    const char* name;
    std::string raw;
    bool ok;
    std::int64_t committer_time;
  } cases[] = {
      {"no tree line", "author A <a> 1 +0000\n\nm", false, 0},
      {"short parent id", kTree + "parent 1234\nauthor A <a> 1 +0000\n\nm", false, 0},
      {"no author", kTree + "committer C <c> 5 +0000\n\nm", false, 0},
      {"author without address", kTree + "author Nobody 1 +0000\n\nm", false, 0},
      {"author without closing bracket", kTree + "author A <a 1 +0000\n\nm", false, 0},
      {"no committer", kTree + "author A <a> 1 +0000\n\nm", true, 0},
      {"committer time unreadable", kTree + "author A <a> 1 +0000\ncommitter C <c> soon\n\nm", true,
       0},
      {"empty name", kTree + "author <a> 1 +0000\ncommitter C <c> 9 +0000\n\nm", true, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    EXPECT_EQ(parse(c.raw, h), c.ok);
    if (c.ok) {
      EXPECT_EQ(h.committer_time, c.committer_time);
    }
  }
}

TEST(CommitText, SignatureTime) {
  // The sign covers hours and minutes together: -0530 is -(5 * 60 + 30) = -330. An offset needs a
  // sign and exactly four digits, with minutes below 60 and hours below 24. The twenty-digit time
  // does not fit in 64 bits and gives no result instead of a wrapped one.
  const struct {
    std::string line;
    std::optional<Time> want;
  } cases[] = {
      {"A <a> 1700000000 +0100", Time{1700000000, 60}},
      {"A <a> 1700000000 -0530", Time{1700000000, -330}},
      {"A <a> 0 +0000", Time{0, 0}},
      {"A <a>b> 5 +0000", Time{5, 0}},  // the time follows the last ">"
      {"A <a>", std::nullopt},
      {"A <a> +0000", std::nullopt},
      {"A <a> noon +0000", std::nullopt},
      {"A <a> 1700000000", std::nullopt},
      {"A <a> 1700000000 0100", std::nullopt},
      {"A <a> 1700000000 +01", std::nullopt},
      {"A <a> 1700000000 +0160", std::nullopt},
      {"A <a> 1700000000 +2400", std::nullopt},
      {"A <a> 1700000000 +01000", std::nullopt},
      {"A <a> 99999999999999999999 +0000", std::nullopt},
      {"no brackets 5 +0000", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signature_time(c.line), c.want) << c.line;
  }
}

TEST(CommitText, SignatureSplitsAsGitDoes) {
  // Spaces before a name stay and those after it go, while the address is trimmed at both ends.
  // With two closing brackets the address ends at the first but the time follows the last. An
  // unreadable time still leaves a usable name and address.
  const struct {
    std::string line;
    const char* name;
    const char* email;
    std::optional<Time> time;
  } cases[] = {
      {"Ada <a@x> 5 +0100", "Ada", "a@x", Time{5, 60}},
      {"  Lead  Trail \t<  l@x  > 5 +0000", "  Lead  Trail", "l@x", Time{5, 0}},
      {"Bob Jr. <b@x> notatime", "Bob Jr.", "b@x", std::nullopt},
      {"<only@x> 5 +0000", "", "only@x", Time{5, 0}},
      {"A <a> b> 5 +0000", "A", "a", Time{5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto sig = signature(c.line);
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(sig->name, c.name);
    EXPECT_EQ(sig->email, c.email);
    EXPECT_EQ(sig->time, c.time);
  }
  // Without both brackets there is no address to split at, so the result is empty.
  EXPECT_FALSE(signature("No address 5 +0000"));
  EXPECT_FALSE(signature("Half <open 5 +0000"));
}

TEST(CommitText, ShortDateUsesTheSignaturesOwnOffset) {
  // One minute before the epoch must give 1969-12-31, so the division into days has to round down;
  // rounding toward zero would give 1970-01-01. The last second of 9999 still has a date, but an
  // offset of one minute carries it into year 10000 and gives an empty string. The largest 64-bit
  // time must not overflow when its offset is added.
  const struct {
    Time time;
    const char* want;
  } cases[] = {
      {{0, 0}, "1970-01-01"},
      {{0, -1}, "1969-12-31"},
      {{1700000000, 0}, "2023-11-14"},      // 22:13:20 UTC
      {{1700000000, 120}, "2023-11-15"},    // past midnight two hours east
      {{1700000000, -1379}, "2023-11-13"},  // 23 h 59 min west
      {{1709164800, 0}, "2024-02-29"},
      {{951782400, 0}, "2000-02-29"},
      {{4107542400, 0}, "2100-03-01"},  // 2100 is no leap year
      {{253402300799, 0}, "9999-12-31"},
      {{253402300799, 1}, ""},  // year 10000
      {{253402300800, 0}, ""},
      {{INT64_MAX, 60}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_date(c.time), c.want) << c.time.seconds << " " << c.time.offset_minutes;
  }
}

TEST(CommitText, Summary) {
  // Whitespace before a line break is dropped and the break becomes one space, but the next line's
  // indent stays, hence three spaces in "Fix parser   for tabs". One leading line feed is skipped,
  // while two make an empty first paragraph. A carriage return with no line feed after it is
  // ordinary text.
  const struct {
    std::string message;
    std::string want;
  } cases[] = {
      {"Fix parser\r\n  for tabs\n\nbody", "Fix parser   for tabs"},
      {"one line, no line feed", "one line, no line feed"},
      {"", ""},
      {"  padded  \n\nbody", "padded"},
      {"joined \t\f\nlines\nthree", "joined lines three"},
      {"ends at LF CRLF\n\r\nbody", "ends at LF CRLF"},
      {"ends at CRLF CRLF\r\n\r\nbody", "ends at CRLF CRLF"},
      {"a lone CR\r\rstays inside", "a lone CR\r\rstays inside"},
      {"\nleading line feed", "leading line feed"},
      {"\n\nstarts with an empty line", ""},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"trailing\n", "trailing"},
      {"\xC2\xA0no-break spaces trimmed\xC2\xA0", "no-break spaces trimmed"},
      // Of one long paragraph, the first kSummaryBytes bytes, less a
      // character they cut.
      {std::string(kSummaryBytes + 10, 'x'), std::string(kSummaryBytes, 'x')},
      {std::string(kSummaryBytes - 1, 'x') + "\xC3\xA9 and on",
       std::string(kSummaryBytes - 1, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(c.message), c.want) << c.message;
  }
}

// A reader may stop inflating a commit once holds_summary says so: every
// prefix it accepts must parse to the same header and summary as the whole
// object, and it must accept as soon as the paragraph's end is in sight.
TEST(CommitText, HoldsSummaryOnlyWhenTheRestChangesNothing) {
  const std::string head = kTree + "parent " + kP1 +
                           "\nauthor A U Thor <a@example.com> 1700000000 +0100\n"
                           "committer C <c@example.com> 1700000100 +0000\n\n";
  // After "\n\r" the answer is still open: a line feed would end the paragraph, while other text
  // makes the return part of it. That is why the CRLF case needs its final line feed and "a lone
  // CR" reads on.
  const struct {
    std::string message;
    std::string enough;  // the shortest prefix of the message that is enough; "-" for none
  } cases[] = {
      {"Subject\n\nBody\n", "Subject\n\n"},
      {"Fix parser\r\n  for tabs\n\nbody", "Fix parser\r\n  for tabs\n\n"},
      {"ends at LF CRLF\n\r\nbody", "ends at LF CRLF\n\r\n"},
      {"a lone CR\n\rstays\n\nbody", "a lone CR\n\rstays\n\n"},
      {"\n\nstarts with an empty line", "\n\n"},
      {"\nleading line feed\n\nbody", "\nleading line feed\n\n"},
      {"one paragraph\nof two lines\n", "-"},
      {"no line feed", "-"},
      {"", "-"},
      // One long paragraph is read as far as the cap, and so is a
      // paragraph whose end lies just beyond it.
      {std::string(kSummaryBytes + 300, 'x'), std::string(kSummaryBytes, 'x')},
      {std::string(kSummaryBytes - 1, 'y') + "\n\nbody",
       std::string(kSummaryBytes - 1, 'y') + "\n"},
      {std::string(kSummaryBytes - 2, 'z') + "\n\r\nbody",
       std::string(kSummaryBytes - 2, 'z') + "\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string raw = head + c.message;
    Header whole;
    ASSERT_TRUE(parse(raw, whole));
    const std::string whole_summary = summary(whole.message);
    std::size_t first = std::string::npos;
    // Every length from zero is tried, so cuts inside the header are covered as well.
    for (std::size_t k = 0; k <= raw.size(); ++k) {
      const std::string_view prefix(raw.data(), k);
      if (!holds_summary(prefix)) {
        // Once a prefix is enough, each longer one must be too; otherwise the answer would depend
        // on where a reader happened to stop.
        EXPECT_EQ(first, std::string::npos) << "accepted " << first << " bytes, then not " << k;
        continue;
      }
      if (first == std::string::npos) first = k;
      Header part;
      ASSERT_TRUE(parse(prefix, part)) << k;
      EXPECT_EQ(part.parents, whole.parents);
      EXPECT_EQ(part.author_name, whole.author_name);
      EXPECT_EQ(part.author_time, whole.author_time);
      EXPECT_EQ(part.committer_time, whole.committer_time);
      // The messages themselves may differ in length, so their summaries are compared instead.
      EXPECT_EQ(summary(part.message), whole_summary) << k;
    }
    if (c.enough == "-") {
      EXPECT_EQ(first, std::string::npos);
    } else {
      // The prefix counts the header as well, so its size is added to the expected message length.
      EXPECT_EQ(first, head.size() + c.enough.size());
    }
    // Fed in pieces, the scan says so at the end of the piece that
    // reaches that far, whatever the pieces.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
      // A scan remembers what it was fed, so each piece size starts with a new one.
      SummaryScan scan;
      std::size_t said = std::string::npos;
      for (std::size_t at = 0; at < raw.size() && said == std::string::npos; at += piece)
        if (scan.more(std::string_view(raw).substr(at, piece)))
          said = std::min(at + piece, raw.size());
      // Rounds up to the end of the piece that holds the deciding byte: for 130 bytes in pieces of
      // 64, (130 + 63) / 64 * 64 = 192. The last piece may be short, so the total size is the
      // limit. If no prefix was enough, the scan must never say so either.
      const std::size_t want = first == std::string::npos
                                   ? first
                                   : std::min((first + piece - 1) / piece * piece, raw.size());
      EXPECT_EQ(said, want) << "in pieces of " << piece;
    }
  }
  // Without the header's end nothing is enough, however the message looks.
  EXPECT_FALSE(holds_summary(kTree + "author A <a> 1 +0000\n"));
}

}  // namespace
}  // namespace seltra::commit_text
