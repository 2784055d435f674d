// Raw commit objects as they come out of a repository, which may be damaged
// or hand-made: parsing never reads out of bounds, and what it yields keeps
// the promises the History relies on.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "seltra/commit_text.hpp"
#include "seltra/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  seltra::commit_text::Header header;
  if (!seltra::commit_text::parse(raw, header)) return 0;
  const std::string summary = seltra::commit_text::summary(header.message);
  if (!seltra::text::is_valid_utf8(summary) || summary.find('\n') != std::string::npos) std::abort();
  if (header.author_time) {
    const std::string date = seltra::commit_text::short_date(*header.author_time);
    if (!date.empty() && date.size() != 10) std::abort();
  }
  return 0;
}
