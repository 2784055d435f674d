/*
 * Builds the list windows for references and for stashes. Each gets plain texts for its rows and a
 * style function that draws row i from the entry at the same index. The style functions share
 * ownership of the entries, so these live as long as the window does, and their order must stay
 * that of the texts.
 */
#include "refs.hpp"

#include <algorithm>
#include <string>

#include "colours.hpp"
#include "term/buffer.hpp"

namespace tui {
namespace {

using Kind = seltra::branches::Ref::Kind;
using term::Style;

// The name column is this wide at most; a longer name pushes the rest on.
constexpr std::size_t kNameColumns = 32;

// The columns `text` takes as the screen lays it out.
std::size_t columns(std::string_view text) {
  // Searches by halves for the smallest width at which nothing is cut from the left. For "abc" the
  // range 0 to 14 narrows to 0 to 7, 0 to 3, 2 to 3, and ends at 3.
  std::size_t lo = 0, hi = text.size() * 2 + 8;  // a tab is 8; wide characters take 2
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (term::fitting_tail(text, mid) == 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

term::Color colour_of(Kind kind) {
  switch (kind) {
    case Kind::Local:
      return colour::kGreen;
    case Kind::Remote:
      return colour::kPink;
    case Kind::Tag:
      return colour::kYellow;
  }
  return colour::kGreen;
}

// "[origin/main: ahead 1, behind 2]", "[origin/main]", or nothing.
std::string tracking(const seltra::branches::Ref& r) {
  // The trailing space parts the brackets from the summary; without an upstream neither is shown.
  if (r.upstream.empty()) return {};
  std::string words = r.track;
  // Takes off the brackets that `track` brings, as the upstream goes inside the same pair: "[ahead
  // 1]" becomes "[origin/main: ahead 1] ".
  if (words.size() >= 2 && words.front() == '[' && words.back() == ']')
    words = words.substr(1, words.size() - 2);
  return "[" + r.upstream + (words.empty() ? "" : ": " + words) + "] ";
}

}  // namespace

Window refs_window(const std::shared_ptr<Refs>& refs) {
  std::vector<std::string> names;
  names.reserve(refs->size());
  std::size_t widest = 0;
  for (const auto& r : *refs) {
    names.push_back(r.name);
    widest = std::max(widest, r.name.size());
  }
  const std::size_t name_columns = std::min(widest, kNameColumns);
  Window w(WindowId::Refs, Window::Kind::List, "References", std::move(names));
  w.max_width = 120;
  w.style = [refs, name_columns](std::size_t i) {
    const auto& r = (*refs)[i];
    std::string name = r.name;
    // The inner min keeps the unsigned subtraction from wrapping. With 32 name columns, a name of
    // 10 gets 22 spaces and one of 40 gets none.
    name.append(name_columns - std::min(name_columns, columns(name)), ' ');
    term::Line line;
    line.spans.push_back({r.current ? "* " : "  ", Style{}.with_bold()});
    line.spans.push_back({name, Style{}.with_fg(colour_of(r.kind)).with_bold(r.current)});
    // A reference without a commit shows eight dashes in place of the hash.
    line.spans.push_back({" " + (r.commit ? r.commit->short_hex() : std::string(8, '-')) + " ",
                          Style{}.with_fg(term::kDarkGrey)});
    if (r.kind == Kind::Local) line.spans.push_back({tracking(r), Style{}.with_fg(colour::kTeal)});
    line.spans.push_back({r.summary, Style{}});
    return line;
  };
  return w;
}

Window stash_window(const std::shared_ptr<std::vector<seltra::stash::Entry>>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries->size());
  // The same words as the first two spans below; the hash is only in the styled row.
  for (const auto& e : *entries) texts.push_back(e.name() + ": " + e.message);
  Window w(WindowId::Stashes, Window::Kind::List, "Stashes", std::move(texts));
  w.max_width = 120;
  w.style = [entries](std::size_t i) {
    const auto& e = (*entries)[i];
    return term::Line({{e.name(), Style{}.with_fg(colour::kYellow).with_bold()},
                       {": " + e.message, Style{}},
                       {"  " + e.id.short_hex(), Style{}.with_fg(term::kDarkGrey)}});
  };
  return w;
}

}  // namespace tui
