// seltra-probe blobdiff FILE_A FILE_B: the hunks between two files' contents,
// one header line per hunk and one line per hunk line (" ", "+" or "-", then
// the line's text).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hunk_print.hpp"
#include "probe.hpp"
#include "seltra/diff.hpp"

namespace {

bool read_file(const std::string& path, std::string& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  if (failed) error = path + ": " + std::strerror(errno);
  std::fclose(f);
  return !failed;
}

int blobdiff(const std::vector<std::string>& args) {
  if (args.size() != 2) return probe::fail("usage: seltra-probe blobdiff FILE_A FILE_B");
  std::string a, b, error;
  if (!read_file(args[0], a, error) || !read_file(args[1], b, error)) return probe::fail(error);
  std::string out;
  probe::append_hunks(out, seltra::diff::patch_contents(a, b));
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
    return probe::fail(std::string("writing standard output: ") + std::strerror(errno));
  return 0;
}

const probe::Subcommand registration("blobdiff", "blobdiff FILE_A FILE_B", blobdiff);

}  // namespace
