// The engine against `git diff --no-index --histogram -U3` on generated file
// pairs: realistic source text and random edits of it. Each pair comes from
// its own seed; a failure names it, and
//   SELTRA_DIFF_SEED=<seed> SELTRA_DIFF_PAIRS=1 core_tests --gtest_filter='LinediffGit.*'
// replays that one pair. SELTRA_DIFF_PAIRS sets how many pairs a run checks
// (a few hundred by default).

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "process.hpp"
#include "seltra/linediff.hpp"

namespace {

using seltra::linediff::Op;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

 private:
  std::uint64_t state_;
};

using Lines = std::vector<std::string>;  // each with its line end

// C-like or Python-like source text: functions made of nested blocks, with
// the braces, blank lines and repeated statements real code has.
class Source {
 public:
  explicit Source(Rng& rng) : rng_(rng) {
    static const std::vector<std::string> units = {"    ", "\t", "  ", "        "};
    unit_ = rng_.pick(units);
    python_ = rng_.chance(25);
  }

  Lines file(std::size_t functions) {
    Lines out;
    if (!python_ && rng_.chance(70)) {
      for (std::size_t i = rng_.between(1, 4); i > 0; --i)
        out.push_back("#include <" + name() + ".h>\n");
      out.push_back("\n");
    }
    for (std::size_t i = 0; i < functions; ++i) {
      append(out, function());
      if (i + 1 < functions) out.push_back("\n");
    }
    return out;
  }

  Lines function() {
    Lines out;
    if (rng_.chance(30)) out.push_back(python_ ? "# " + words() + "\n" : "/* " + words() + " */\n");
    if (python_) {
      out.push_back("def " + name() + "(" + name() + ", " + name() + "):\n");
    } else {
      out.push_back("static int " + name() + "(int " + name() + ", char *" + name() + ")\n");
      out.push_back("{\n");
    }
    append(out, block(1, rng_.between(1, 4)));
    if (!python_) out.push_back("}\n");
    return out;
  }

  // Statements at nesting `depth`, some of them blocks.
  Lines block(int depth, std::size_t statements) {
    Lines out;
    for (std::size_t i = 0; i < statements; ++i) {
      if (depth < 4 && rng_.chance(30)) {
        const std::string head =
            rng_.pick(heads_) + " " + name() + " " + rng_.pick(ops_) + " " + name();
        out.push_back(indent(depth) + (python_ ? head + ":\n" : head + " {\n"));
        append(out, block(depth + 1, rng_.between(1, 4)));
        if (!python_) out.push_back(indent(depth) + "}\n");
      } else if (rng_.chance(10)) {
        out.push_back("\n");
      } else {
        out.push_back(indent(depth) + statement() + "\n");
      }
    }
    return out;
  }

  std::string indent(int depth) const {
    std::string s;
    for (int i = 0; i < depth; ++i) s += unit_;
    return s;
  }
  const std::string& unit() const { return unit_; }

 private:
  std::string statement() {
    const std::string end = python_ ? "" : ";";
    switch (rng_.below(6)) {
      case 0:
        return "return " + name() + end;
      case 1:
        return python_ ? "break" : "break;";
      case 2:
        return name() + "(" + name() + ", " + name() + ")" + end;
      case 3:
        return name() + " = " + name() + " " + rng_.pick(ops_) + " " +
               std::to_string(rng_.below(10)) + end;
      default:
        return name() + " += 1" + end;
    }
  }
  // Names repeat often, as in real code.
  std::string name() {
    static const std::vector<std::string> names = {
        "i",    "n",     "len",  "buf",   "ctx",  "node", "count", "err",  "size", "list",
        "next", "value", "head", "total", "line", "path", "flags", "item", "key",  "data"};
    std::string s = rng_.pick(names);
    if (rng_.chance(15)) s += std::to_string(rng_.below(100));
    return s;
  }
  std::string words() {
    std::string s = name();
    for (std::size_t i = rng_.between(1, 5); i > 0; --i) s += " " + name();
    return s;
  }
  static void append(Lines& to, const Lines& from) {
    to.insert(to.end(), from.begin(), from.end());
  }

  Rng& rng_;
  std::string unit_;
  bool python_ = false;
  const std::vector<std::string> heads_ = {"if", "while", "for", "else if"};
  const std::vector<std::string> ops_ = {"<", "==", "!=", "+", "&&"};
};

