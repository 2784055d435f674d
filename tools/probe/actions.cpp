// The actions, one through a Session each: seltra-probe commit DIR MESSAGE,
// switch DIR NAME, create-branch DIR NAME (and stage, apply-hunk). Each
// prints the session's message on one line (a line feed in it written as
// the two characters "\n") and exits 0 when the action succeeded, 1 when git
// or the library refused it.

#include "actions.hpp"

#include <cstdio>
#include <functional>
#include <string>

#include "probe.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"

namespace probe {

int report(const seltra::Session& s, bool ok) {
  std::string line;
  for (char c : s.message) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  return ok ? 0 : 1;
}

namespace {

using seltra::Session;

// Opens a session on args[0] and runs `act` on it with args[1]; `act`
// returns whether the action succeeded.
int with_session(const std::vector<std::string>& args, const char* usage,
                 const std::function<bool(Session&, const std::string&)>& act) {
  if (args.size() != 2) return fail(std::string("usage: ") + usage);
  auto s = Session::new_(args[0]);
  if (!s) return fail(s.error().text);
  if (!s->workdir) return fail("no work tree");
  s->message.clear();
  const bool ok = act(*s, args[1]);
  return report(*s, ok);
}

int commit(const std::vector<std::string>& args) {
  return with_session(args, "commit DIR MESSAGE", [](Session& s, const std::string& message) {
    const auto before = s.head;
    s.commit(message);
    s.settle();
    return s.head != before;
  });
}

int switch_branch(const std::vector<std::string>& args) {
  return with_session(args, "switch DIR NAME", [](Session& s, const std::string& name) {
    s.switch_(name);
    s.settle();
    return s.message == "on " + name;
  });
}

int create_branch(const std::vector<std::string>& args) {
  return with_session(args, "create-branch DIR NAME", [](Session& s, const std::string& name) {
    const std::string trimmed(seltra::text::trim(name));
    s.create_branch(name);
    s.settle();
    return !trimmed.empty() && s.message == "created " + trimmed;
  });
}

const Subcommand commit_registration("commit", "commit DIR MESSAGE", commit);
const Subcommand switch_registration("switch", "switch DIR NAME", switch_branch);
const Subcommand create_registration("create-branch", "create-branch DIR NAME", create_branch);

}  // namespace
}  // namespace probe
