#!/usr/bin/env bash
# Builds the hostile-repository corpus: one small repository per case under
# OUT, shaped the way real repositories break (bad objects, odd layouts,
# hostile text), and OUT/cases.tsv, the table the end-to-end test reads.
#
# A table row is: name, start folder (relative to OUT), expectation, a note,
# and limits. The expectation is "rows:N" (seltra opens and its History has at
# least N rows), "fails:TEXT" (seltra prints one line holding TEXT on
# standard error and ends with status 1) or "skip" (the case can't be built
# here). A note starting with "pending:" says why the History part of the
# expectation isn't checked yet; everything else (no crash, terminal
# restored, no stray control byte, repository unchanged) always is. Limits
# are "nofile=N" (seltra runs with a soft limit of N descriptors) or empty.
#
# usage: make_corpus.sh OUT
set -euo pipefail
out=$(realpath "$1")
mkdir -p "$out"
table=$out/cases.tsv
: >"$table"

export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null TZ=UTC LC_ALL=C
export GIT_AUTHOR_NAME="Ada Author" GIT_AUTHOR_EMAIL=ada@example.com
export GIT_COMMITTER_NAME="Ada Author" GIT_COMMITTER_EMAIL=ada@example.com
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
clock=1700000000

row() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" "${5:-}" >>"$table"; }
g() { git -C "$1" "${@:2}"; }
new_repo() { git init -q -b main "$@"; }
# Commits everything in $1 with message $2 at the clock, which moves on.
commit() {
  g "$1" add -A
  GIT_AUTHOR_DATE="@$clock +0000" GIT_COMMITTER_DATE="@$clock +0000" \
    g "$1" commit -q --allow-empty -m "$2"
  clock=$((clock + 60))
}
# A repository at $1 with three commits over two files.
three() {
  new_repo "$1"
  printf 'one\n' >"$1/a.txt"
  commit "$1" first
  printf 'one\ntwo\n' >"$1/a.txt"
  commit "$1" second
  printf 'one\ntwo\nthree\n' >"$1/a.txt"
  printf 'bee\n' >"$1/b.txt"
  commit "$1" third
}
# Writes a commit object from raw text on stdin, unchecked; prints its id.
raw_commit() { g "$1" hash-object -t commit --literally -w --stdin; }
# Removes the loose object $2 of repository $1.
drop_object() { rm -f "$1/.git/objects/${2:0:2}/${2:2}"; }

# --- References to objects that are no commit --------------------------------
three "$out/tag_to_blob"
g "$out/tag_to_blob" tag blob-tag "$(g "$out/tag_to_blob" rev-parse HEAD:a.txt)"
g "$out/tag_to_blob" tag -a -m "a blob" blob-annotated "$(g "$out/tag_to_blob" rev-parse HEAD:b.txt)"
row tag_to_blob tag_to_blob rows:3

three "$out/tag_to_tree"
g "$out/tag_to_tree" tag tree-tag "HEAD^{tree}"
g "$out/tag_to_tree" tag -a -m "a tree" tree-annotated "HEAD~1^{tree}"
row tag_to_tree tag_to_tree rows:3

three "$out/tag_of_tag"
g "$out/tag_of_tag" tag -a -m inner inner HEAD~1
g "$out/tag_of_tag" tag -a -m outer outer inner 2>/dev/null
row tag_of_tag tag_of_tag rows:3

three "$out/dangling_ref"
echo 0123456789abcdef0123456789abcdef01234567 >"$out/dangling_ref/.git/refs/heads/dangling"
row dangling_ref dangling_ref rows:3

# --- Objects that are gone or damaged ----------------------------------------
three "$out/missing_parent"
drop_object "$out/missing_parent" "$(g "$out/missing_parent" rev-parse HEAD~2)"
row missing_parent missing_parent rows:2

