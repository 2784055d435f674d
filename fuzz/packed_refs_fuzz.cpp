// packed-refs files as a repository may hold them, damaged or hand-made: the
// reader never reads out of bounds, and what it lists keeps its promises:
// every name is one git takes and lies in the name arena, every peeled id
// follows an entry in the file, and a file it accepts is accepted again with
// a line feed after it.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "git2/references.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  auto refs = seltra::git2::parse_packed_refs(file);
  if (!refs) {
    check(refs.error().text == "corrupted packed references file");
    return 0;
  }
  std::size_t peeled = 0;
  for (const auto& e : refs->entries) {
    check(std::size_t{e.name_at} + e.name_size <= refs->names.size());
    const std::string_view name = refs->name(e);
    check(seltra::git2::well_formed(name));
    check(file.find(name) != std::string::npos);
    if (e.has_peeled) ++peeled;
  }
  std::size_t carets = 0;
  for (std::size_t at = 0; (at = file.find("\n^", at)) != std::string::npos; ++at) ++carets;
  check(peeled <= carets);
  // An entry's line that ends the file without its line feed is refused; a
  // peeled line may end it.
  if (!file.empty() && file.back() != '\n')
    check(seltra::git2::parse_packed_refs(file + "\n").ok());
  return 0;
}
