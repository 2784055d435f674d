#pragma once
// The limiting paths given on the command line, relative to the work tree's
// root with "/" between components.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace seltra {

class Repository;

class Paths {
 public:
  Paths() = default;
  // Places each argument inside the work tree; arguments that can't be placed
  // there (outside it, the root itself, not UTF-8, a bare repository) are
  // left out silently.
  static Paths make(const Repository& repo, const std::vector<std::filesystem::path>& args);
  // Builds a set from texts that are already relative (tests, tools).
  static Paths of(std::vector<std::string> list);

  // True when `path` (relative to the top of the work tree) is an entry or
  // lies below one. Always true for an empty set.
  bool matches(std::string_view path) const;

  const std::vector<std::string>& list() const { return list_; }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::string> list_;
};

}  // namespace seltra
