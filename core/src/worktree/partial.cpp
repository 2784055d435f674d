#include "worktree/partial.hpp"

#include <algorithm>
#include <charconv>

#include "seltra/text.hpp"

namespace seltra::worktree {
namespace {

// The lines of `text`, each with its line feed; a last line may lack one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view without_feed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// An octal mode ("100644"); 0 for anything else.
std::uint32_t mode_of(std::string_view text) {
  std::uint32_t mode = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  return ec == std::errc() && end == text.data() + text.size() ? mode : 0;
}

void read_head_line(std::string_view line, PatchHead& head) {
  line = without_feed(line);
  if (line == "--- /dev/null") head.old_absent = true;
  if (line == "+++ /dev/null") head.new_absent = true;
  if (starts_with(line, "new file mode ")) {
    head.old_absent = true;
    head.new_mode = mode_of(line.substr(14));
  } else if (starts_with(line, "deleted file mode ")) {
    head.new_absent = true;
    head.old_mode = mode_of(line.substr(18));
  } else if (starts_with(line, "old mode ")) {
    head.old_mode = mode_of(line.substr(9));
  } else if (starts_with(line, "new mode ")) {
    head.new_mode = mode_of(line.substr(9));
  } else if (starts_with(line, "index ")) {
    // "index 1234567..89abcde 100644": the mode of both sides, unless the
    // lines above named theirs.
    const std::size_t space = line.rfind(' ');
    const std::uint32_t mode = space > 6 ? mode_of(line.substr(space + 1)) : 0;
    if (!head.old_mode && !head.old_absent) head.old_mode = mode;
    if (!head.new_mode && !head.new_absent) head.new_mode = mode;
  }
}

// "START" or "START,COUNT" (a missing count is 1).
bool read_range(std::string_view text, std::uint32_t& start, std::uint32_t& count) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto r = std::from_chars(p, end, start);
  if (r.ec != std::errc()) return false;
  count = 1;
  if (r.ptr != end) {
    if (*r.ptr != ',') return false;
    r = std::from_chars(r.ptr + 1, end, count);
    if (r.ec != std::errc() || r.ptr != end) return false;
  }
  return count == 0 || start > 0;
}

// "@@ -a,b +c,d @@ context": the four numbers.
bool read_header(std::string_view line, RawHunk& hunk) {
  if (!starts_with(line, "@@ -")) return false;
  line.remove_prefix(4);
  const std::size_t plus = line.find(" +");
  if (plus == std::string_view::npos) return false;
  const std::size_t close = line.find(" @@", plus);
  if (close == std::string_view::npos) return false;
  return read_range(line.substr(0, plus), hunk.old_start, hunk.old_count) &&
         read_range(line.substr(plus + 2, close - plus - 2), hunk.new_start, hunk.new_count);
}

bool read_body_line(std::string_view line, RawHunk& hunk) {
  if (line.empty() || line.back() != '\n') return false;  // cut short
  auto& lines = hunk.lines;
  switch (line[0]) {
    case '\n':  // an empty context line, as diff.suppressBlankEmpty writes it
      lines.push_back({LineKind::Context, "\n"});
      return true;
    case ' ':
      lines.push_back({LineKind::Context, std::string(line.substr(1))});
      return true;
    case '+':
      lines.push_back({LineKind::Added, std::string(line.substr(1))});
      return true;
    case '-':
      lines.push_back({LineKind::Removed, std::string(line.substr(1))});
      return true;
    case '\\':
      // The line before has no line end in the file.
      if (lines.empty() || lines.back().kind == LineKind::Marker) return false;
      lines.back().bytes.pop_back();
      if (lines.back().bytes.empty()) return false;
      lines.push_back({LineKind::Marker, {}});
      return true;
    default:
      return false;
  }
}

bool counts_agree(const RawHunk& hunk) {
  std::uint32_t old_side = 0, new_side = 0;
  for (const auto& line : hunk.lines) {
    old_side += line.kind == LineKind::Context || line.kind == LineKind::Removed ? 1 : 0;
    new_side += line.kind == LineKind::Context || line.kind == LineKind::Added ? 1 : 0;
  }
  return old_side == hunk.old_count && new_side == hunk.new_count;
}

bool has_end(std::string_view line) {
  return !line.empty() && line.back() == '\n';
}

// One line of the forward patch being built.
struct Op {
  char op;  // ' ', '-' or '+'
  std::string bytes;
};

// The ops of one part. A line the target keeps or loses is context or
// removed; a line only the result has is added, or left out when it is not
// picked. git prints a change as all its removed lines, then all its added
// ones; here the k-th added line follows the k-th removed one, so that
// picking a line and its replacement replaces it in place, whatever else of
// the change stays (a change taken whole keeps git's order).
std::vector<Op> ops_of(const Part& part, Apply apply, std::size_t& picked, bool& left_out) {
  const LineKind target_only = apply == Apply::Stage ? LineKind::Removed : LineKind::Added;
  std::vector<Op> ops;
  auto op_of = [&](std::size_t i) {
    const bool on = i < part.picked.size() && part.picked[i];
    const auto& line = part.hunk->lines[i];
    picked += on ? 1 : 0;
    left_out = left_out || !on;
    if (line.kind == target_only)
      ops.push_back({on ? '-' : ' ', line.bytes});
    else if (on)
      ops.push_back({'+', line.bytes});
  };
  std::vector<std::size_t> removed, added;  // the change being read
  auto is_picked = [&](std::size_t i) { return i < part.picked.size() && part.picked[i]; };
  auto flush = [&] {
    const bool whole = std::all_of(removed.begin(), removed.end(), is_picked) &&
                       std::all_of(added.begin(), added.end(), is_picked);
    for (std::size_t k = 0; k < std::max(removed.size(), added.size()); ++k) {
      if (k < removed.size()) op_of(removed[k]);
      if (!whole && k < added.size()) op_of(added[k]);
    }
    if (whole)
      for (std::size_t i : added) op_of(i);
    removed.clear();
    added.clear();
  };
  const auto& lines = part.hunk->lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::Removed) removed.push_back(i);
    if (lines[i].kind == LineKind::Added) added.push_back(i);
    if (lines[i].kind != LineKind::Context) continue;
    flush();
    ops.push_back({' ', lines[i].bytes});
  }
  flush();
  // Only the result's last line may lack a line end: one that the result
  // goes on after gets one (a kept line becomes removed and added again).
  std::size_t last_post = ops.size();
  for (std::size_t i = ops.size(); i-- > 0;)
    if (ops[i].op != '-') {
      last_post = i;
      break;
    }
  std::vector<Op> out;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    Op& op = ops[i];
    if (op.op == '-' || i == last_post || has_end(op.bytes)) {
      out.push_back(std::move(op));
      continue;
    }
    if (op.op == ' ') out.push_back({'-', op.bytes});
    out.push_back({'+', op.bytes + "\n"});
  }
  return out;
}