// Text made of a handful of distinct lines, so that every line the sides
// share occurs often: the case where git gives regions to its Myers diff.
Lines repetitive(Rng& rng, std::size_t n) {
  static const std::vector<std::string> vocabulary = {
      "}\n", "\n", "\tbreak;\n", "end\n", "    return 0;\n", "{\n", "\t}\n", "x\n"};
  const std::size_t used = rng.between(2, vocabulary.size());
  Lines out;
  while (out.size() < n) {
    // Runs of one line, or a short motif repeated, make the long equal
    // stretches that the Myers cost limits look for.
    const std::size_t motif = rng.between(1, 6), times = rng.between(1, 12);
    Lines m;
    // Skewed towards the first lines, so some lines are much rarer than others.
    for (std::size_t i = 0; i < motif; ++i) m.push_back(vocabulary[rng.below(rng.below(used) + 1)]);
    for (std::size_t t = 0; t < times; ++t) out.insert(out.end(), m.begin(), m.end());
  }
  out.resize(n);
  return out;
}

// Replaces stretches of `lines` with lines of their own (numbered, named
// after `side`), mostly short, a few longer than git's 100-line scan window:
// lines without a match on the other side, which git's Myers diff sets aside
// before its search when they surround lines that match too often.
void mark_own(Rng& rng, Lines& lines, const std::string& side) {
  std::size_t own = 0;
  for (std::size_t i = 0; i < lines.size();) {
    if (!rng.chance(8)) {
      ++i;
      continue;
    }
    const std::size_t end = std::min(lines.size(), i + rng.between(1, rng.chance(10) ? 160 : 12));
    for (; i < end; ++i)
      if (rng.chance(85)) lines[i] = side + " " + std::to_string(own++) + "\n";
  }
}

// Repetitive lines with stretches of lines found nowhere else.
Lines sprinkled(Rng& rng, std::size_t n) {
  Lines out = repetitive(rng, n);
  mark_own(rng, out, "only " + std::to_string(rng.next() % 1000000));
  return out;
}

// Shuffles `copies` lines "x" among `others` lines named after `side`.
Lines around_limit(Rng& rng, std::size_t copies, std::size_t others, const std::string& side) {
  Lines out(copies, "x\n");
  for (std::size_t i = 0; i < others; ++i)
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng.below(out.size() + 1)),
               side + " " + std::to_string(i) + "\n");
  return out;
}

// One random edit of `lines`.
void edit(Rng& rng, Source& src, Lines& lines, bool repetitive_text) {
  const std::size_t n = lines.size();
  const std::size_t at = rng.below(n + 1);
  const std::size_t len = std::min(n - at, rng.between(1, rng.chance(20) ? 40 : 6));
  const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(at);
  const auto end = begin + static_cast<std::ptrdiff_t>(len);
  switch (rng.below(11)) {
    case 0: {  // new statements or a new function
      Lines fresh = repetitive_text  ? sprinkled(rng, rng.between(1, 30))
                    : rng.chance(30) ? src.function()
                                     : src.block(static_cast<int>(rng.below(3)), rng.between(1, 5));
      if (!repetitive_text && rng.chance(50)) fresh.push_back("\n");
      lines.insert(begin, fresh.begin(), fresh.end());
      break;
    }
    case 1:
    case 2:
      lines.erase(begin, end);
      break;
    case 3: {  // replace
      Lines fresh = repetitive_text ? sprinkled(rng, rng.between(1, 8))
                                    : src.block(static_cast<int>(rng.below(3)), rng.between(1, 3));
      lines.erase(begin, end);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
      break;
    }
    case 4: {  // move a block
      Lines block(begin, end);
      lines.erase(begin, end);
      const std::size_t to = rng.below(lines.size() + 1);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
      break;
    }
    case 5: {  // duplicate a block
      Lines block(begin, end);
      const std::size_t to = rng.chance(50) ? at + len : rng.below(n + 1);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
      break;
    }
    case 6: {  // a run of blank or white-space-only lines
      static const std::vector<std::string> blanks = {"\n", "\n", "\n", "  \n", "\t\n", "\r\n"};
      Lines run(rng.between(1, rng.chance(20) ? 25 : 3), "\n");
      for (auto& l : run)
        if (rng.chance(20)) l = rng.pick(blanks);
      lines.insert(begin, run.begin(), run.end());
      break;
    }
    case 7:  // indentation changes
      for (auto it = begin; it != end; ++it) {
        if (rng.chance(50)) {
          it->insert(0, src.unit());
        } else if (it->rfind(src.unit(), 0) == 0) {
          it->erase(0, src.unit().size());
        } else if (it->rfind("    ", 0) == 0) {
          it->replace(0, 4, "\t");
        }
      }
      break;
    case 8:  // trailing white space and carriage returns
      for (auto it = begin; it != end; ++it) {
        if (it->empty() || it->back() != '\n') continue;
        it->insert(it->size() - 1, rng.chance(50) ? " " : rng.chance(50) ? "\r" : "\t ");
      }
      break;
    case 9: {  // lines git's white space rules treat specially, and stray bytes
      static const std::vector<std::string> odd = {
          "\f\n", "\v  x\n", "\f}\n", " \f\tx\n", "\xff\xfe\n", "caf\xc3\xa9\n", "\xe2\x80\x83y\n"};
      lines.insert(begin, rng.pick(odd));
      break;
    }
    default:  // the final line feed
      if (!lines.empty()) {
        std::string& last = lines.back();
        if (!last.empty() && last.back() == '\n') {
          last.pop_back();
        } else {
          last += '\n';
        }
      }
      break;
  }
}

