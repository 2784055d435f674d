// The cost of a key press: in the History pane, moving the selection one row
// and drawing the frame, with 32768 commits loaded, in a whole and in a
// path-limited view (diff loading excluded:
// the selection is moved directly, as Session::step does before it loads);
// in the Diff pane, scrolling one line with a 700 000-line diff open (a 50 MB
// file added in one commit) and drawing the frame; a search key (typed in
// the prompt, or n) over 32768 commits that match nowhere, and the commit
// details shown and hidden on a commit with a 100 KB message, each with its
// frame.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "seltra/session.hpp"
#include "term/buffer.hpp"
#include "tui.hpp"

namespace {

namespace fs = std::filesystem;

// An empty repository to hang the Session on; its commits are then replaced
// by synthetic rows that look like a busy history (dozens of lanes, labels).
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "seltra-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    std::string cmd = "git init -q " + dir.string();
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~Scratch() { fs::remove_all(dir); }
};

seltra::history::Rows synthetic(std::size_t n, std::uint32_t lanes) {
  seltra::history::Rows commits;
  commits.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& c = commits[i];
    c.id.bytes[0] = static_cast<std::uint8_t>(i);
    c.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    c.summary = "Teach the walker about commit number " + std::to_string(i);
    c.author = "Ada Author";
    c.date = "2026-12-15";
    if (i % 50 == 0) c.labels = {"release-" + std::to_string(i), "origin/topic"};
    c.row.lane = static_cast<std::uint32_t>(i % lanes);
    c.row.parent_lanes = {c.row.lane};
    c.row.width = lanes;
  }
  return commits;
}

// Down in the History pane of `session` with `n` synthetic rows loaded.
void history_key_press(benchmark::State& state, seltra::Result<seltra::Session> session,
                       std::size_t n) {
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  tui::Tui t(std::move(session).value());
  t.session.commits = synthetic(n, 40);
  term::Buffer prev(term::Rect{0, 0, 200, 60}), next(term::Rect{0, 0, 200, 60});
  t.draw(prev);
  std::size_t row = 0;
  for (auto _ : state) {
    row = (row + 1) % t.session.commits.size();
    t.session.selection = seltra::Selection::commit(row);
    t.sync();
    next.clear();
    t.draw(next);
    std::string bytes = term::render(&prev, next);
    benchmark::DoNotOptimize(bytes.data());
    std::swap(prev, next);
  }
}

