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

// The longest message shown: a commit's message may be hundreds of megabytes
// (one paragraph of them), and what the Details show is read while keys wait.
constexpr std::size_t kMessageShown = std::size_t{1} << 20;

// `message` cut to at most `most` bytes, never inside a character.
std::string_view cut(std::string_view message, std::size_t most) {
  if (message.size() <= most) return message;
  std::size_t end = most;
  // Back to the lead byte of the character the cut falls in, if any.
  std::size_t lead = end;
  while (lead > 0 && end - lead < 4 &&
         (static_cast<unsigned char>(message[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead > 0) {
    const auto b = static_cast<unsigned char>(message[lead - 1]);
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (lead - 1 + length > end) end = lead - 1;
  }
  return message.substr(0, end);
}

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
  auto start = repo.objects().read_commit_start(id, kMessageShown);
  if (!start) return start.take_error();
  const objects::Object& object = start->object;
  if (object.type != GIT_OBJECT_COMMIT) {
    return Error{"object " + id.hex() + " is a " + git_object_type2string(object.type) +
                 ", not a commit"};
  }
  commit_text::Header header;
  std::optional<commit_text::Signature> author, committer;
  if (commit_text::parse(object.bytes, header)) {
    author = commit_text::signature(header.author);
    committer = commit_text::signature(header.committer);
  }
  if (!author || !committer)
    return Error{"failed to parse commit " + id.hex() + ": malformed header"};

  Details out;
  out.author = signature_line(*author);
  std::string committed = signature_line(*committer);
  if (committed != out.author) out.committer = std::move(committed);
  if (start->whole) {
    out.message = text::decode_lossy(header.message);
  } else {
    // The rest is left unread; "…" says so.
    out.message = text::decode_lossy(cut(header.message, kMessageShown)) + "\u2026";
  }
  out.parents.reserve(header.parents.size());
  for (const Oid& parent : header.parents) out.parents.push_back(parent.short_hex());
  return out;
}

}  // namespace seltra::history
