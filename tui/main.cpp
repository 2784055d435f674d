// seltra: started in a repository (optionally with paths that limit the
// view), shows its history, the changed files and their diffs.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tui.hpp"

namespace {

void print_error(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // A git child that dies early must be an error value, not a dead program.
  ::signal(SIGPIPE, SIG_IGN);

  // Every argument is a path: no options, a leading hyphen means nothing.
  std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
  auto opened = paths.empty() ? seltra::Session::new_(".") : seltra::Session::limited(paths);
  if (!opened) {
    print_error(opened.error().text);
    return 1;
  }

  term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  if (auto ec = terminal.init()) {
    (void)terminal.restore();
    print_error("failed to initialize terminal: " + ec.message());
    return 1;
  }

  std::error_code failure;
  {
    tui::Tui tui(std::move(opened).value());
    tui.session.step(seltra::Direction::Down);
    tui.sync();
    failure = tui.run(terminal);
  }
  if (auto ec = terminal.restore()) print_error("Failed to restore terminal: " + ec.message());
  if (failure) {
    print_error(failure.message());
    return 1;
  }
  return 0;
}
