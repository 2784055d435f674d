// The Diff pane: the details block, if shown, then the file blocks, scrolled
// by lines.

#include <algorithm>
#include <iterator>

#include "lines.hpp"
#include "panes.hpp"

namespace tui {
namespace {

constexpr std::uint16_t kPage = 16;
constexpr std::uint16_t kLast = 65535;

std::uint16_t clamped(std::size_t line) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(line, kLast));
}

}  // namespace

void DiffPane::draw(seltra::Session& session, term::Buffer& frame, term::Rect area,
                    const Look& look) {
  pane_block("Diff", look).render(frame, area);
  const term::Rect inner = term::Block::inner(area);
  auto text = details_window(session, scroll, inner.height);
  const std::size_t above = details_height(session);
  if (text.size() < inner.height) {
    auto files =
        diff_window(session, scroll > above ? scroll - above : 0, inner.height - text.size());
    text.insert(text.end(), std::make_move_iterator(files.begin()),
                std::make_move_iterator(files.end()));
  }
  if (look.matches && !look.matches->empty())
    for (auto& line : text) highlight(line, *look.matches);
  term::render_paragraph(frame, inner, text, 0);
}

Moved DiffPane::move(seltra::Session& session, seltra::Direction direction) {
  (void)session;
  follows_ = false;
  if (direction == seltra::Direction::Up)
    scroll = scroll == 0 ? 0 : static_cast<std::uint16_t>(scroll - 1);
  else
    scroll = scroll == kLast ? kLast : static_cast<std::uint16_t>(scroll + 1);
  return Moved::Scroll;
}

Moved DiffPane::jump(seltra::Session& session, End end) {
  follows_ = false;
  const std::size_t height = details_height(session) + diff_height(session);
  scroll = end == End::Last && height > 0 ? clamped(height - 1) : 0;
  return Moved::Scroll;
}

Moved DiffPane::go_to(seltra::Session& session, std::size_t at) {
  (void)session;
  follows_ = false;
  scroll = clamped(at);
  return Moved::Scroll;
}

std::optional<std::size_t> DiffPane::position(const seltra::Session& session,
                                              const Spot& spot) const {
  (void)session;
  return spot.scroll;
}

Searchable DiffPane::searchable(seltra::Session& session, const Matcher& m) {
  std::vector<std::string> texts;
  for (const auto& line : details_window(session, 0, SIZE_MAX)) texts.push_back(text_of(line));
  for (const auto& line : diff_window(session, 0, SIZE_MAX)) texts.push_back(text_of(line));
  return over(std::move(texts), m);
}

void DiffPane::page(seltra::Direction direction) {
  follows_ = false;
  if (direction == seltra::Direction::Up)
    scroll = scroll < kPage ? 0 : static_cast<std::uint16_t>(scroll - kPage);
  else
    scroll = scroll > kLast - kPage ? kLast : static_cast<std::uint16_t>(scroll + kPage);
}

void DiffPane::follow(const seltra::Session& session) {
  scroll = header(session);
  follows_ = true;
}

void DiffPane::track(const seltra::Session& session) {
  if (follows_) scroll = header(session);
}

void DiffPane::restore(std::uint16_t at) {
  scroll = at;
  follows_ = false;
}

}  // namespace tui
