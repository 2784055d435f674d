// seltra on the hostile-repository corpus (tests/corpus/make_corpus.sh): on
// every case it starts, shows a first frame, visits every History row and
// every file of each, and quits; the terminal is left as it was, nothing
// reaches it that the screen layer did not write, and the repository is
// unchanged to the byte.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "process.hpp"
#include "pty.hpp"
#include "seltra/diff.hpp"
#include "seltra/session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Pty;

struct Case {
  std::string name;
  fs::path start;
  std::string expect;  // "rows:N", "fails:TEXT" or "skip"
  std::string note;    // "pending: ..." relaxes the History's row count
  std::string limits;  // "nofile=N" or empty
};

// Lowers the soft limit on descriptors for as long as it lives, when
// `limits` asks: the session opened here and the seltra started meanwhile
// both run under it.
class Limits {
 public:
  explicit Limits(const std::string& limits) {
    if (limits.rfind("nofile=", 0) != 0) return;
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit low = saved_;
    low.rlim_cur = std::stoul(limits.substr(7));
    set_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    EXPECT_TRUE(set_) << limits;
  }
  ~Limits() {
    if (set_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  Limits(const Limits&) = delete;
  Limits& operator=(const Limits&) = delete;

 private:
  rlimit saved_{};
  bool set_ = false;
};

// The corpus, built once per run of this program.
class Corpus {
 public:
  static const Corpus& get() {
    static const Corpus corpus;
    return corpus;
  }
  const fs::path& dir() const { return dir_.path(); }
  const std::vector<Case>& cases() const { return cases_; }
  std::chrono::milliseconds build_time() const { return build_time_; }

 private:
  Corpus() {
    const auto start = std::chrono::steady_clock::now();
    const auto made = testsupport::run(
        {"bash", std::string(SELTRA_SOURCE_DIR) + "/tests/corpus/make_corpus.sh", dir().string()});
    build_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (made.status != 0) {
      ADD_FAILURE() << "make_corpus.sh: " << made.err;
      return;
    }
    std::ifstream table(dir() / "cases.tsv");
    std::string line;
    while (std::getline(table, line)) {
      std::vector<std::string> fields;
      std::stringstream ss(line);
      for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
      fields.resize(5);
      cases_.push_back({fields[0], dir() / fields[1], fields[2], fields[3], fields[4]});
    }
  }

  testsupport::TempDir dir_;
  std::vector<Case> cases_;
  std::chrono::milliseconds build_time_{0};
};

// Every entry under `root` (symbolic links not followed): its kind, mode and
// content, so that any write to refs, index, objects or config shows.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    const auto status = it->symlink_status();
    std::string state = std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (status.type() == fs::file_type::symlink) {
      state += fs::read_symlink(p).string();
    } else if (status.type() == fs::file_type::regular) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      state += std::to_string(std::hash<std::string>{}(content.str()));
    }
    entries[fs::relative(p, root).string()] = state;
  }
  return entries;
}

// The byte offset of the first thing in `out` that the screen layer does not
// write: a control byte outside the escape sequences it uses (mode switches,
// cursor moves, SGR), a C1 control, or invalid UTF-8. npos when clean.
std::size_t stray_byte(const std::string& out) {
  static const std::vector<std::string> modes = {
      "\x1b[?1049h", "\x1b[?1049l", "\x1b[?25l",   "\x1b[?25h", "\x1b[?2004h",
      "\x1b[?2004l", "\x1b[?2026h", "\x1b[?2026l", "\x1b[2J",
  };
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      bool known = false;
      for (const auto& m : modes) {
        if (out.compare(i, m.size(), m) == 0) {
          i += m.size();
          known = true;
          break;
        }
      }
      if (known) continue;
      // CSI digits and semicolons, then H (cursor move) or m (SGR).
      if (i + 1 >= out.size() || out[i + 1] != '[') return i;
      std::size_t j = i + 2;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';'))
        ++j;
      if (j >= out.size() || (out[j] != 'H' && out[j] != 'm')) return i;
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7f) return i;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A well-formed UTF-8 character at or above U+00A0.
    const std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
    if (len == 0 || i + len > out.size()) return i;
    char32_t cp = b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(out[i + k]);
      if ((c & 0xc0) != 0x80) return i;
      cp = (cp << 6) | (c & 0x3f);
    }
    if (cp < 0xa0 || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    i += len;
  }
  return std::string::npos;
}

