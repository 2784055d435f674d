// Raw commit objects as they come out of a repository, which may be damaged
// or hand-made: parsing never reads out of bounds, what it yields keeps the
// promises the History relies on, and a prefix that holds_summary accepts
// parses like the whole.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "commit_text/commit_text.hpp"
#include "seltra/text.hpp"

namespace {

// A reader stops inflating a commit at the shortest prefix that
// holds_summary accepts: parsing that prefix must give what parsing the
// whole object gives.
void check_shortest_sufficient_prefix(std::string_view raw) {
  using namespace seltra::commit_text;
  if (!holds_summary(raw)) return;
  std::size_t lo = 0, hi = raw.size();  // holds_summary(raw[:hi]) is true
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (holds_summary(raw.substr(0, mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  const std::string_view prefix = raw.substr(0, hi);
  Header whole, part;
  const bool parsed = parse(raw, whole);
  if (parse(prefix, part) != parsed) std::abort();
  if (!parsed) return;
  if (part.parents != whole.parents || part.author_name != whole.author_name ||
      part.author_time != whole.author_time || part.committer_time != whole.committer_time ||
      summary(part.message) != summary(whole.message))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check_shortest_sufficient_prefix(raw);
  seltra::commit_text::Header header;
  if (!seltra::commit_text::parse(raw, header)) return 0;
  const std::string summary = seltra::commit_text::summary(header.message);
  if (!seltra::base::utf8::is_valid(summary) || summary.find('\n') != std::string::npos)
    std::abort();
  if (header.author_time) {
    const std::string date = seltra::commit_text::short_date(*header.author_time);
    if (!date.empty() && date.size() != 10) std::abort();
  }
  return 0;
}
