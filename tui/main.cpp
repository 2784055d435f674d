// seltra: started in a repository (optionally with paths that limit the
// view), shows its history, the changed files and their diffs.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tui.hpp"

namespace {

// Every text on standard error may hold bytes from the repository or the
// command line (paths, git's messages): it is neutralised as the screen's
// text is, so that no control sequence reaches the user's terminal.
void print_error(const std::string& text) {
  std::string line = term::neutralise(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The screen is drawn to standard output: anything else than a terminal
// there (a file, a pipe) would get escape sequences while keys still act.
std::error_code check_output_is_terminal() {
  if (::isatty(STDOUT_FILENO)) return {};
  return {errno, std::system_category()};
}

#ifdef SELTRA_TEST_HOOKS
// A test build only: SELTRA_TEST_SLOW_WALK=MS walks 8 commits a step and
// waits MS milliseconds after each, so that a test sees the screen while
// the History loads.
void slow_down(tui::Tui& tui) {
  const char* ms = std::getenv("SELTRA_TEST_SLOW_WALK");
  if (!ms) return;
  const auto pause = std::chrono::milliseconds(std::atoi(ms));
  tui.slice_commits = 8;
  tui.after_step = [pause] { std::this_thread::sleep_for(pause); };
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A git child that dies early must be an error value, not a dead program.
  ::signal(SIGPIPE, SIG_IGN);

  // Every argument is a path: no options, a leading hyphen means nothing.
  std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
  // The History is read while the first frames are shown.
  const auto load = seltra::Session::Load::Started;
  auto opened =
      paths.empty() ? seltra::Session::new_(".", load) : seltra::Session::limited(paths, load);
  if (!opened) {
    print_error(opened.error().text);
    return 1;
  }

  term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  std::error_code ec = check_output_is_terminal();
  if (!ec) ec = terminal.init();
  if (ec) {
    (void)terminal.restore();
    print_error("failed to initialize terminal: " + ec.message());
    return 1;
  }

  std::error_code failure;
  {
    tui::Tui tui(std::move(opened).value());
#ifdef SELTRA_TEST_HOOKS
    slow_down(tui);
#endif
    tui.session.step(seltra::Direction::Down);
    tui.sync();
    failure = tui.run(terminal);
  }
  if (auto err = terminal.restore()) print_error("Failed to restore terminal: " + err.message());
  if (failure) {
    print_error(failure.message());
    return 1;
  }
  return 0;
}