std::string join(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

struct Pair {
  std::string old_text, new_text;
};

Pair generate(std::uint64_t seed) {
  Rng rng(seed);
  Source src(rng);
  Lines lines;
  bool rep = false;
  const std::size_t kind = rng.below(100);
  if (kind < 4) {
    // The only line both sides share occurs about as often on the old side
    // as the histogram pass tolerates, so that it either anchors on it or
    // hands the pair to the Myers diff.
    Pair pair;
    pair.old_text = join(around_limit(rng, rng.between(60, 68), rng.below(40), "old"));
    pair.new_text = join(around_limit(rng, rng.between(1, 80), rng.below(40), "new"));
    return pair;
  }
  if (kind < 10) {
    // Few distinct lines, none of the others common to both sides: the whole
    // pair goes to the Myers diff, with lines of their own to set aside.
    lines = repetitive(rng, rng.between(200, 2500));
    Lines changed = lines;
    for (std::size_t i = rng.between(1, 30); i > 0; --i) edit(rng, src, changed, true);
    mark_own(rng, lines, "old");
    mark_own(rng, changed, "new");
    return {join(lines), join(changed)};
  }
  if (kind < 16) {  // tiny, often empty
    lines = repetitive(rng, rng.below(5));
  } else if (kind < 22) {
    rep = true;
    const std::size_t n = rng.between(20, 600);
    lines = rng.chance(50) ? sprinkled(rng, n) : repetitive(rng, n);
  } else if (kind < 25) {  // big enough for the Myers cost limits
    rep = true;
    lines = repetitive(rng, rng.between(1500, 4000));
  } else {
    lines = src.file(rng.between(1, rng.chance(10) ? 60 : 12));
  }
  if (rng.chance(5)) {
    for (auto& l : lines)
      if (!l.empty() && l.back() == '\n') l.insert(l.size() - 1, "\r");
  }
  if (rng.chance(10) && !lines.empty()) lines.back().pop_back();
  Pair pair;
  pair.old_text = join(lines);
  const std::size_t edits = rep && lines.size() > 1000 ? rng.between(20, 200) : rng.between(1, 8);
  for (std::size_t i = 0; i < edits; ++i) edit(rng, src, lines, rep);
  pair.new_text = join(lines);
  return pair;
}

// Hunks flattened to one entry per output line: the normalised header, or a
// line's marker followed by its exact bytes (line feed included, if any).
std::string header(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return "@@ -" + std::to_string(a) + "," + std::to_string(b) + " +" + std::to_string(c) + "," +
         std::to_string(d) + " @@";
}

// An entry made readable for a failure message: "$" for the line feed.
std::string readable(std::string_view entry) {
  std::string s;
  for (char ch : entry) {
    if (ch == '\n') {
      s += '$';
    } else if (ch == '\r') {
      s += "\\r";
    } else {
      s += ch;
    }
  }
  return s;
}

std::vector<std::string> ours(const Pair& p) {
  std::vector<std::string> out;
  for (const auto& h : seltra::linediff::diff(p.old_text, p.new_text, 3)) {
    out.push_back(header(h.old_start, h.old_count, h.new_start, h.new_count));
    for (const auto& l : h.lines)
      out.push_back((l.op == Op::Added     ? "+"
                     : l.op == Op::Removed ? "-"
                                           : " ") +
                    std::string(l.bytes));
  }
  return out;
}

// Reads "-5" as "-5,1" and an empty side's "-0,0" as "-1,0".
bool parse_range(std::string_view s, std::uint32_t& start, std::uint32_t& count) {
  const char* p = s.data();
  const char* e = s.data() + s.size();
  auto r = std::from_chars(p, e, start);
  if (r.ec != std::errc()) return false;
  count = 1;
  if (r.ptr != e) {
    if (*r.ptr != ',') return false;
    r = std::from_chars(r.ptr + 1, e, count);
    if (r.ec != std::errc() || r.ptr != e) return false;
  }
  if (count == 0 && start == 0) start = 1;
  return true;
}

// git's hunks from its unified diff output, in the same form as `ours`.
std::vector<std::string> theirs(const std::string& out) {
  std::vector<std::string> hunks;
  bool in_hunks = false;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    std::string_view line(out.data() + pos, eol - pos);
    pos = eol + 1;
    if (line.starts_with("@@ -")) {
      in_hunks = true;
      const std::size_t plus = line.find(" +");
      const std::size_t close = line.find(" @@", plus);
      std::uint32_t a = 0, b = 0, c = 0, d = 0;
      if (plus == std::string_view::npos || close == std::string_view::npos ||
          !parse_range(line.substr(4, plus - 4), a, b) ||
          !parse_range(line.substr(plus + 2, close - plus - 2), c, d)) {
        hunks.push_back("unparsed: " + std::string(line));
        continue;
      }
      hunks.push_back(header(a, b, c, d));
    } else if (in_hunks && line.starts_with("\\")) {
      // "\\ No newline at end of file": the line before has no line feed.
      if (!hunks.empty() && hunks.back().ends_with("\n")) hunks.back().pop_back();
    } else if (in_hunks && !line.empty()) {
      hunks.push_back(std::string(line) + "\n");
    }
  }
  return hunks;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string first_difference(const std::vector<std::string>& want,
                             const std::vector<std::string>& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::ostringstream s;
  s << "first difference at output line " << i << "\n";
  for (std::size_t k = i >= 3 ? i - 3 : 0; k < i + 4; ++k) {
    s << "  git:  " << (k < want.size() ? readable(want[k]) : "<end>") << "\n";
    s << "  ours: " << (k < got.size() ? readable(got[k]) : "<end>") << "\n";
  }
  return s.str();
}

// Diffs the pair with git and with the engine; empty when they agree.
std::string compare_with_git(const testsupport::TempDir& dir, const Pair& p) {
  const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  std::ofstream(a, std::ios::binary) << p.old_text;
  std::ofstream(b, std::ios::binary) << p.new_text;
  const testsupport::Outcome git = testsupport::run(
      {"git", "diff", "--no-index", "--histogram", "-U3", "--no-color", "--no-ext-diff", a, b});
  if (git.status != 0 && git.status != 1) return "git failed: " + git.err;
  const std::vector<std::string> want = theirs(git.out), got = ours(p);
  return want == got ? std::string() : first_difference(want, got);
}

TEST(LinediffGit, GeneratedPairsMatchGit) {
  const std::uint64_t pairs = env_number("SELTRA_DIFF_PAIRS", 300);
  const std::uint64_t base = env_number("SELTRA_DIFF_SEED", 20240601);
  testsupport::TempDir dir;
  int failures = 0;
  for (std::uint64_t seed = base; seed < base + pairs && failures < 5; ++seed) {
    const std::string difference = compare_with_git(dir, generate(seed));
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "pair seed " << seed << " differs from git\n" << difference;
    }
  }
}