three "$out/damaged_pack"
g "$out/damaged_pack" repack -q -a -d
pack=$(ls "$out"/damaged_pack/.git/objects/pack/*.pack)
# Overwrite the compressed bytes of the middle commit, keeping its header.
offset=$(g "$out/damaged_pack" verify-pack -v "${pack%.pack}.idx" |
  awk -v id="$(g "$out/damaged_pack" rev-parse HEAD~1)" '$1 == id { print $5 }')
printf 'XXXXXXXXXXXX' | dd of="$pack" bs=1 seek=$((offset + 4)) conv=notrunc status=none
row damaged_pack damaged_pack rows:1

three "$out/malformed_commit"
d=$out/malformed_commit
bad=$(printf 'tree %s\nparent %s\nauthor no angle brackets\n\nheader without a committer\n' \
  "$(g "$d" rev-parse 'HEAD^{tree}')" "$(g "$d" rev-parse HEAD)" | raw_commit "$d")
bad2=$(printf 'tree zzzz\nparent %s\n\nunreadable tree line\n' "$bad" | raw_commit "$d")
echo "$bad2" >"$d/.git/refs/heads/malformed"  # git refuses to name it
row malformed_commit malformed_commit rows:3

new_repo "$out/bad_times"
d=$out/bad_times
commit "$d" base
parent=$(g "$d" rev-parse HEAD)
tree=$(g "$d" rev-parse 'HEAD^{tree}')
for when in "notatime +0000" "1700000100" "1700000200 +2400" "1700000300 +1500" \
  "-5 +0000" "99999999999999999999 +0000"; do
  parent=$(printf 'tree %s\nparent %s\nauthor Odd Time <o@example.com> %s\ncommitter Odd Time <o@example.com> %s\n\ntime %s\n' \
    "$tree" "$parent" "$when" "$when" "$when" | raw_commit "$d")
done
g "$d" update-ref refs/heads/main "$parent"
row bad_times bad_times rows:7

# Two commits stored as deltas of each other, in a pack written by hand (git
# writes no such pack, and its index-pack refuses one): reading either never
# ends in git (it runs out of memory) nor in libgit2. The good commit below
# them is listed; the pair is an error.
three "$out/delta_cycle"
d=$out/delta_cycle
pair=()
for n in 1 2; do
  pair+=("$(printf 'tree %s\nparent %s\nauthor Ada Author <ada@example.com> %s +0000\ncommitter Ada Author <ada@example.com> %s +0000\n\none of two commits stored as deltas of each other\n' \
    "$(g "$d" rev-parse 'HEAD^{tree}')" "$(g "$d" rev-parse HEAD)" $((clock + n)) $((clock + n)) |
    g "$d" hash-object -t commit -w --stdin)")
done
g "$d" repack -q -a -d
# Each entry a reference delta on the other that inserts the whole commit.
perl - "$d/.git/objects/pack" "${pair[0]}" "${pair[1]}" \
  "$(g "$d" cat-file commit "${pair[0]}" | od -An -v -tx1 | tr -d ' \n')" \
  "$(g "$d" cat-file commit "${pair[1]}" | od -An -v -tx1 | tr -d ' \n')" <<'PERL'
use strict;
use Compress::Zlib;
use Digest::SHA qw(sha1);
my ($dir, $a, $b, $abody, $bbody) = @ARGV;
my %body = ($a => pack('H*', $abody), $b => pack('H*', $bbody));
my %base = ($a => $b, $b => $a);
sub varint { my $n = shift; my $s = ''; while ($n >= 0x80) { $s .= chr(($n & 0x7f) | 0x80); $n >>= 7 } $s . chr($n) }
my $pack = 'PACK' . pack('NN', 2, 2);
my %offset;
for my $id ($a, $b) {
  my ($result, $from) = ($body{$id}, $body{$base{$id}});
  my $delta = varint(length $from) . varint(length $result);
  for (my $i = 0; $i < length $result; $i += 127) { my $part = substr($result, $i, 127); $delta .= chr(length $part) . $part }
  my ($size, $c, $head) = (length $delta, 0x70 | (length($delta) & 15), '');
  $size >>= 4;
  while ($size) { $head .= chr($c | 0x80); $c = $size & 0x7f; $size >>= 7 }
  $offset{$id} = length $pack;
  $pack .= $head . chr($c) . pack('H40', $base{$id}) . compress($delta);
}
$pack .= sha1($pack);
my @ids = sort ($a, $b);
my @fanout = (0) x 256;
for my $id (@ids) { $fanout[$_]++ for hex(substr $id, 0, 2) .. 255 }
my $idx = "\377tOc" . pack('N', 2) . pack('N256', @fanout) . join('', map { pack 'H40', $_ } @ids)
  . pack('NN', 0, 0) . pack('N*', map { $offset{$_} } @ids) . substr($pack, -20);
$idx .= sha1($idx);
my $name = "$dir/pack-" . unpack('H40', substr $pack, -20);
for (["$name.pack", $pack], ["$name.idx", $idx]) {
  open my $f, '>', $_->[0] or die; binmode $f; print $f $_->[1]; close $f;
}
PERL
drop_object "$d" "${pair[0]}"
drop_object "$d" "${pair[1]}"
# git can't check these ids: written by hand too.
echo "${pair[0]}" >"$d/.git/refs/heads/cycle-a"
echo "${pair[1]}" >"$d/.git/refs/heads/cycle-b"
row delta_cycle delta_cycle rows:3

# --- Partial histories and other repository formats --------------------------
three "$out/src_shallow"
printf 'four\n' >>"$out/src_shallow/a.txt"
commit "$out/src_shallow" fourth
git clone -q --depth 2 "file://$out/src_shallow" "$out/shallow"
rm -rf "$out/src_shallow"
row shallow shallow rows:2

three "$out/src_partial"
g "$out/src_partial" config uploadpack.allowFilter true
git clone -q --filter=blob:none "file://$out/src_partial" "$out/partial_clone" 2>/dev/null
rm -rf "$out/src_partial"
row partial_clone partial_clone rows:3

if git init -q --object-format=sha256 "$out/sha256" 2>/dev/null; then
  commit "$out/sha256" first
  row sha256 sha256 "fails:unsupported extension name extensions.objectformat"
else
  row sha256 sha256 skip "this git makes no SHA-256 repositories"
fi

three "$out/other_owner"
if chown -R 4242:4242 "$out/other_owner" 2>/dev/null; then
  row other_owner other_owner "fails:detected dubious ownership in repository at '$out/other_owner'"
else
  row other_owner other_owner skip "only root can give a repository to another user"
fi

three "$out/src_bare"
git clone -q --bare "$out/src_bare" "$out/bare.git"
rm -rf "$out/src_bare"
row bare bare.git rows:3

three "$out/linked_worktree/main"
g "$out/linked_worktree/main" worktree add -q -b side ../linked
printf 'side\n' >"$out/linked_worktree/linked/side.txt"
commit "$out/linked_worktree/linked" "on the side"
row linked_worktree linked_worktree/linked rows:4

mkdir -p "$out/dotgit_file"
git init -q -b main --separate-git-dir "$out/dotgit_file/store.git" "$out/dotgit_file/work"
printf 'x\n' >"$out/dotgit_file/work/x.txt"
commit "$out/dotgit_file/work" "through a .git file"
row dotgit_file dotgit_file/work rows:1

three "$out/submodule/inner"
new_repo "$out/submodule/outer"
printf 'outer\n' >"$out/submodule/outer/o.txt"
commit "$out/submodule/outer" "outer"
g "$out/submodule/outer" -c protocol.file.allow=always submodule add -q ../inner inner 2>/dev/null
commit "$out/submodule/outer" "add a submodule"
g "$out/submodule/outer/inner" checkout -q HEAD~1
commit "$out/submodule/outer" "move the submodule"
row submodule submodule/outer rows:3

# --- Odd trees ---------------------------------------------------------------
new_repo "$out/symlinks"
d=$out/symlinks
printf 'target\n' >"$d/a.txt"
ln -s a.txt "$d/link"
ln -s /etc/passwd "$d/absolute"
ln -s ../../../outside "$d/up"
ln -s "$(printf 'esc\033[2Jape')" "$d/hostile"
commit "$d" "links"
ln -sfn b.txt "$d/link"
rm "$d/a.txt"
mkdir "$d/a.txt"
printf 'inside\n' >"$d/a.txt/inner"
commit "$d" "retarget a link, a file becomes a folder"
row symlinks symlinks rows:2

new_repo "$out/file_to_dir"
printf 'plain file\n' >"$out/file_to_dir/thing"
commit "$out/file_to_dir" "a file"
rm "$out/file_to_dir/thing"
mkdir -p "$out/file_to_dir/thing/deeper"
printf 'now a folder\n' >"$out/file_to_dir/thing/deeper/file"
commit "$out/file_to_dir" "the file is a folder now"
row file_to_dir file_to_dir rows:2

new_repo "$out/octopus"
d=$out/octopus
commit "$d" base
base=$(g "$d" rev-parse HEAD)
base_tree=$(g "$d" rev-parse 'HEAD^{tree}')
parents=(-p "$base")
for i in $(seq 1 100); do
  parents+=(-p "$(GIT_AUTHOR_DATE="@$((clock + i)) +0000" GIT_COMMITTER_DATE="@$((clock + i)) +0000" \
    g "$d" commit-tree -p "$base" -m "branch $i" "$base_tree")")
  printf '%s\n' "$i" >"$d/file$i.txt"
done
clock=$((clock + 1000))
g "$d" add -A
merge=$(GIT_AUTHOR_DATE="@$clock +0000" GIT_COMMITTER_DATE="@$clock +0000" \
  g "$d" commit-tree "${parents[@]}" -m "octopus of 100" "$(g "$d" write-tree)")
g "$d" update-ref refs/heads/main "$merge"
row octopus octopus rows:102

three "$out/branches"
d=$out/branches
ids=($(g "$d" rev-list HEAD))
for i in $(seq 1 2000); do
  echo "create refs/heads/branch-$i ${ids[$((i % 3))]}"
  if ((i % 10 == 0)); then echo "create refs/tags/tag-$i ${ids[$((i % 3))]}"; fi
done | g "$d" update-ref --stdin
g "$d" pack-refs --all
echo "create refs/heads/loose-after-pack ${ids[0]}" | g "$d" update-ref --stdin
row branches_2000 branches rows:3

# 300 packs of a commit each, with a low limit on descriptors: the packs are
# read without holding the descriptors that git's pipes need (the status
# gives both working-tree rows).
new_repo "$out/many_packs"
d=$out/many_packs
for i in $(seq 1 300); do
  printf 'commit refs/heads/main\ncommitter Ada Author <ada@example.com> %s +0000\ndata 9\ncommit %s\nM 100644 inline f%s.txt\ndata 4\n%03d\n\n' \
    $((clock + i)) "$(printf '%02x' $((i % 256)))" $((i % 7)) $i
done | g "$d" fast-import --quiet
imported=$(ls "$d"/.git/objects/pack/*.pack)
prev=
for id in $(g "$d" rev-list --reverse main); do
  printf '%s\n%s' "$id" "${prev:+^$prev}" | g "$d" pack-objects -q --revs "$d/.git/objects/pack/pack" >/dev/null
  prev=$id
done
rm "$imported" "${imported%.pack}.idx"
g "$d" reset -q --hard
printf 'staged\n' >"$d/staged.txt"
g "$d" add staged.txt
printf 'changed\n' >>"$d/f1.txt"
row many_packs many_packs rows:302 "" nofile=256

# --- Hostile text ------------------------------------------------------------
new_repo "$out/non_utf8"
d=$out/non_utf8
printf 'caf\xe9\n\xff\xfe bytes\n' >"$d/$(printf 'caf\xe9.txt')"
# git warns that the messages are no UTF-8: that is the point.
commit "$d" "$(printf 'r\xe9sum\xe9 \xff\xfe\n\nbody \xc3\x28')" 2>/dev/null
GIT_AUTHOR_NAME=$(printf 'J\xf6rg \xc3') commit "$d" "$(printf 'second \xed\xa0\x80 surrogate')" 2>/dev/null
row non_utf8 non_utf8 rows:2

new_repo "$out/escapes"
d=$out/escapes
esc=$(printf '\033')
printf 'plain\n' >"$d/a.txt"
commit "$d" "plain start"
name="$(printf 'x\033[2Jy\033]52;c;aGk=\007z\033P+q\033\\\\w\x9b1m.txt')"
printf 'line \033[31mred\033[0m\nbell \007 backspace \010 cr \r end\nosc \033]0;title\007\n' >"$d/$name"
printf 'changed \033[5m\n' >>"$d/a.txt"
GIT_AUTHOR_NAME="Eve ${esc}]0;owned${esc}\\ Evil" GIT_AUTHOR_EMAIL="e${esc}[5m@example.com" \
  commit "$d" "$(printf '\033[31mred summary\033[0m \033]52;c;aGk=\007\n\nbody \033[2J')"
g "$d" tag -a -m "$(printf 'tag \033[2J message')" v1
printf '%s refs/heads/%s\n' "$(g "$d" rev-parse HEAD)" "$(printf 'br\033[31manch')" >>"$d/.git/packed-refs"
row escapes escapes rows:2

new_repo "$out/nul_message"
d=$out/nul_message
commit "$d" base
printf 'tree %s\nparent %s\nauthor Ada Author <ada@example.com> 1700000500 +0000\ncommitter Ada Author <ada@example.com> 1700000500 +0000\n\nbefore\0after the NUL\n' \
  "$(g "$d" rev-parse 'HEAD^{tree}')" "$(g "$d" rev-parse HEAD)" | raw_commit "$d" >"$d/.git/nul_id"
g "$d" update-ref refs/heads/main "$(cat "$d/.git/nul_id")"
rm "$d/.git/nul_id"
row nul_message nul_message rows:2

# --- Big content -------------------------------------------------------------
new_repo "$out/file_50mb"
d=$out/file_50mb
commit "$d" "empty start"
awk 'BEGIN { for (i = 0; i < 700000; i++) printf "row %07d,2026-12-15T10:00:00Z,sensor-%03d,%d.%d,ok,checksum-%08x\n", i, i % 977, i % 40, i % 10, i * 2654435761 % 4294967296 }' >"$d/huge.csv"
commit "$d" "a 50 MB file"
row file_50mb file_50mb rows:2

# One paragraph of a few megabytes (words drawn at random, so that it does not
# compress away): the History reads the start of it only.
new_repo "$out/huge_message"
d=$out/huge_message
commit "$d" base
perl -e 'srand(7); my @w = map { join "", map { chr(97 + int rand 26) } 1 .. 2 + int rand 8 } 1 .. 3000;
  my $n = 0; while ($n < 4_000_000) { my $x = $w[int rand @w]; print "$x "; $n += 1 + length $x } print "\n"' \
  >"$d/.git/huge_message"
GIT_AUTHOR_DATE="@$clock +0000" GIT_COMMITTER_DATE="@$clock +0000" \
  g "$d" commit -q --allow-empty -F .git/huge_message
rm "$d/.git/huge_message"
# The same just made, before anything packed it: a loose object.
cp -a "$d" "$out/huge_message_loose"
g "$d" repack -q -a -d
row huge_message huge_message rows:2
row huge_message_loose huge_message_loose rows:2

new_repo "$out/line_1mb"
head -c 1000000 /dev/zero | tr '\0' 'x' >"$out/line_1mb/one_line.txt"
commit "$out/line_1mb" "one line of a million bytes"
row line_1mb line_1mb rows:1

# --- Git features libgit2 reads differently or not at all --------------------
three "$out/replace_refs"
g "$out/replace_refs" replace HEAD~1 HEAD~2
row replace_refs replace_refs rows:3

three "$out/commit_graph"
g "$out/commit_graph" commit-graph write --reachable
row commit_graph commit_graph rows:3

three "$out/split_index"
g "$out/split_index" update-index --split-index
printf 'staged\n' >"$out/split_index/c.txt"
g "$out/split_index" add c.txt
row split_index split_index rows:3

new_repo "$out/sparse_checkout"
d=$out/sparse_checkout
mkdir -p "$d/kept" "$d/gone"
printf 'k\n' >"$d/kept/k.txt"
printf 'g\n' >"$d/gone/g.txt"
commit "$d" "two folders"
printf 'k2\n' >>"$d/kept/k.txt"
printf 'g2\n' >>"$d/gone/g.txt"
commit "$d" "change both"
g "$d" sparse-checkout set kept
row sparse_checkout sparse_checkout rows:2

new_repo "$out/unborn_staged"
printf 'staged but never committed\n' >"$out/unborn_staged/new.txt"
g "$out/unborn_staged" add new.txt
row unborn_staged unborn_staged rows:0

# --- Hostile work trees ------------------------------------------------------
# Untracked links to what blocks or reads the user's keys when opened: a
# FIFO, the terminal, the reader's own standard input.
three "$out/untracked_links"
d=$out/untracked_links
mkfifo "$d/.git/fifo"
ln -s .git/fifo "$d/to_fifo"
ln -s /dev/tty "$d/to_tty"
ln -s /proc/self/fd/0 "$d/to_stdin"
row untracked_links untracked_links rows:4

# A name that is no UTF-8 beside the valid name it decodes to.
three "$out/lookalike_names"
d=$out/lookalike_names
printf 'bytes\n' >"$d/$(printf '\xff\xfe.txt')"
printf 'look-alike\n' >"$d/$(printf '\xef\xbf\xbd\xef\xbf\xbd.txt')"
printf 'modified \xe9\n' >>"$d/a.txt"
row lookalike_names lookalike_names rows:4

# A merge stopped on a conflict: three stages in the index, markers in b.txt.
three "$out/conflicted"
d=$out/conflicted
g "$d" switch -q -c other
printf 'theirs\n' >"$d/b.txt"
commit "$d" theirs
g "$d" switch -q main
printf 'ours\n' >"$d/b.txt"
commit "$d" ours
g "$d" merge -q other >/dev/null 2>&1 || true
row conflicted conflicted rows:7
