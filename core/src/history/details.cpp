// history::details: the author and committer lines, the raw message and the
// short parent ids of one commit, read from its bytes as the walk reads them,
// so that the Details and the History row always agree.

#include <git2.h>

#include <string>

#include "commit_text/commit_text.hpp"
#include "git2/handles.hpp"
#include "objects/objects.hpp"
#include "seltra/history.hpp"
#include "seltra/text.hpp"

namespace seltra::history {
namespace {

// "{name} <{email}>  {date}"; the date is empty when the time can't be read.
std::string signature_line(const commit_text::Signature& sig) {
  std::string line = text::decode_lossy(sig.name);
  line += " <";
  line += text::decode_lossy(sig.email);
  line += ">  ";
  if (sig.time) line += commit_text::long_date(*sig.time);
  return line;
}

}  // namespace

Result<Details> details(const Repository& repo, const Oid& id) {
  auto object = repo.objects().read(id);
  if (!object) return object.take_error();
  if (object->type != GIT_OBJECT_COMMIT) {
    return Error{"object " + id.hex() + " is a " + git_object_type2string(object->type) +
                 ", not a commit"};
  }
  commit_text::Header header;
  std::optional<commit_text::Signature> author, committer;
  if (commit_text::parse(object->bytes, header)) {
    author = commit_text::signature(header.author);
    committer = commit_text::signature(header.committer);
  }
  if (!author || !committer)
    return Error{"failed to parse commit " + id.hex() + ": malformed header"};

  Details out;
  out.author = signature_line(*author);
  std::string committed = signature_line(*committer);
  if (committed != out.author) out.committer = std::move(committed);
  out.message = text::decode_lossy(header.message);
  out.parents.reserve(header.parents.size());
  for (const Oid& parent : header.parents) out.parents.push_back(parent.short_hex());
  return out;
}

}  // namespace seltra::history
