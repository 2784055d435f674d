// seltra: started in a repository (optionally with paths that limit the
// view), shows its history, the changed files and their diffs.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "seltra/git.hpp"
#include "seltra/revisions.hpp"
#include "term/capabilities.hpp"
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
// A test build only: SELTRA_TEST_SLOW_WALK=MS walks 16 objects a step
// (about 8 commits, each read with its parent) and waits MS milliseconds
// after each, so that a test sees the screen while
// the History loads; SELTRA_TEST_COMMIT_LIMIT=N cuts the History at N
// commits instead of 32768 (its load starts again), so that a small
// fixture has history beyond the limit.
void test_hooks(tui::Tui& tui) {
  if (const char* limit = std::getenv("SELTRA_TEST_COMMIT_LIMIT")) {
    tui.session.commit_limit = std::max<std::size_t>(std::strtoul(limit, nullptr, 10), 1);
    tui.session.reload();
  }
  const char* ms = std::getenv("SELTRA_TEST_SLOW_WALK");
  if (!ms) return;
  const auto pause = std::chrono::milliseconds(std::atoi(ms));
  tui.history.slice_commits = 16;
  tui.after_step = [pause] { std::this_thread::sleep_for(pause); };
}
#endif

constexpr const char* kUsage =
    "usage: seltra [revision ...] [--] [path ...]\n"
    "\n"
    "Shows the history of the Git repository that holds the current directory\n"
    "as a graph, the files each commit changed and their diffs, and the\n"
    "uncommitted changes; stages, unstages and commits. Revisions (main,\n"
    "v2.40.0, origin/main..HEAD, ^old) choose the history shown, instead of\n"
    "every branch and tag; paths limit the view to the commits and files that\n"
    "touch them. Inside, ? lists the keys.\n"
    "\n"
    "  -h, --help  this text\n"
    "  --version   the version\n"
    "\n"
    "Before a --, every argument is a revision; after it, a path. Without one,\n"
    "an argument that names an existing file or directory is a path, one that\n"
    "names a revision is a revision, and any other is a path.\n";

// The usage or the version, for an argument that asks for one and is no
// existing path; the exit status then, else nothing.
std::optional<int> answer_flag(const std::string& arg) {
  const bool usage = arg == "--help" || arg == "-h";
  if (!usage && arg != "--version") return std::nullopt;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(arg, ec);
  if (!ec && status.type() != std::filesystem::file_type::not_found) return std::nullopt;
  const std::string text = usage ? kUsage : std::string("seltra ") + SELTRA_VERSION + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A git child that dies early must be an error value, not a dead program.
  ::signal(SIGPIPE, SIG_IGN);

  // Only a lone --help, -h or --version that names nothing in the current
  // directory asks for the usage or the version; every other argument is a
  // revision or a path, by git's rule.
  if (argc == 2) {
    if (auto code = answer_flag(argv[1])) return *code;
  }
  auto line = seltra::revisions::read_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    print_error(line.error().text);
    return 1;
  }
  // The History and the status are read while the first frames are shown.
  auto opened =
      seltra::Session::with_repository(std::move(line->repo), line->paths,
                                       seltra::Session::Ready::Started, std::move(line->revisions));

  term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  std::error_code ec = check_output_is_terminal();
  const term::TerminalEnv env{std::getenv("TERM"), std::getenv("COLORTERM"),
                              std::getenv("NO_COLOR")};
  if (!ec) {
    // A terminal that cannot run a full-screen program is refused before
    // anything is written to it.
    if (const std::string why = term::unsupported(env); !why.empty()) {
      print_error(why);
      return 1;
    }
    terminal.set_color_depth(term::color_depth(env));
    // Ended by a signal (the terminal closed, a kill), the program takes
    // its status and diff children with it, as quitting does.
    term::Terminal::at_fatal_signal(seltra::git::end_reading_children);
    ec = terminal.init();
  }
  if (ec) {
    (void)terminal.restore();
    print_error("failed to initialize terminal: " + ec.message());
    return 1;
  }

  std::error_code failure;
  {
    tui::Tui tui(std::move(opened));
    tui.colours = term::color_depth(env) != term::ColorDepth::None;
    tui.input = STDIN_FILENO;
#ifdef SELTRA_TEST_HOOKS
    test_hooks(tui);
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