// Only slices of more than about 32 000 lines a side let git's Myers search
// run long enough for its good-snake shortcut, so this takes big files of few
// distinct lines (all given to the Myers diff) with edits all over them.
// Seed 6 has a round past the cost minimum whose longest snake is a backward
// one of exactly 20 lines, which is not yet a good snake.
TEST(LinediffGit, LongMyersSearchMatchesGit) {
  testsupport::TempDir dir;
  for (std::uint64_t seed : {1u, 2u, 6u}) {
    Rng rng(seed);
    Source src(rng);
    Lines lines = repetitive(rng, 36000);
    Pair p;
    p.old_text = join(lines);
    for (int i = 0; i < 600; ++i) edit(rng, src, lines, true);
    p.new_text = join(lines);
    const std::string difference = compare_with_git(dir, p);
    EXPECT_TRUE(difference.empty()) << "seed " << seed << "\n" << difference;
  }
}

// Past its cost minimum the Myers search takes a point far along either path
// that ends (forward) or starts (backward) a run of 20 equal lines, and only
// one strictly inside the box. These pairs walk a path to the box's edge just
// as that shortcut is first tried. The text repeats "L0".."L99", so each
// shift of the alignment is a distinct diagonal; the new side inserts `count`
// single lines into it, the first at line `at`, the next `first_gap` lines
// later, then one every 130 lines, so that the backward path passes one per
// round; 2000 lines of "x" and "end" go before it, which match only a block
// in the middle of the text, so the forward path stays at the start. Then
// the backward path reaches the old side's first line (or the one after it)
// at the round the shortcut is first tried, and a first gap of 20 or 19 puts
// the run there at the shortcut's length. Reversing both texts brings the
// same to the forward path and the box's far end; swapping them brings it to
// the new side's edge.
TEST(LinediffGit, SnakeShortcutAtTheBoxEdgesMatchesGit) {
  struct Shape {
    int count, at, first_gap;
  };
  const Shape shapes[] = {{257, 30, 130}, {258, 1, 20}, {258, 1, 19}};
  testsupport::TempDir dir;
  for (const Shape& shape : shapes) {
    Lines text;
    for (int i = 0; i < 40000; ++i) text.push_back("L" + std::to_string(i % 100) + "\n");
    for (int i = 0; i < 300; ++i) text.insert(text.begin() + 20000 + i, i % 3 ? "x\n" : "end\n");
    Lines changed = text;
    for (int k = 0, at = shape.at; k < shape.count; ++k) {
      changed.insert(changed.begin() + at, "L" + std::to_string((at + 50) % 100) + "\n");
      at += (k == 0 ? shape.first_gap : 130) + 1;
    }
    Lines lead;
    for (int i = 0; i < 2000; ++i) lead.push_back(i % 3 ? "x\n" : "end\n");
    changed.insert(changed.begin(), lead.begin(), lead.end());
    for (const bool reversed : {false, true}) {
      for (const bool swapped : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << shape.count << " lines inserted from line " << shape.at << ", first gap "
                     << shape.first_gap << (reversed ? ", reversed" : "")
                     << (swapped ? ", sides swapped" : ""));
        Lines a = text, b = changed;
        if (reversed) {
          std::reverse(a.begin(), a.end());
          std::reverse(b.begin(), b.end());
        }
        if (swapped) std::swap(a, b);
        Pair p;
        p.old_text = join(a);
        p.new_text = join(b);
        EXPECT_EQ(compare_with_git(dir, p), "");
      }
    }
  }
}

