#include "worktree/hunks.hpp"

#include "base/utf8.hpp"
#include "seltra/text.hpp"

namespace seltra::worktree {
namespace {

bool is_header(std::string_view line) {
  return line.size() >= 2 && line[0] == '@' && line[1] == '@';
}

LineKind kind_of(char marker) {
  switch (marker) {
    case '+':
      return LineKind::Added;
    case '-':
      return LineKind::Removed;
    case '\\':
      return LineKind::Marker;
    default:
      return LineKind::Context;
  }
}

// The preamble git prints before a file's first hunk is a few short lines;
// one that grows past this is not a diff header, and no patch is built on it.
constexpr std::size_t kPreambleBytes = 1 << 16;

// Calls `line(raw, cut)` for every complete line of `bytes`, holding an
// unfinished last line in `partial`, which is cut at kLineBytes.
template <class F>
void split_lines(std::string_view bytes, std::string& partial, bool& partial_cut, F&& line) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece =
        bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
    bytes.remove_prefix(piece.size());
    const bool complete = piece.back() == '\n';
    if (partial.empty() && !partial_cut && complete && piece.size() <= kLineBytes) {
      line(piece, false);
      continue;
    }
    const std::size_t room = kLineBytes > partial.size() ? kLineBytes - partial.size() : 0;
    std::string_view body = complete ? piece.substr(0, piece.size() - 1) : piece;
    if (body.size() > room) {
      partial_cut = true;
      body = body.substr(0, room);
    }
    partial.append(body);
    if (complete) {
      partial += '\n';
      line(partial, partial_cut);
      partial.clear();
      partial_cut = false;
    }
  }
}

}  // namespace

void HunkSplitter::feed(std::string_view bytes) {
  split_lines(bytes, partial_, partial_cut_,
              [this](std::string_view raw, bool cut) { feed_line(raw, cut); });
}

void HunkSplitter::feed_line(std::string_view raw, bool cut) {
  auto& hunks = diff_.hunks;
  if (full_) {
    if (is_header(raw) || !hunks.empty()) ++diff_.left_out;
    return;
  }
  // A file's header: the first, or the second part of a type change (git
  // prints the old file's deletion and the new one's creation as two
  // files). The hunks after it are patches against this header alone.
  if (raw.substr(0, 5) == "diff ") {
    preamble_.clear();
    preamble_cut_ = false;
    in_preamble_ = true;
  }
  if (is_header(raw)) {
    in_preamble_ = false;
    if (kept_ >= kept_lines_) {
      full_ = true;
      ++diff_.left_out;
      return;
    }
    ++kept_;
    Hunk hunk;
    hunk.header = std::string(text::trim_end(text::decode_lossy(raw)));
    if (!preamble_cut_ && !cut) hunk.patch = preamble_ + std::string(raw);
    hunks.push_back(std::move(hunk));
    return;
  }
  if (in_preamble_) {
    if (preamble_.size() + raw.size() > kPreambleBytes)
      preamble_cut_ = true;
    else
      preamble_ += raw;
    return;
  }
  Hunk& hunk = hunks.back();
  if (kept_ >= kept_lines_) {
    full_ = true;
    hunk.patch.reset();
    ++diff_.left_out;
    return;
  }
  ++kept_;
  if (cut) hunk.patch.reset();
  // The patch keeps git's bytes (a file in a legacy encoding must apply);
  // only the shown text is decoded.
  if (hunk.patch) *hunk.patch += raw;
  const std::string line = text::decode_lossy(raw);
  // Every body line starts with a one-byte marker in git's output; a line
  // that starts with a longer character loses that whole character.
  const std::size_t marker = line.empty() ? 0 : base::utf8::decode(line, 0).len;
  const std::string_view body = std::string_view(line).substr(marker);
  hunk.lines.push_back({std::string(text::trim_end(body)), kind_of(line.empty() ? ' ' : line[0])});
}

Diff HunkSplitter::finish() {
  if (!partial_.empty() || partial_cut_) feed_line(partial_, partial_cut_);
  partial_.clear();
  partial_cut_ = false;
  return std::move(diff_);
}

std::vector<Hunk> split_hunks(std::string_view text) {
  HunkSplitter splitter;
  splitter.feed(text);
  return splitter.finish().hunks;
}