// The files a History row lists, read with the core in this process as
// seltra will read them (without loading the diffs, which seltra does).
std::size_t files_of_row(const seltra::Session& s, std::size_t row) {
  const auto selection = s.selection_at(row);
  if (!selection) return 0;
  if (selection->is_working()) return s.changes.of(selection->side).size();
  auto files = seltra::diff::changes(s.repo, s.commits[selection->index].id, s.paths);
  return files ? files->size() : 0;
}

// The keys that visit every History row and every file of each: from the
// first row down, Tab to the Files pane, Down through its files, back-tab to
// the History, Down to the next row.
std::string tour(const seltra::Session& s) {
  std::string keys;
  for (std::size_t row = 0; row < s.rows(); ++row) {
    if (row > 0) keys += "j";
    keys += "\t" + std::string(files_of_row(s, row), 'j') + "\x1b[Z";
  }
  return keys;
}

void check_case(const Case& c) {
  // The case's own folder holds all of its repositories (a linked work tree
  // and its main one, a submodule and its super-project).
  const fs::path root = Corpus::get().dir() / *fs::relative(c.start, Corpus::get().dir()).begin();
  const auto before = snapshot(root);
  const Limits limits(c.limits);
  Pty pty({SELTRA_BIN}, 120, 40, c.start, {}, /*separate_stderr=*/true);

  if (c.expect.rfind("fails:", 0) == 0) {
    const auto exit = pty.wait_exit(60s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(1)) << *exit;
    EXPECT_EQ(pty.output(), "") << "the terminal was touched";
    EXPECT_NE(pty.errors().find(c.expect.substr(6)), std::string::npos) << pty.errors();
    EXPECT_EQ(pty.errors().find('\x1b'), std::string::npos);
    EXPECT_EQ(pty.errors().find('\n'), pty.errors().size() - 1) << "one line";
  } else {
    const std::size_t want_rows = std::stoul(c.expect.substr(5));
    auto opened = seltra::Session::new_(c.start);
    ASSERT_TRUE(opened) << opened.error().text;
    const std::string message = opened->message;
    const std::size_t rows = opened->rows();
    const std::string keys = tour(*opened);
    if (c.note.rfind("pending:", 0) != 0) {
      EXPECT_GE(rows, want_rows) << message;
    } else if (rows < want_rows) {
      std::cout << "[ PENDING  ] " << c.name << ": " << c.note << " (" << rows << " rows, \""
                << message << "\")\n";
    } else {
      std::cout << "[ PENDING  ] " << c.name << " passes now: drop its pending note\n";
    }
    // The first frame: all three panes and the bottom line, which starts
    // with the status message (a long error text pushes the key line off).
    ASSERT_TRUE(pty.wait_for(
        [](const testsupport::VScreen& v) {
          return v.text(0, 0, 8) == "\u250cHistory" &&
                 v.cell(v.cols() - 1, v.rows() - 2).text == "\u2518" &&
                 v.row(v.rows() - 1).find_first_not_of(' ') != std::string::npos;
        },
        60s))
        << pty.screen().dump();
    // A working-tree row comes with the status, which may come after the
    // first frame: the first row is selected once it is there.
    if (rows > 0) {
      EXPECT_TRUE(
          pty.wait_for([](const testsupport::VScreen& v) { return v.cell(3, 1).reverse; }, 60s))
          << "the first History row is selected\n"
          << pty.screen().dump();
    }
    pty.send(keys + "q");
    const auto exit = pty.wait_exit(120s);
    ASSERT_TRUE(exit) << pty.screen().dump();
    EXPECT_TRUE(exit->exited(0)) << *exit << "\n" << pty.errors();
    EXPECT_EQ(pty.errors(), "");
    EXPECT_FALSE(pty.screen().alt_screen());
    EXPECT_TRUE(pty.screen().cursor_visible());
  }
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  const std::size_t stray = stray_byte(pty.output());
  EXPECT_EQ(stray, std::string::npos)
      << "stray byte at " << stray << ": "
      << testing::PrintToString(pty.output().substr(stray == std::string::npos ? 0 : stray, 40));
  EXPECT_TRUE(snapshot(root) == before) << "the repository changed";
}

TEST(Corpus, EveryCaseOpensBrowsesAndQuitsCleanly) {
  const Corpus& corpus = Corpus::get();
  ASSERT_FALSE(corpus.cases().empty());
  std::cout << "[ CORPUS   ] " << corpus.cases().size() << " cases built in "
            << corpus.build_time().count() << " ms\n";
  for (const Case& c : corpus.cases()) {
    SCOPED_TRACE(c.name);
    if (c.expect == "skip") {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << c.note << "\n";
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    check_case(c);
    std::cout << "[ CASE     ] " << c.name << " "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
  }
}

}  // namespace
