#include "commit_text/commit_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "seltra/text.hpp"

namespace seltra::commit_text {
namespace {

// White space as git's own ident parser sees it.
bool is_git_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view take_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return line;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Decimal digits at the front of `s` (at least one), saturating at the
// largest int64; nullopt without digits. `overflow` tells whether it
// saturated.
std::optional<std::int64_t> leading_number(std::string_view& s, bool& overflow) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::size_t i = 0;
  std::uint64_t v = 0;
  overflow = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // 18 digits always fit; beyond that, check before each step.
    if (i >= 18 && (v > kMax / 10 || v * 10 + static_cast<unsigned>(s[i] - '0') > kMax)) {
      overflow = true;
      v = kMax;
      continue;
    }
    if (!overflow) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return static_cast<std::int64_t>(v);
}

// A signature's name: what comes before the "<" at `lt`, without the white
// space right before it, as git shows it.
std::string_view name_before(std::string_view line, std::size_t lt) {
  std::string_view name = line.substr(0, lt);
  while (!name.empty() && is_git_space(name.back())) name.remove_suffix(1);
  return name;
}

void skip_spaces(std::string_view& s) {
  while (!s.empty() && is_git_space(s.front())) s.remove_prefix(1);
}

// The committer time as git orders commits by it: the number after the
// first ">" of the line; 0 when there is none.
std::int64_t committer_time(std::string_view line) {
  const std::size_t gt = line.find('>');
  if (gt == std::string_view::npos) return 0;
  std::string_view rest = line.substr(gt + 1);
  skip_spaces(rest);
  bool overflow;
  return leading_number(rest, overflow).value_or(0);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar), in
// eras of 400 years so that the arithmetic stays exact for negative days.
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

void put_digits(std::string& out, unsigned value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// Where the message's first paragraph ends: the first line feed directly
// followed by another line break ("\n" or "\r\n"). npos when `message` holds
// none, which for a prefix of a message means that more of it may still come.
std::size_t paragraph_end(std::string_view message) {
  for (std::size_t at = message.find('\n'); at != std::string_view::npos;
       at = message.find('\n', at + 1)) {
    const std::string_view next = message.substr(at + 1);
    if (starts_with(next, "\n") || starts_with(next, "\r\n")) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<Time> signature_time(std::string_view line) {
  const std::size_t gt = line.rfind('>');
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(gt + 1);
  skip_spaces(rest);
  bool overflow;
  const auto seconds = leading_number(rest, overflow);
  if (!seconds || overflow) return std::nullopt;
  skip_spaces(rest);
  if (rest.size() < 5 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
  for (std::size_t i = 1; i < 5; ++i)
    if (!is_digit(rest[i])) return std::nullopt;
  if (rest.size() > 5 && !is_git_space(rest[5])) return std::nullopt;
  const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
  const int minutes = (rest[3] - '0') * 10 + (rest[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int offset = hours * 60 + minutes;
  return Time{*seconds, rest[0] == '-' ? -offset : offset};
}

namespace {

// The "tree" line and the "parent" lines right after it; `line` is left at
// the first line after them.
bool read_ids(std::string_view& header, std::string_view& line, Header& out) {
  line = take_line(header);
  if (!starts_with(line, "tree ")) return false;
  const auto tree = Oid::parse(line.substr(5));
  if (!tree) return false;
  out.tree = *tree;
  line = take_line(header);
  while (starts_with(line, "parent ")) {
    const auto parent = Oid::parse(line.substr(7));
    if (!parent) return false;
    out.parents.push_back(*parent);
    line = take_line(header);
  }
  return true;
}

// The first author and committer lines, from `line` on; false without an
// author that has a name and an address.
bool read_signatures(std::string_view header, std::string_view line, Header& out) {
  bool have_author = false, have_committer = false;
  for (;; line = take_line(header)) {
    if (!have_author && starts_with(line, "author ")) {
      out.author = line.substr(7);
      const std::size_t lt = out.author.find('<');
      if (lt == std::string_view::npos || out.author.find('>', lt) == std::string_view::npos)
        return false;
      out.author_name = name_before(out.author, lt);
      out.author_time = signature_time(out.author);
      have_author = true;
    } else if (!have_committer && starts_with(line, "committer ")) {
      out.committer = line.substr(10);
      out.committer_time = committer_time(out.committer);
      have_committer = true;
    }
    if (header.empty()) break;
  }
  return have_author;
}

}  // namespace

bool parse(std::string_view raw, Header& out) {
  out.parents.clear();
  out.author = out.committer = out.author_name = out.message = {};
  out.committer_time = 0;
  out.author_time.reset();

  std::string_view header = raw;
  const std::size_t blank = raw.find("\n\n");
  if (blank != std::string_view::npos) {
    header = raw.substr(0, blank + 1);
    out.message = raw.substr(blank + 2);
  }
  std::string_view line;
  return read_ids(header, line, out) && read_signatures(header, line, out);
}

std::optional<Signature> signature(std::string_view line) {
  const std::size_t lt = line.find('<');
  if (lt == std::string_view::npos) return std::nullopt;
  const std::size_t gt = line.find('>', lt);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view email = line.substr(lt + 1, gt - lt - 1);
  while (!email.empty() && is_git_space(email.front())) email.remove_prefix(1);
  while (!email.empty() && is_git_space(email.back())) email.remove_suffix(1);
  return Signature{name_before(line, lt), email, signature_time(line)};
}

bool SummaryScan::more(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end && state_ != State::Enough) {
    switch (state_) {
      case State::Header: {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!nl) {
          p = end;
          break;
        }
        p = static_cast<const char*>(nl) + 1;
        state_ = State::HeaderBreak;
        break;
      }
      case State::HeaderBreak:
        state_ = *p++ == '\n' ? State::Message : State::Header;
        break;
      case State::Message: {
        const std::size_t room = kSummaryBytes - message_;
        const std::size_t span = std::min(room, static_cast<std::size_t>(end - p));
        const void* nl = std::memchr(p, '\n', span);
        const std::size_t passed =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1 : span;
        p += passed;
        message_ += passed;
        if (nl) state_ = State::MessageBreak;
        break;
      }
      case State::MessageBreak:
      case State::MessageBreakCr: {
        const char c = *p++;
        ++message_;
        if (c == '\n') {
          state_ = State::Enough;
        } else if (c == '\r' && state_ == State::MessageBreak) {
          state_ = State::MessageBreakCr;
        } else {
          state_ = State::Message;
        }
        break;
      }
      case State::Enough:
        break;
    }
    // What lies beyond the cap is never read.
    if (state_ >= State::Message && message_ >= kSummaryBytes) state_ = State::Enough;
  }
  read_ += static_cast<std::size_t>(p - bytes.data());
  return state_ == State::Enough;
}

bool holds_summary(std::string_view prefix) {
  return SummaryScan().more(prefix);
}

std::string summary(std::string_view message) {
  std::string_view read = message.substr(0, kSummaryBytes);
  std::size_t end = paragraph_end(read);
  if (end == std::string_view::npos) {
    end = read.size();
    // The cap may cut a character: it goes whole (whether or not the
    // message goes on: a prefix that holds the summary may end there).
    if (read.size() == kSummaryBytes) {
      const std::size_t last = base::utf8::last_start(read);
      if (base::utf8::decode(read, last).kind == base::utf8::Step::Kind::Truncated) end = last;
    }
  }
  const std::string decoded = text::decode_lossy(read.substr(0, end));
  const std::string_view paragraph = text::trim(decoded);
  std::string out;
  out.reserve(paragraph.size());
  for (char c : paragraph) {
    if (c != '\n') {
      out.push_back(c);
      continue;
    }
    while (!out.empty() &&
           (out.back() == ' ' || out.back() == '\t' || out.back() == '\f' || out.back() == '\r'))
      out.pop_back();
    out.push_back(' ');
  }
  return out;
}

std::optional<Civil> civil(const Time& time) {
  std::int64_t local;
  if (__builtin_add_overflow(time.seconds, std::int64_t{time.offset_minutes} * 60, &local))
    return std::nullopt;
  std::int64_t days = local / 86400, rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Far beyond year 9999 either way; keeps the day arithmetic in range.
  constexpr std::int64_t kFar = std::int64_t{1} << 40;
  if (days > kFar || days < -kFar) return std::nullopt;
  Civil c;
  civil_from_days(days, c.year, c.month, c.day);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  c.weekday = static_cast<unsigned>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  return c;
}

std::string short_date(const Time& time) {
  const auto c = civil(time);
  if (!c) return {};
  std::string out;
  out.reserve(10);
  put_digits(out, static_cast<unsigned>(c->year), 4);
  out.push_back('-');
  put_digits(out, c->month, 2);
  out.push_back('-');
  put_digits(out, c->day, 2);
  return out;
}

std::string long_date(const Time& time) {
  static constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto c = civil(time);
  if (!c) return {};
  std::string out;
  out.reserve(32);
  out += kWeekdays[c->weekday];
  out += ' ';
  out += kMonths[c->month - 1];
  out += ' ';
  put_digits(out, c->day, c->day < 10 ? 1 : 2);
  out += ' ';
  put_digits(out, c->hour, 2);
  out += ':';
  put_digits(out, c->minute, 2);
  out += ':';
  put_digits(out, c->second, 2);
  out += ' ';
  put_digits(out, static_cast<unsigned>(c->year), 4);
  out += ' ';
  out += time.offset_minutes < 0 ? '-' : '+';
  const auto offset =
      static_cast<unsigned>(time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes);
  put_digits(out, offset / 60, 2);
  put_digits(out, offset % 60, 2);
  return out;
}

}  // namespace seltra::commit_text
