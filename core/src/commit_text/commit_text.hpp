#pragma once
// Reading raw commit objects: the header fields, the signatures, the summary
// of a message and the dates of a signature. Pure functions over the
// object's bytes: the walk, the diffs and the details of a commit all read
// commits through them, so that a commit reads the same everywhere (and
// without libgit2's signature parser, which trims punctuation off names).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/oid.hpp"

namespace seltra::commit_text {

// A signature's time: seconds since the epoch and the recorded UTC offset.
struct Time {
  std::int64_t seconds = 0;
  std::int32_t offset_minutes = 0;
  friend bool operator==(const Time&, const Time&) = default;
};

// The fields of one commit object. The views point into the parsed bytes.
struct Header {
  Oid tree;
  std::vector<Oid> parents;         // the "parent" lines after "tree", in order
  std::string_view author;          // the first author line, after "author "
  std::string_view committer;       // the first committer line's; empty when none
  std::int64_t committer_time = 0;  // 0 when unreadable, as git orders it
  std::string_view author_name;     // as recorded, trailing white space removed
  std::optional<Time> author_time;  // absent when it can't be parsed
  std::string_view message;         // everything after the header's empty line
};

// Parses `raw`, the body of a commit object, into `out` (reusing its parent
// list). False when the object has no "tree" line, a malformed "parent" line,
// or no author line with a name and an e-mail address in angle brackets.
bool parse(std::string_view raw, Header& out);

// One signature line's value ("Name <mail> 1700000000 +0100") split as git
// splits it.
struct Signature {
  std::string_view name;     // before the first "<", trailing white space removed
  std::string_view email;    // up to the next ">", white space around it removed
  std::optional<Time> time;  // absent when it can't be read (signature_time)
};
// nullopt when the line has no "<" with a ">" after it.
std::optional<Signature> signature(std::string_view line);

// The most of a message's first paragraph that `summary` reads: a History
// row shows a line of it, a few hundred columns at most even on a wide
// terminal, at up to four bytes a column. A message of one long paragraph
// (hundreds of megabytes have been seen) is read no further.
inline constexpr std::size_t kSummaryBytes = 4096;

// The subject of a message: the first paragraph (everything before the first
// line break that is directly followed by another line break, a line break
// being "\n" or "\r\n") within its first kSummaryBytes bytes (less a
// character they end inside), decoded lossily, trimmed, and with each line feed
// inside it, together with the tabs, spaces, form feeds and carriage returns
// right before it, replaced by one space.
std::string summary(std::string_view message);

// Reads the start of a commit object as it is inflated, each byte once, and
// tells when it holds all that `parse` and `summary` read: the whole header
// and the message up to the line break that ends its first paragraph, or
// kSummaryBytes of it. On such a prefix both give what they give on the whole
// object, so the rest need not be read. A whole object that ends before that
// is never enough by this test: the caller knows when it has all of it.
class SummaryScan {
 public:
  // Takes the next bytes of the object; true once the bytes so far are
  // enough (and from then on).
  bool more(std::string_view bytes);
  // The bytes taken so far; once enough, exactly those that `parse` and
  // `summary` read: what came after them in the last piece may be dropped.
  std::size_t read() const { return read_; }

 private:
  enum class State : std::uint8_t {
    Header,          // in the header
    HeaderBreak,     // a line feed of the header just came
    Message,         // in the message's first paragraph
    MessageBreak,    // a line feed of it just came
    MessageBreakCr,  // and a carriage return after it
    Enough,
  };
  State state_ = State::Header;
  std::size_t message_ = 0;  // bytes of the message so far
  std::size_t read_ = 0;
};

// SummaryScan over `prefix` at once.
bool holds_summary(std::string_view prefix);

// A time as the calendar shows it in its own offset. Both dates below are
// empty outside the years 0 to 9999, so that they are empty together.
struct Civil {
  std::int64_t year = 0;
  unsigned month = 1, day = 1;  // 1-based
  unsigned weekday = 0;         // 0 for Sunday
  unsigned hour = 0, minute = 0, second = 0;
};
std::optional<Civil> civil(const Time& time);

// "%Y-%m-%d" of `time` shifted by its own offset; empty outside the years 0
// to 9999.
std::string short_date(const Time& time);

// "%a %b %-d %H:%M:%S %Y %z" of `time` in its own offset, in English and
// whatever the local time zone; empty outside the years 0 to 9999.
std::string long_date(const Time& time);

// The time part of a signature line ("Name <mail> 1700000000 +0100"): the
// digits after the last ">" and an offset of a sign and four digits with at
// most 23 hours and 59 minutes. Absent otherwise.
std::optional<Time> signature_time(std::string_view line);

}  // namespace seltra::commit_text