void BM_HistoryKeyPress(benchmark::State& state) {
  Scratch scratch;
  history_key_press(state, seltra::Session::new_(scratch.dir),
                    static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_HistoryKeyPress)->Arg(30)->Arg(32768)->Unit(benchmark::kMicrosecond);

// The same in a view limited to two paths: the status line names them and
// counts the rows as the commits touching them.
void BM_LimitedHistoryKeyPress(benchmark::State& state) {
  Scratch scratch;
  fs::create_directories(scratch.dir / "src" / "io");
  history_key_press(state, seltra::Session::limited({scratch.dir / "src", scratch.dir / "docs"}),
                    static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_LimitedHistoryKeyPress)->Arg(30)->Arg(32768)->Unit(benchmark::kMicrosecond);

// One added file of `n` lines of about 70 bytes, as the diff loader gives it.
seltra::FileDiff added_file(std::size_t n) {
  seltra::FileDiff d;
  d.label = "data/huge.csv";
  d.kind = seltra::ChangeKind::Added;
  d.file = seltra::FileRef::commit(0);
  seltra::Hunk hunk;
  hunk.header = "@@ -0,0 +1," + std::to_string(n) + " @@";
  hunk.lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    hunk.lines.push_back({"row " + std::to_string(i) +
                              ",2026-12-15T10:00:00Z,sensor-17,21.5,0.003,ok,checksum-a1b2c3d4e5",
                          seltra::LineKind::Added});
  }
  d.hunks.push_back(std::move(hunk));
  return d;
}

void BM_DiffKeyPress(benchmark::State& state) {
  Scratch scratch;
  auto session = seltra::Session::new_(scratch.dir);
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  tui::Tui t(std::move(session).value());
  t.session.diffs.push_back(added_file(static_cast<std::size_t>(state.range(0))));
  t.session.file = seltra::FileRef::commit(0);
  t.focus = tui::Pane::Diff;  // Down scrolls the Diff pane by one line
  t.diff.scroll = 1000;
  term::Buffer prev(term::Rect{0, 0, 200, 60}), next(term::Rect{0, 0, 200, 60});
  t.draw(prev);
  const term::Key down{term::KeyCode::Down, 0, 0, term::KeyKind::Press};
  for (auto _ : state) {
    (void)t.handle_key(down);
    next.clear();
    t.draw(next);
    std::string bytes = term::render(&prev, next);
    benchmark::DoNotOptimize(bytes.data());
    std::swap(prev, next);
  }
}
BENCHMARK(BM_DiffKeyPress)->Arg(700000)->Unit(benchmark::kMicrosecond);

// A key and its frame, `n` times over, in a Tui set up by the caller.
template <class Press>
void key_and_frame(benchmark::State& state, tui::Tui& t, Press press) {
  term::Buffer prev(term::Rect{0, 0, 200, 60}), next(term::Rect{0, 0, 200, 60});
  t.draw(prev);
  std::size_t i = 0;
  for (auto _ : state) {
    press(i++);
    next.clear();
    t.draw(next);
    std::string bytes = term::render(&prev, next);
    benchmark::DoNotOptimize(bytes.data());
    std::swap(prev, next);
  }
}

term::Key press_char(char32_t c) {
  return {term::KeyCode::Char, c, 0, term::KeyKind::Press};
}

// The search text is found nowhere in 32768 commits; range(0) 1 makes it
// hexadecimal digits, so that the ids are searched as well. Each key adds a
// letter or takes it away again (both search the whole list anew).
void BM_SearchKeyPress(benchmark::State& state) {
  Scratch scratch;
  auto session = seltra::Session::new_(scratch.dir);
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  tui::Tui t(std::move(session).value());
  t.session.commits = synthetic(32768, 40);
  t.session.selection = seltra::Selection::commit(100);
  t.sync();
  const std::u32string text = state.range(0) ? U"/abcde" : U"/zebra";
  for (char32_t c : text) (void)t.handle_key(press_char(c));
  if (t.note.rfind("no match", 0) != 0) {
    state.SkipWithError("the search text matches");
    return;
  }
  const term::Key back{term::KeyCode::Backspace, 0, 0, term::KeyKind::Press};
  key_and_frame(state, t,
                [&](std::size_t i) { (void)t.handle_key(i % 2 ? back : press_char(U'f')); });
}
BENCHMARK(BM_SearchKeyPress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// n after a search that matches nowhere in 32768 commits.
void BM_SearchNext(benchmark::State& state) {
  Scratch scratch;
  auto session = seltra::Session::new_(scratch.dir);
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  tui::Tui t(std::move(session).value());
  t.session.commits = synthetic(32768, 40);
  t.session.selection = seltra::Selection::commit(100);
  t.sync();
  t.search.found = state.range(0) ? "abcde" : "zebra";
  key_and_frame(state, t, [&](std::size_t) { (void)t.handle_key(press_char(U'n')); });
}
BENCHMARK(BM_SearchNext)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// i on a commit whose message is 100 KB (1600 lines of 64 bytes), shown and
// hidden in turn, with the frame after each.
void BM_DetailsToggle(benchmark::State& state) {
  Scratch scratch;
  const fs::path message = scratch.dir / ".git" / "bench-message";
  {
    std::string text = "A commit with a long story\n\n";
    while (text.size() < 100 * 1024) text += std::string(63, 'x') + "\n";
    FILE* f = std::fopen(message.c_str(), "w");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "git -C " + scratch.dir.string() +
                          " -c user.name=B -c user.email=b@b commit -q --allow-empty -F " +
                          message.string();
  if (std::system(cmd.c_str()) != 0) std::abort();
  auto session = seltra::Session::new_(scratch.dir);
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  tui::Tui t(std::move(session).value());
  t.session.step(seltra::Direction::Down);
  t.sync();
  if (!t.session.details || t.session.details->message.size() < 100 * 1024) {
    state.SkipWithError("no details");
    return;
  }
  key_and_frame(state, t, [&](std::size_t) { (void)t.handle_key(press_char(U'i')); });
}
BENCHMARK(BM_DetailsToggle)->Unit(benchmark::kMicrosecond);

}  // namespace
