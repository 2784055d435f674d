// Every action runs exactly its one command line, and every text reaches git
// as one argument, whatever it holds.

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/branches.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"
#include "seltra/worktree.hpp"

namespace {

namespace worktree = seltra::worktree;
namespace branches = seltra::branches;
using testsupport::GitSpy;
using testsupport::Repo;
using Args = std::vector<std::string>;

// A non-zero status from fsck means a broken object or reference. Both of its outputs are printed
// on failure, as its findings may be on either.
void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// Each text would change or be misread on the way through a shell or an option parser: leading
// dashes look like options, double spaces and a line break would split, `$(ls)` would run, and
// outer blanks could be trimmed. They also serve as file names in the last test, so a new one must
// not be empty or hold a slash.
const char* const kTexts[] = {
    "-n",          "--all",           "two  spaces",        "quote\"s 'and' `$(ls)`",
    "line\nbreak", "\x1b[2J\x1b[31m", " padded both ends ", "dash -- inside",
};

// One action with the text, and the arguments it must run after "-C" DIR.
struct Action {
  const char* name;
  // The result is thrown away on purpose: many of these commands fail, such as applying a text
  // that is no patch, and only the command line is judged.
  std::function<void(const std::filesystem::path&, const std::string&)> run;
  std::function<Args(const std::string&)> expected;
};

TEST(CommandLines, EveryActionPassesEveryTextAsOneArgument) {
  const Action actions[] = {
      {"stage_file", [](auto& d, auto& t) { (void)worktree::stage_file(d, t); },
       [](auto& t) {
         // With --literal-pathspecs git takes the path as it stands, with no wildcards, and "--"
         // ends the options, so "-n" is a path here.
         return Args{"--literal-pathspecs", "add", "--", t};
       }},
      {"unstage_file", [](auto& d, auto& t) { (void)worktree::unstage_file(d, t); },
       [](auto& t) {
         return Args{"--literal-pathspecs", "reset", "--quiet", "--", t};
       }},
      {"commit", [](auto& d, auto& t) { (void)worktree::commit(d, t); },
       [](auto& t) {
         return Args{"commit", "-m", t};
       }},
      {"apply_hunk stage", [](auto& d, auto& t) { (void)worktree::apply_hunk(d, t, true); },
       [](auto&) {
         // The patch text is not among the arguments: "-" makes git apply read it from standard
         // input.
         return Args{"apply", "--cached", "--whitespace=nowarn", "-"};
       }},
      {"apply_hunk unstage", [](auto& d, auto& t) { (void)worktree::apply_hunk(d, t, false); },
       [](auto&) {
         return Args{"apply", "--cached", "--whitespace=nowarn", "--reverse", "-"};
       }},
      {"branches::create", [](auto& d, auto& t) { (void)branches::create(d, t); },
       [](auto& t) {
         // No "--" is needed before the name: --create takes the next argument as its value, even
         // one that starts with a dash.
         return Args{"switch", "--create", t};
       }},
      {"branches::switch_", [](auto& d, auto& t) { (void)branches::switch_(d, t); },
       [](auto& t) {
         return Args{"switch", "--", t};
       }},
  };
  Repo repo;
  repo.write("a.txt", "one\n");
  // Kept so that the cleanup can take main back to it even after an action that adds a commit.
  const std::string head = repo.commit("base");
  for (const Action& action : actions) {
    for (const std::string text : kTexts) {
      SCOPED_TRACE(std::string(action.name) + " with " + text);
      // A new spy for each case, made just before the action. Its runs are read before the cleanup
      // below starts git again, so the list is the action's alone.
      GitSpy spy;
      action.run(repo.dir(), text);
      Args expected = {"-C", repo.dir().string()};
      for (auto& a : action.expected(text)) expected.push_back(a);
      // The whole list is compared: a second run of git fails the test just as a text split in two
      // does.
      EXPECT_EQ(spy.runs(), std::vector<Args>{expected});
      // Put back whatever the action did, for the next one.
      repo.git({"switch", "-q", "--force", "main"});
      // Comes after the switch to main: a hard reset moves the branch that is checked out, which
      // could otherwise be one the action made.
      repo.git({"reset", "-q", "--hard", head});
      // With -d and -x, untracked directories and ignored files go as well.
      repo.git({"clean", "-qfdx"});
    }
  }
  expect_sound(repo);
}

// The Session's actions: the first run is the action's own command line;
// after it come only reads of the status and the diffs.
TEST(CommandLines, SessionActionsChangeTheRepositoryOnlyThroughTheirCommand) {
  struct SessionAction {
    const char* name;
    std::function<void(seltra::Session&, const std::string&)> run;
    std::function<Args(const std::string&)> expected;
  };
  // Declared before the table because the lambdas hold it by reference. They read it when they are
  // called, by which time the base commit has filled it.
  std::string head;  // the base commit, once made
  const SessionAction actions[] = {
      {"create_branch_at",
       [&](auto& s, auto& t) { s.create_branch_at(t, *seltra::Oid::parse(head), true); },
       [&](auto& t) {
         // The Session trims the name, so " padded both ends " arrives as "padded both ends". The
         // "--" stands after it, as the name is the value of --create and only the start point is
         // positional.
         return Args{"switch", "--create", std::string(seltra::text::trim(t)), "--", head};
       }},
      {"create_branch_at, not checked out",
       [&](auto& s, auto& t) { s.create_branch_at(t, *seltra::Oid::parse(head), false); },
       [&](auto& t) {
         // Here the name is itself positional, so "--" has to come before it.
         return Args{"branch", "--", std::string(seltra::text::trim(t)), head};
       }},
      {"delete_branch", [](auto& s, auto& t) { s.delete_branch(t, false); },
       [](auto& t) {
         return Args{"branch", "-d", "--", t};
       }},
      {"switch_track", [](auto& s, auto& t) { s.switch_track(t); },
       [](auto& t) {
         return Args{"switch", "--track", "--", t};
       }},
      {"push_stash", [](auto& s, auto& t) { s.push_stash(t); },
       [](auto& t) {
         // Joined to its option by "=", the message stays in one argument and can't be read as an
         // option of its own.
         return Args{"stash", "push", "--include-untracked", "--message=" + t, "--"};
       }},
      {"commit", [](auto& s, auto& t) { s.commit(t); },
       [](auto& t) {
         return Args{"commit", "-m", t};
       }},
      {"switch_", [](auto& s, auto& t) { s.switch_(t); },
       [](auto& t) {
         return Args{"switch", "--", t};
       }},
      {"create_branch", [](auto& s, auto& t) { s.create_branch(t); },
       [](auto& t) {
         // Trimmed, unlike branches::create in the test above, which passes the text on as it is.
         return Args{"switch", "--create", std::string(seltra::text::trim(t))};
       }},
      {"apply_hunk", [](auto& s, auto& t) { s.apply_hunk(true, t); },
       [](auto&) {
         return Args{"apply", "--cached", "--whitespace=nowarn", "-"};
       }},
  };
  Repo repo;
  repo.write("a.txt", "one\n");
  head = repo.commit("base");
  for (const SessionAction& action : actions) {
    for (const std::string text : kTexts) {
      SCOPED_TRACE(std::string(action.name) + " with " + text);
      // A staged change, made before the session opens, gives commit and push_stash something to
      // record.
      repo.write("a.txt", "two\n");
      repo.git({"add", "a.txt"});
      auto session = seltra::Session::new_(repo.dir());
      ASSERT_TRUE(session) << session.error().text;
      // Made after the session has opened, so that the reads of opening are not counted and the
      // first run is the action's.
      GitSpy spy;
      action.run(*session, text);
      // Must come before the runs are read, so that the reads which follow the action are among
      // them.
      session->settle();
      auto runs = spy.runs();
      const Args prefix = repo.session_prefix();
      Args expected = prefix;
      for (auto& a : action.expected(text)) expected.push_back(a);
      ASSERT_FALSE(runs.empty());
      EXPECT_EQ(runs.front(), expected);
      for (std::size_t i = 1; i < runs.size(); ++i) {
        // Guards the two lines below, which take the first four arguments and the one after the
        // prefix.
        ASSERT_GT(runs[i].size(), prefix.size());
        EXPECT_EQ(Args(runs[i].begin(), runs[i].begin() + 4), prefix);
        const std::string& verb = runs[i][prefix.size()];
        // The last two are options git takes before its subcommand, so they can stand where a verb
        // would.
        EXPECT_TRUE(verb == "status" || verb == "diff" || verb == "--no-optional-locks" ||
                    verb == "--literal-pathspecs")
            << verb;
      }
      repo.git({"switch", "-q", "--force", "main"});
      repo.git({"reset", "-q", "--hard", head});
      repo.git({"clean", "-qfdx"});
      // Entries left by push_stash survive the reset and the clean, so they are dropped
      // separately.
      repo.git({"stash", "clear"});
      // Should an action have made a branch, it goes by its full reference name, which can't be
      // taken for an option. main stays, being checked out.
      for (const auto& b :
           testsupport::lines(repo.git({"for-each-ref", "--format=%(refname)", "refs/heads/"})))
        if (b != "refs/heads/main") repo.git({"update-ref", "-d", b});
    }
  }
  expect_sound(repo);
}

// The s key's action both ways on a file named by each text: the path
// reaches git as one argument after "--", and the lists follow.
TEST(CommandLines, SessionStageTakesEveryPathAsOneArgument) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  for (const std::string text : kTexts) {
    SCOPED_TRACE(text);
    repo.write(text, "x\n");
    auto session = seltra::Session::new_(repo.dir());
    ASSERT_TRUE(session) << session.error().text;
    // The order matters: staging moves the file to the staged list, where the second pass finds
    // it. The other way round, the staged list would be empty at the start.
    for (const auto side : {seltra::Side::Unstaged, seltra::Side::Staged}) {
      // A reference into the session, so it is read only before stage() changes the lists.
      const auto& list = session->changes.of(side);
      ASSERT_EQ(list.size(), 1u);
      ASSERT_EQ(list[0].path, text);
      GitSpy spy;
      session->stage(side, 0);
      session->settle();
      Args expected = repo.session_prefix();
      if (side == seltra::Side::Unstaged)
        expected.insert(expected.end(), {"--literal-pathspecs", "add", "--", text});
      else
        expected.insert(expected.end(), {"--literal-pathspecs", "reset", "--quiet", "--", text});
      const auto runs = spy.runs();
      ASSERT_FALSE(runs.empty());
      EXPECT_EQ(runs.front(), expected);
      EXPECT_EQ(session->message,
                (side == seltra::Side::Unstaged ? "staged " : "unstaged ") + text);
    }
    // Staged and then unstaged, the new file is back where it began: one unstaged entry and
    // nothing staged.
    EXPECT_TRUE(session->changes.staged.empty());
    EXPECT_EQ(session->changes.unstaged.size(), 1u);
    // The next text expects its own file to be the only change, so this one has to go.
    repo.remove(text);
  }
  expect_sound(repo);
}

}  // namespace