Diff folder_listing(std::string_view paths, std::size_t kept_lines) {
  Diff diff;
  Hunk hunk;
  std::size_t files = 0;
  while (!paths.empty()) {
    const std::size_t end = paths.find('\0');
    const std::string_view path = paths.substr(0, end);
    paths.remove_prefix(end == std::string_view::npos ? paths.size() : end + 1);
    if (path.empty()) continue;
    ++files;
    if (hunk.lines.size() < kept_lines)
      hunk.lines.push_back({text::decode_lossy(path), LineKind::Added});
    else
      ++diff.left_out;
  }
  if (files == 0) return diff;
  hunk.header = "untracked folder: " + std::to_string(files) + (files == 1 ? " file" : " files");
  diff.hunks.push_back(std::move(hunk));
  return diff;
}

namespace {

// The character a backslash escape of C style stands for; '"', '\\' and
// anything else stand for themselves.
char unescaped(char c) {
  constexpr std::string_view kLetters = "abtnvfr";
  constexpr std::string_view kControls = "\a\b\t\n\v\f\r";
  const std::size_t at = kLetters.find(c);
  return at == std::string_view::npos ? c : kControls[at];
}

}  // namespace

std::string unquote_path(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    return std::string(quoted);
  std::string out;
  const std::string_view s = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      std::size_t digits = 0;
      for (; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++digits, ++i)
        value = value * 8 + (s[i] - '0');
      --i;
      out += static_cast<char>(value & 0xFF);
      continue;
    }
    out += unescaped(c);
  }
  return out;
}

namespace {

// Splits "X Y" where X and Y are the two (possibly quoted) names of a
// "diff --git" line; the second name, or nothing.
std::optional<std::string> second_name(std::string_view rest) {
  if (!rest.empty() && rest.front() == '"') {
    // The first name is quoted: it ends at the first unescaped quote.
    std::size_t i = 1;
    while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2u : 1u;
    if (i + 2 > rest.size() || rest[i + 1] != ' ') return std::nullopt;
    return unquote_path(rest.substr(i + 2));
  }
  if (!rest.empty() && rest.back() == '"') {
    const std::size_t open = rest.rfind(" \"");
    if (open == std::string_view::npos) return std::nullopt;
    return unquote_path(rest.substr(open + 1));
  }
  // Unquoted: "a/P b/P" with the same P on both sides.
  if (rest.size() < 5 || (rest.size() - 1) % 2 != 0) return std::nullopt;
  const std::size_t half = (rest.size() - 1) / 2;
  if (rest[half] != ' ' || rest.substr(2, half - 2) != rest.substr(half + 3)) return std::nullopt;
  return std::string(rest.substr(half + 1));
}

}  // namespace

std::optional<std::string> block_path(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  constexpr std::string_view kGit = "diff --git ", kCombined = "diff --cc ";
  if (line.substr(0, kCombined.size()) == kCombined)
    return unquote_path(line.substr(kCombined.size()));
  if (line.substr(0, kGit.size()) != kGit) return std::nullopt;
  auto name = second_name(line.substr(kGit.size()));
  if (!name || name->substr(0, 2) != "b/") return std::nullopt;
  return name->substr(2);
}

void FileCutter::feed(std::string_view bytes) {
  split_lines(bytes, partial_, partial_cut_,
              [this](std::string_view raw, bool cut) { line(raw, cut); });
}

void FileCutter::line(std::string_view raw, bool cut) {
  if (raw.substr(0, 5) == "diff ") {
    auto path = block_path(raw);
    if (!path || path != path_) {
      close_block();
      path_ = std::move(path);
      if (!path_) path_ = std::string();  // a block of no known file: kept apart
    }
  } else if (raw.substr(0, 16) == "* Unmerged path ") {
    close_block();
    return;
  }
  if (path_) splitter_.feed_line(raw, cut);
}

void FileCutter::close_block() {
  if (path_) ready_.emplace_back(std::move(*path_), splitter_.finish());
  path_.reset();
  splitter_ = HunkSplitter(kept_lines_);
}

void FileCutter::finish() {
  if (!partial_.empty() || partial_cut_) line(partial_, partial_cut_);
  partial_.clear();
  partial_cut_ = false;
  close_block();
}

std::vector<std::pair<std::string, Diff>> FileCutter::take_ready() {
  return std::exchange(ready_, {});
}

}  // namespace seltra::worktree