void append_range(std::string& out, std::size_t start, std::size_t count) {
  out += std::to_string(start);
  out += ',';
  out += std::to_string(count);
}

void append_line(std::string& out, char op, std::string_view bytes) {
  out += op;
  out += bytes;
  if (!has_end(bytes)) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::optional<OneHunk> parse_one_hunk(std::string_view patch) {
  OneHunk one;
  bool in_body = false;
  for (std::string_view line : lines_of(patch)) {
    if (in_body) {
      if (!read_body_line(line, one.hunk)) return std::nullopt;
    } else if (starts_with(line, "@@")) {
      if (!read_header(line, one.hunk)) return std::nullopt;
      in_body = true;
    } else {
      read_head_line(line, one.head);
    }
  }
  if (!in_body || !counts_agree(one.hunk)) return std::nullopt;
  return one;
}

std::optional<RawHunk> added_file(std::string_view content) {
  RawHunk hunk;
  for (std::string_view line : lines_of(content))
    hunk.lines.push_back({LineKind::Added, std::string(line)});
  if (hunk.lines.empty()) return std::nullopt;
  hunk.new_start = 1;
  hunk.new_count = static_cast<std::uint32_t>(hunk.lines.size());
  if (!has_end(hunk.lines.back().bytes)) hunk.lines.push_back({LineKind::Marker, {}});
  return hunk;
}

bool shows(const RawHunk& raw, const Hunk& shown) {
  if (raw.lines.size() != shown.lines.size()) return false;
  for (std::size_t i = 0; i < raw.lines.size(); ++i) {
    const auto& line = raw.lines[i];
    if (line.kind != shown.lines[i].kind) return false;
    if (line.kind == LineKind::Marker) continue;
    const std::string decoded = text::decode_lossy(line.bytes);
    if (text::trim_end(decoded) != shown.lines[i].text) return false;
  }
  return true;
}

std::optional<Edit> build_edit(const PatchHead& head, std::span<const Part> parts, Apply apply) {
  Edit edit;
  // How many lines the hunks so far added to the target, for the starts of
  // the result's side.
  std::int64_t grown = 0;
  for (const Part& part : parts) {
    std::size_t picked = 0;
    std::vector<Op> ops = ops_of(part, apply, picked, edit.left_out);
    if (picked == 0) continue;
    edit.picked += picked;
    const RawHunk& hunk = *part.hunk;
    const std::uint32_t start = apply == Apply::Stage ? hunk.old_start : hunk.new_start;
    const std::uint32_t count = apply == Apply::Stage ? hunk.old_count : hunk.new_count;
    Piece piece;
    piece.at = count > 0 ? start - 1 : start;
    for (auto& op : ops) {
      if (op.op != '+') piece.pre.push_back(op.bytes);
      if (op.op != '-') piece.post.push_back(op.bytes);
    }
    const std::size_t pre = piece.pre.size(), post = piece.post.size();
    const auto result_at = static_cast<std::size_t>(static_cast<std::int64_t>(piece.at) + grown);
    edit.hunks += "@@ -";
    append_range(edit.hunks, pre > 0 ? piece.at + 1 : piece.at, pre);
    edit.hunks += " +";
    append_range(edit.hunks, post > 0 ? result_at + 1 : result_at, post);
    edit.hunks += " @@\n";
    for (const auto& op : ops) append_line(edit.hunks, op.op, op.bytes);
    grown += static_cast<std::int64_t>(post) - static_cast<std::int64_t>(pre);
    edit.pieces.push_back(std::move(piece));
  }
  if (edit.picked == 0) return std::nullopt;
  // The target is the old side of the diff for Stage and the new side for
  // the other two; the result stands where the other side stood. An index
  // entry of a file added with --intent-to-add shows as created, but exists.
  const bool stage = apply == Apply::Stage;
  const bool result_absent = stage ? head.new_absent : head.old_absent;
  edit.creates_target = !stage && head.new_absent;
  bool emptied = true;
  for (const auto& piece : edit.pieces) emptied = emptied && piece.post.empty();
  edit.removes_target = result_absent && !edit.left_out && emptied;
  if (edit.removes_target) edit.mode = stage ? head.old_mode : head.new_mode;
  if (edit.creates_target) edit.mode = head.old_mode;
  if (edit.mode == 0) edit.mode = 0100644;
  return edit;
}

std::string quote_path(std::string_view prefix, std::string_view path) {
  bool plain = true;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    plain = plain && b > ' ' && b < 0x7f && c != '"' && c != '\\';
  }
  if (plain) return std::string(prefix) + std::string(path);
  constexpr std::string_view kControls = "\a\b\t\n\v\f\r", kLetters = "abtnvfr";
  std::string out = "\"" + std::string(prefix);
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (const std::size_t at = kControls.find(c); at != std::string_view::npos) {
      out += '\\';
      out += kLetters[at];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < ' ' || b >= 0x7f) {
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string patch_text(std::string_view path, const Edit& edit) {
  const std::string a = quote_path("a/", path), b = quote_path("b/", path);
  std::string mode(7, '\0');
  const auto [end, ec] = std::to_chars(mode.data(), mode.data() + mode.size(), edit.mode, 8);
  mode.resize(static_cast<std::size_t>(end - mode.data()));
  std::string out = "diff --git " + a + " " + b + "\n";
  if (edit.creates_target)
    out += "new file mode " + mode + "\n--- /dev/null\n+++ " + b + "\n";
  else if (edit.removes_target)
    out += "deleted file mode " + mode + "\n--- " + a + "\n+++ /dev/null\n";
  else
    out += "--- " + a + "\n+++ " + b + "\n";
  return out + edit.hunks;
}

std::optional<std::string> apply_edit(std::string_view target, const Edit& edit) {
  if (edit.creates_target && !target.empty()) return std::nullopt;
  std::string out;
  out.reserve(target.size());
  // Lines are only split where a piece starts or ends; between pieces the
  // target's bytes are copied whole. `rest` is the target after line `line`.
  std::string_view rest = target;
  std::size_t line = 0;
  auto next_line = [&rest] {
    const std::size_t nl = rest.find('\n');
    const std::string_view l = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(l.size());
    return l;
  };
  // Only the last line may lack a line end.
  auto append = [&out](std::string_view bytes) {
    if (!bytes.empty() && !out.empty() && out.back() != '\n') return false;
    out += bytes;
    return true;
  };
  for (const Piece& piece : edit.pieces) {
    if (piece.at < line) return std::nullopt;
    const std::string_view before = rest;
    for (; line < piece.at; ++line)
      if (rest.empty() || next_line().empty()) return std::nullopt;
    if (!append(before.substr(0, before.size() - rest.size()))) return std::nullopt;
    for (const auto& pre : piece.pre) {
      if (rest.empty() || next_line() != pre) return std::nullopt;
      ++line;
    }
    for (const auto& post : piece.post)
      if (!append(post)) return std::nullopt;
  }
  if (!append(rest)) return std::nullopt;
  if (edit.removes_target && !out.empty()) return std::nullopt;
  return out;
}

}  // namespace seltra::worktree
