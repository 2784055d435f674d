// The probe's action sub-commands: one line of the session's message, exit
// status 0 for success and 1 for a refusal.

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using testsupport::Repo;

testsupport::Outcome probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SELTRA_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv);
}

TEST(ProbeActions, Table) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.git({"branch", "feature"});
  const std::string dir = repo.dir().string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"commit", dir, "nothing"}, 1, "nothing to commit, working tree clean\n"},
      {{"switch", dir, "nope"}, 1, "fatal: invalid reference: nope\n"},
      {{"switch", dir, "feature"}, 0, "on feature\n"},
      {{"create-branch", dir, " topic "}, 0, "created topic\n"},
      {{"create-branch", dir, "topic"}, 1, "fatal: a branch named 'topic' already exists\n"},
      {{"create-branch", dir, "  "}, 1, "\n"},
      {{"branches", dir}, 0, "current\ttopic\nlocal\tfeature\nlocal\tmain\nlocal\ttopic\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto o = probe(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
  }

  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  auto o = probe({"commit", dir, "line one\n\nline two"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[topic " + repo.rev("HEAD").substr(0, 7) + "] line one\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo.try_git({"fsck", "--no-progress"}).status, 0);
}

}  // namespace