// The engine takes the new side's lines in the bytes both texts share at the
// start and the end from the old side; these pairs put the edges of those
// shared bytes inside lines, at a line start of one text only, and next to
// a missing final line feed.
TEST(LinediffGit, SharedStartsAndEndsMatchGit) {
  const std::string braces = "}\n}\n}\n}\n}\n}\n}\n}\n";
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a\nb\nc\n", "a\nb\nc\nd\n"},
      {"a\nb\nc", "a\nb\nc\n"},
      {"a\nb\nc\n", "a\nb\nc"},
      {"a\nb", "a\nbc\n"},
      {"x\nsame\nsame\n", "y\nsame\nsame\n"},
      {"ab\ncd\n", "b\ncd\n"},
      {"b\ncd\n", "ab\ncd\n"},
      {"a\nb\n", "a\nxb\n"},
      {"a\nxb\n", "a\nb\n"},
      {"line\nline\nline\n", "line\nline\n"},
      {"a\n\nb\n", "a\n\n\nb\n"},
      {"", "a\n"},
      {"a\n", ""},
      {"a\nb", "a\nc"},
      {"a\r\nb\r\n", "a\nb\r\n"},
      {braces + "x\n" + braces, braces + "y\n}\n" + braces},
      {braces + "int a;\n" + braces, braces + braces},
  };
  testsupport::TempDir dir;
  for (const auto& [old_text, new_text] : pairs) {
    SCOPED_TRACE(readable(old_text) + " -> " + readable(new_text));
    Pair p;
    p.old_text = old_text;
    p.new_text = new_text;
    EXPECT_EQ(compare_with_git(dir, p), "");
  }
}

}  // namespace
