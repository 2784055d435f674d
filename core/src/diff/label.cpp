/*
 * Builds the one-line text naming a changed file, with both paths for a rename.
 */
#include "seltra/diff.hpp"

namespace seltra::diff {

std::string rename_label(std::string_view old_path, std::string_view path) {
  std::string out;
  // 5 bytes for the separator: two spaces and the arrow's three in UTF-8.
  out.reserve(old_path.size() + path.size() + 5);
  out.append(old_path).append(" \u2192 ").append(path);
  return out;
}

std::string label(const FileChange& file) {
  std::string out =
      file.kind == ChangeKind::Renamed ? rename_label(file.old_path, file.path) : file.path;
  if (file.staged) out += " (staged)";
  return out;
}

}  // namespace seltra::diff
