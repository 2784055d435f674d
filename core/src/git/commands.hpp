#pragma once
// Every git command line this program runs, after "-C" and the work tree
// (which the runner puts first). PATH, MESSAGE and NAME are one argument
// each, and every path follows "--", so git never reads one as an option.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/git.hpp"
#include "seltra/paths.hpp"
#include "seltra/worktree.hpp"

namespace seltra::git::commands {

using worktree::IndexLock;
using worktree::Side;

using Args = std::vector<std::string>;

// status --porcelain=v1 -z -- PATHS... (with --no-optional-locks first when
// the index must not be locked). The limiting paths are names, as in the
// History and everywhere else: "*.txt" is the file of that name.
Args status(const Paths& paths, IndexLock lock);

// diff of tracked files on one side. The paths are file names, never
// patterns (--literal-pathspecs): without it the entry "a*" would also pull
// in "ab", and a name starting with ":" would be read as pathspec magic. The
// prefixes are fixed so that a one-hunk patch names its file as `git apply`
// reads it, whatever diff.noprefix or diff.mnemonicPrefix say. With more
// than one path the rename detection is off: each file must come out as it
// would alone. Submodules always come as their two commits
// (--submodule=short): the "log" and "diff" forms of diff.submodule print a
// block that does not open with "diff", which would run into the file
// before it.
Args diff(Side side, const std::vector<std::string>& paths);
// diff of an untracked file against /dev/null; the file "-" is named
// "./-", since git reads "-" as its standard input.
Args diff_untracked(const std::string& path);

// ls-files --others --exclude-standard -z -- DIR: the untracked files in
// an untracked folder, as git status counts them (ignored ones left out).
Args untracked_files(const std::string& dir);

// Staging and unstaging one file: its path is a file name too, so staging
// "a*" never stages "ab" as well.
Args add(const std::string& path);
Args reset(const std::string& path);
Args reset(const std::vector<std::string>& paths);
Args commit(const std::string& message);
// The commit the user writes on the terminal, as `git commit` alone does.
Args commit_on_terminal();
// apply --cached --whitespace=nowarn [--reverse] -: the one-hunk patch comes
// on standard input. Without --whitespace=nowarn, apply.whitespace=fix makes
// git stage the lines without their trailing spaces (not what was shown, and
// git still succeeds), and =error makes it refuse them.
Args apply(bool stage);
// apply [--cached] --whitespace=nowarn [--recount] -: a patch made here for
// some lines of a file (worktree/partial.hpp), to the index (`cached`) or to
// the work tree; --recount when lines were left out of its hunks.
Args apply_patch(bool cached, bool recount);
// add --intent-to-add -- PATH: an untracked file into the index without its
// content, so that a patch can go into it.
Args intent_to_add(const std::string& path);
// update-index --add --cacheinfo MODE ID PATH: an index entry put back as it
// was (ID: 40 hexadecimal digits).
Args put_entry(std::uint32_t mode, const std::string& id, const std::string& path);
// update-index --force-remove -- PATH: an entry out of the index, the file
// left where it is.
Args drop_entry(const std::string& path);
// hash-object -w -- PATH: a work-tree file into the object database, as
// git add would store it; its id on standard output. Without -w: the id only.
Args keep_file(const std::string& path);
Args hash_file(const std::string& path);
// restore --worktree -- PATH: the file as the index has it.
Args restore_worktree(const std::string& path);
// add -A --verbose -- PATHS... (the whole work tree without paths): every
// change and untracked file under the limiting paths into the index, one
// "add 'P'" or "remove 'P'" line per file on standard output. reset --quiet
// -- PATHS...: every staged change under them out of it.
Args add_all(const Paths& paths);
Args reset_all(const Paths& paths);
Args switch_to(const std::string& name);
Args create_branch(const std::string& name);
// The references window's: switch --track -- REMOTE/NAME (a local branch
// made to track it); switch --create NAME -- ID and branch -- NAME ID (a
// branch at a commit, checked out or not); branch -d|-D -- NAME.
Args switch_track(const std::string& remote);
Args create_branch_at(const std::string& name, const std::string& id, bool check_out);
Args delete_branch(const std::string& name, bool force);
// The stash window's, on an entry "stash@{N}": stash apply|pop [--index]
// ENTRY, stash drop ENTRY; and stash push --include-untracked
// [--message=MESSAGE] --, which saves everything.
Args stash_apply(const std::string& entry, bool pop, bool index);
Args stash_drop(const std::string& entry);
Args stash_push(const std::string& message);

// What a finished run of one of them means: Ok, or git::failure of it.
Status outcome(const git::Exit& exit);
// A commit's: its standard output, or why it was refused (see
// worktree::commit).
Result<std::string> commit_outcome(const git::Exit& exit);
// The last line of `text` holding more than white space, trimmed.
std::string last_nonblank_line(std::string_view text);
// A commit that git refused without a word (a hook that failed silently):
// say at least that it failed.
Error silent_failure(int code);

}  // namespace seltra::git::commands
