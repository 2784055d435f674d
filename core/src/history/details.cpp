// history::details: the author and committer lines, the raw message and the
// short parent ids of one commit.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "seltra/history.hpp"
#include "seltra/text.hpp"

namespace seltra::history {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The calendar of std::chrono is only specified for years -32767..32767; a
// time outside that cannot be formatted and gives an empty date.
constexpr std::int64_t kMaxDays = 11'000'000;  // about 30 000 years

// "%a %b %-d %H:%M:%S %Y %z" for `seconds` since the epoch shown in the fixed
// offset `offset_minutes`, computed without the C library's time zone or
// locale (both would make the text depend on the environment).
std::string format_date(std::int64_t seconds, int offset_minutes) {
  const std::int64_t shift = std::int64_t{offset_minutes} * 60;
  if ((shift > 0 && seconds > std::numeric_limits<std::int64_t>::max() - shift) ||
      (shift < 0 && seconds < std::numeric_limits<std::int64_t>::min() - shift)) {
    return {};
  }
  const std::int64_t local = seconds + shift;
  std::int64_t days = local / 86400, rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  if (days > kMaxDays || days < -kMaxDays) return {};

  using namespace std::chrono;
  const sys_days day{std::chrono::days{days}};
  const year_month_day ymd{day};
  const weekday wd{day};
  const int year = static_cast<int>(ymd.year());
  const unsigned absolute =
      static_cast<unsigned>(offset_minutes < 0 ? -offset_minutes : offset_minutes);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %s %u %02d:%02d:%02d %s%04d %c%02u%02u",
                kWeekdays[wd.c_encoding()], kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<unsigned>(ymd.day()), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60), year < 0 ? "-" : "",
                year < 0 ? -year : year, offset_minutes < 0 ? '-' : '+', absolute / 60,
                absolute % 60);
  return buf;
}

std::string signature_line(const git_signature& sig) {
  return text::decode_lossy(sig.name ? sig.name : "") + " <" +
         text::decode_lossy(sig.email ? sig.email : "") + ">  " +
         format_date(sig.when.time, sig.when.offset);
}

}  // namespace

Result<Details> details(const Repository& repo, const Oid& id) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo.get(), id.raw()) < 0) return git2::last_error();
  git2::Commit commit(raw);

  // libgit2 decodes both signatures and the message when it parses the
  // commit, so a malformed one has already failed the lookup above.
  const git_signature* author = git_commit_author(commit.get());
  const git_signature* committer = git_commit_committer(commit.get());
  const char* message = git_commit_message_raw(commit.get());
  if (!author || !committer) return Error{"the commit's signatures could not be decoded"};

  Details out;
  out.author = signature_line(*author);
  std::string committed = signature_line(*committer);
  if (committed != out.author) out.committer = std::move(committed);
  out.message = text::decode_lossy(message ? message : "");
  const unsigned count = git_commit_parentcount(commit.get());
  out.parents.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const git_oid* parent = git_commit_parent_id(commit.get(), i);
    if (parent) out.parents.push_back(Oid::from(*parent).short_hex());
  }
  return out;
}

}  // namespace seltra::history
