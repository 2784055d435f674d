// seltra-probe history [--limit N] [--revision R]... REPO [PATH...]
//
// With revisions (each as seltra's command line takes one) the History
// starts from them instead of every reference.
//
// One line per commit of history::load, in order:
//   ID LANE PARENT_LANES PASSING WIDTH<TAB>DATE<TAB>LABELS<TAB>AUTHOR<TAB>SUMMARY
// ID is the full id; the lane lists are comma-separated or "-" when empty;
// LABELS are space-separated or "-". When standard output is a terminal,
// control characters in repository texts are shown as visible pictures
// instead of being sent to it.

#include "seltra/history.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "probe.hpp"
#include "seltra/paths.hpp"
#include "seltra/repo.hpp"
#include "seltra/revisions.hpp"
#include "seltra/session.hpp"

namespace {

// What the front end loads.
constexpr std::size_t kDefaultLimit = seltra::Session::kCommitLimit;

// Buffered standard output: one fwrite per megabyte.
class Out {
 public:
  explicit Out(bool terminal) : terminal_(terminal) { buf_.reserve(kChunk + 4096); }
  ~Out() { flush(); }

  void text(std::string_view s) {
    if (!terminal_) {
      buf_.append(s);
    } else {
      for (std::size_t i = 0; i < s.size(); ++i) visible(s, i);
    }
    maybe_flush();
  }
  void raw(std::string_view s) { buf_.append(s); }
  void drop_last() { buf_.pop_back(); }
  void ch(char c) { buf_.push_back(c); }
  void number(std::uint32_t v) {
    char tmp[16];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, end);
  }
  void maybe_flush() {
    if (buf_.size() >= kChunk) flush();
  }
  void flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  // C0 controls and DEL as their Control Pictures, C1 controls and invalid
  // bytes as U+FFFD.
  void visible(std::string_view s, std::size_t& i) {
    using seltra::base::utf8::Step;
    const Step step = seltra::base::utf8::decode(s, i);
    const char32_t c = step.cp;
    if (c < 0x20 || c == 0x7F) {
      seltra::base::utf8::append(buf_, c == 0x7F ? U'\u2421' : 0x2400 + c);
    } else if (step.kind != Step::Kind::Ok || (c >= 0x80 && c <= 0x9F)) {
      seltra::base::utf8::append(buf_, seltra::base::utf8::kReplacement);
    } else {
      buf_.append(s.substr(i, step.len));
    }
    i += step.len - 1;
  }

  bool terminal_;
  std::string buf_;
};

void lanes(Out& out, const std::vector<std::uint32_t>& list) {
  if (list.empty()) return out.ch('-');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.ch(',');
    out.number(list[i]);
  }
}

// "0,1,2,...," and where each number starts in it: a run of consecutive
// lanes is then one copy. Rows of dense histories list hundreds of lanes.
class LaneText {
 public:
  std::string_view run(std::uint32_t begin, std::uint32_t end) {
    while (starts_.size() <= end) {
      starts_.push_back(text_.size());
      char tmp[16];
      auto [stop, ec] = std::to_chars(tmp, tmp + sizeof tmp, starts_.size() - 1);
      text_.append(tmp, stop);
      text_.push_back(',');
    }
    return std::string_view(text_).substr(starts_[begin], starts_[end] - starts_[begin]);
  }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
};

void passing(Out& out, LaneText& numbers, const seltra::history::Row& row) {
  bool any = false;
  row.each_passing_run([&](std::uint32_t begin, std::uint32_t end) {
    out.raw(numbers.run(begin, end));
    any = true;
  });
  if (any) {
    out.drop_last();  // the comma after the last lane
  } else {
    out.ch('-');
  }
}

// Prints one line per commit, in the format above.
void print(const seltra::history::Rows& commits) {
  Out out(::isatty(STDOUT_FILENO) == 1);
  LaneText numbers;
  for (const auto& c : commits) {
    out.raw(c.id.hex());
    out.ch(' ');
    out.number(c.row.lane);
    out.ch(' ');
    lanes(out, c.row.parent_lanes);
    out.ch(' ');
    passing(out, numbers, c.row);
    out.ch(' ');
    out.number(c.row.width);
    out.ch('\t');
    out.raw(c.date);
    out.ch('\t');
    if (c.labels.empty()) out.ch('-');
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      if (i) out.ch(' ');
      out.text(c.labels[i]);
    }
    out.ch('\t');
    out.text(c.author);
    out.ch('\t');
    out.text(c.summary);
    out.ch('\n');
    out.maybe_flush();
  }
  out.flush();
}

int history(const std::vector<std::string>& args) {
  std::size_t limit = kDefaultLimit;
  std::vector<std::string> rest, revisions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--revision" && rest.empty()) {
      if (i + 1 == args.size()) return probe::fail("--revision needs a revision");
      revisions.push_back(args[++i]);
    } else if (args[i] == "--limit" && rest.empty()) {
      if (i + 1 == args.size()) return probe::fail("--limit needs a number");
      const std::string& n = args[++i];
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), limit);
      if (ec != std::errc() || end != n.data() + n.size()) return probe::fail("bad limit: " + n);
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty())
    return probe::fail("usage: seltra-probe history [--limit N] [--revision R]... REPO [PATH...]");

  auto repo = seltra::Repository::discover(rest[0]);
  if (!repo) return probe::fail(repo.error().text);
  const std::vector<std::filesystem::path> args_paths(rest.begin() + 1, rest.end());
  const seltra::Paths paths = seltra::Paths::make(*repo, args_paths);

  seltra::history::Starts starts;
  if (!revisions.empty()) {
    auto resolved = seltra::revisions::resolve_all(*repo, revisions);
    if (!resolved) return probe::fail(resolved.error().text);
    starts = std::move(*resolved);
  }
  auto loaded = seltra::history::load(*repo, limit, paths, starts);
  if (!loaded) return probe::fail(loaded.error().text);
  // Commits that could not be read are left out; the first error is told on
  // standard error, and the rows that could be read are printed.
  if (loaded->skipped) std::fprintf(stderr, "seltra-probe: %s\n", loaded->skipped->text.c_str());
  print(loaded->commits);
  return std::ferror(stdout) ? probe::fail("could not write the output") : 0;
}

const probe::Subcommand kHistory("history", "history [--limit N] [--revision R]... REPO [PATH...]",
                                 history);

}  // namespace
