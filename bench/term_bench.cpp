// Cost of drawing and writing frames with the terminal layer, at 200x60, on a
// screen shaped like the program's: History list, Files list, Diff text and a
// bottom line. Frames are written to /dev/null; the "bytes" counter is what
// one frame writes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/io.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"

namespace {

using namespace term;

constexpr Color kBlue = Color::rgb(92, 157, 255);
constexpr Color kGreen = Color::rgb(109, 212, 126);
constexpr Color kPink = Color::rgb(255, 126, 154);

struct Model {
  std::size_t commits = 5000;
  std::size_t changed_item = SIZE_MAX;  // an item whose text differs
  std::string long_line;                // first Diff line, when set
  ListState history;
  ListState files;
  std::vector<Line> diff;
};

Line history_item(const Model& m, std::size_t i) {
  std::vector<Span> spans;
  spans.push_back({"● ", Style{}.with_fg(kBlue)});
  spans.push_back({"│ ", Style{}.with_fg(kGreen)});
  spans.push_back({" ", Style{}});
  if (i % 7 == 0) spans.push_back({"[main] ", Style{}.with_fg(kBlue).with_bold()});
  spans.push_back({i == m.changed_item ? "Changed summary of this commit"
                                       : "Summary of commit number " + std::to_string(i),
                   Style{}});
  spans.push_back({"  0123abcd  2024-06-11 12:00", Style{}.with_fg(kDarkGrey)});
  return Line(std::move(spans));
}

void paint(Model& m, Buffer& frame) {
  constexpr Constraint rows[] = {Constraint::percentage(50), Constraint::min(3),
                                 Constraint::length(1)};
  constexpr Constraint cols[] = {Constraint::percentage(35), Constraint::min(10)};
  const auto band = split(frame.area(), Direction::Vertical, rows);
  const auto middle = split(band[1], Direction::Horizontal, cols);
  const Style focused = Style{}.with_fg(kBlue), dim = Style{}.with_fg(kDarkGrey);

  Block{"History", focused, Style{}}.render(frame, band[0]);
  render_list(
      frame, Block::inner(band[0]), m.commits, [&](std::size_t i) { return history_item(m, i); },
      m.history);
  Block{"Files", dim, Style{}}.render(frame, middle[0]);
  render_list(
      frame, Block::inner(middle[0]), 40,
      [](std::size_t i) { return Line("~ src/module_" + std::to_string(i) + ".cpp", Style{}); },
      m.files);
  Block{"Diff", dim, Style{}}.render(frame, middle[1]);
  render_paragraph(frame, Block::inner(middle[1]), m.diff, 0);
  frame.set_line(
      0, band[2].y,
      Line({Span{"", Style{}}, Span{"   tab panes · s stage · c commit · r reload · q quit", dim}}),
      band[2].width);
}

Model make_model() {
  Model m;
  m.history.select(3);
  m.files.select(0);
  m.diff.push_back(
      Line("~ src/module_0.cpp", Style{}.with_fg(Color::rgb(255, 209, 84)).with_bold()));
  m.diff.push_back(Line("@@ -10,7 +10,8 @@ int main()", Style{}.with_fg(kBlue)));
  for (int i = 0; i < 40; ++i) {
    const Color c = i % 3 == 0 ? kGreen : i % 3 == 1 ? kPink : kGrey;
    m.diff.push_back(Line((i % 3 == 0   ? "+"
                           : i % 3 == 1 ? "-"
                                        : " ") +
                              std::string("\tstatic int value_") + std::to_string(i) +
                              " = compute(" + std::to_string(i) + ");",
                          Style{}.with_fg(c)));
  }
  return m;
}

int dev_null() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

const Rect kScreen{0, 0, 200, 60};

// Paints `m`, renders it against `prev` (a full frame when null) and writes
// the bytes, once per iteration; counts the bytes of one frame.
void time_frames(benchmark::State& state, Model& m, const Buffer* prev) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Buffer frame(kScreen);
    paint(m, frame);
    const std::string out = render(prev, frame);
    if (!out.empty()) benchmark::DoNotOptimize(write_all(dev_null(), out));
    bytes = out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// First frame (or after a resize): everything drawn and written.
void BM_FullFrame(benchmark::State& state) {
  Model m = make_model();
  time_frames(state, m, nullptr);
}
BENCHMARK(BM_FullFrame);

// A frame identical to the previous one: drawn, compared, nothing written.
void BM_UnchangedFrame(benchmark::State& state) {
  Model m = make_model();
  Buffer prev(kScreen);
  paint(m, prev);
  time_frames(state, m, &prev);
}
BENCHMARK(BM_UnchangedFrame);

// One History row's text changes between two frames.
void BM_OneListRowChanged(benchmark::State& state) {
  Model m = make_model();
  Buffer prev(kScreen);
  paint(m, prev);
  m.changed_item = 10;
  time_frames(state, m, &prev);
}
BENCHMARK(BM_OneListRowChanged);

// The selection moves down one row: two rows change their highlight.
void BM_SelectionMoved(benchmark::State& state) {
  Model m = make_model();
  Buffer prev(kScreen);
  paint(m, prev);
  m.history.select(4);
  time_frames(state, m, &prev);
}
BENCHMARK(BM_SelectionMoved);

// The History list's length does not change what a frame costs.
void BM_FrameWithListOf(benchmark::State& state) {
  Model m = make_model();
  m.commits = static_cast<std::size_t>(state.range(0));
  m.history.select(m.commits / 2);
  for (auto _ : state) {
    Buffer frame(kScreen);
    paint(m, frame);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_FrameWithListOf)->Arg(30)->Arg(32768);

// A single Diff line of the given size: only its visible part is laid out.
void BM_FrameWithDiffLineOf(benchmark::State& state) {
  Model m = make_model();
  m.diff.insert(m.diff.begin(),
                Line(std::string(static_cast<std::size_t>(state.range(0)), 'x'), Style{}));
  for (auto _ : state) {
    Buffer frame(kScreen);
    paint(m, frame);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_FrameWithDiffLineOf)->Arg(80)->Arg(5 << 20);

}  // namespace
