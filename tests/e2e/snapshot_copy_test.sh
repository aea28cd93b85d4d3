#!/usr/bin/env bash
# The real program under Xvfb with the database folder and the backup folder on one btrfs or
# XFS file system (a loop-mounted image), where a copy is made from a clone of the database
# (FICLONE) taken in one step. Checked:
#  1. while a writer rewrites the 48 MiB database without pause, each state one pwrite of the
#     whole file (vrk_counter_writer), every Run Now copy is one state the writer made, with a
#     digest that checks, no warning that the database changed while copied, but marked as
#     copied while in use (database.vrk.in-use, the log naming its folder), and no clone
#     ("database.vrk.<pid>-<random>.snapshot") left beside the database;
#  2. with the writer stopped, a copy shares no block with the database (filefrag: no extent
#     flagged shared; on btrfs, `btrfs filesystem du` counts all its bytes as exclusive);
#  3. the program killed (SIGKILL) while it copies a 512 MiB database from its clone leaves
#     the clone, which the next start's Run Now removes while it makes a whole copy.
# On ext4, which cannot clone, the copy compares and tries again instead: in 1. a copy that is
# not one state must come with the warning that the database changed while it was copied, and
# once the writer pauses, the next copy is one state without that warning (still marked in
# use: the writer keeps the file open); 3. does not apply.
#
# Usage: snapshot_copy_test.sh vrk-auto-backup vrk_counter_writer btrfs|xfs|ext4
set -euo pipefail
exe=$(realpath "$1")
writer=$(realpath "$2")
type=$3
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to attach a loop device and mount it"
[ -c /dev/loop-control ] || skip "no loop devices"
for tool in "mkfs.$type" losetup mountpoint filefrag sha256sum; do
  command -v "$tool" >/dev/null || skip "missing $tool"
done
tools=()
source "$here/desktop_session.sh" "$exe" "$writer" "$type"

# Room for the 512 MiB database, a copy and a half-made one; sparse.
source "$here/loop_volume.sh" 3G

"$py" "$here/status_notifier.py" watch "$work/items" "$work/watcher.ready" \
  >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 test -e "$work/watcher.ready" || { cat "$work/watcher.log"; fail "no watcher"; }

cp "$exe" "$work/program/"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$root" "$data" \
  >"$work/program/settings.ini"
program=
item=
start() {
  "$work/program/vrk-auto-backup" >>"$work/output.log" 2>&1 &
  program=$!
  pids+=("$program")
  local registered
  registered=$(($(wc -l 2>/dev/null <"$work/items" || echo 0) + 1))
  has_item() { [ "$(wc -l 2>/dev/null <"$work/items" || echo 0)" -ge "$registered" ]; }
  wait_for 20 has_item || { cat "$work/output.log"; fail "the icon never registered"; }
  item=$(tail -1 "$work/items")
}
sni() { "$py" "$here/status_notifier.py" "$item" "$@"; }

copies() { find "$root" -mindepth 2 -maxdepth 2 -name database.vrk | sort; }
snapshots() { find "$data" -maxdepth 1 -name 'database.vrk.*.snapshot' -printf '%P '; }
no_snapshot() { [ -z "$(snapshots)" ]; }
more_copies() { [ "$(copies | wc -l)" -gt "$before" ]; }
idle() { ! sni tooltip | grep '^Backup in progress' >/dev/null; }

# Run Now from the icon's menu; sets `made` to the copy it made.
run_now() {
  before=$(copies | wc -l)
  # Folder names go by the second: one run a second at most.
  sleep 1.1
  sni click "Run Now"
  wait_for 120 more_copies ||
    { cat "$work/program/errorlog.txt" 2>/dev/null || true; fail "Run Now made no copy"; }
  made=$(comm -13 <(echo "$copies_seen") <(copies) | head -1)
  copies_seen=$(copies)
  wait_for 30 idle || fail "the run did not end: $(sni tooltip)"
  wait_for 10 no_snapshot || fail "clones left beside the database: $(snapshots)"
}
copies_seen=

warnings() {
  if [ -e "$work/program/errorlog.txt" ]; then
    grep -c 'changed while it was being copied' "$work/program/errorlog.txt" || true
  else
    echo 0
  fi
}
# A copy made while the writer holds the database open is never plainly good: its folder is
# marked, and the log names the folder.
flagged() {
  local folder
  folder=$(dirname "$made")
  [ -f "$folder/database.vrk.in-use" ] && grep -qF "$folder" "$work/program/errorlog.txt"
}

echo "== Copies while a writer rewrites the database ($type)"
"$writer" write "$data/database.vrk" 48 "$work/pause" >"$work/writer.out" 2>&1 &
writer_pid=$!
wait_for 20 grep -q '^state 1$' "$work/writer.out" || { cat "$work/writer.out"; fail "no writer"; }
start
for n in 1 2 3 4 5; do
  warned_before=$(warnings)
  run_now
  (cd "$(dirname "$made")" && sha256sum -c --quiet database.vrk.sha256) ||
    fail "copy $n: its digest file does not check"
  flagged || fail "copy $n: made while the database was open, but not marked so"
  if state=$("$writer" check "$made"); then
    echo "copy $n ($(basename "$(dirname "$made")")): $state, marked as copied while in use"
  elif [ "$type" = ext4 ] && [ "$(warnings)" -gt "$warned_before" ]; then
    echo "copy $n ($(basename "$(dirname "$made")")): $state, with the warning"
  else
    fail "copy $n: $state, without a warning that it changed"
  fi
done
if [ "$type" = ext4 ]; then
  echo "warnings that the database changed while copied: $(warnings) of 5 copies"
  touch "$work/pause"
  sleep 0.5
  warned_before=$(warnings)
  run_now
  state=$("$writer" check "$made") || fail "the copy with the writer paused: $state"
  [ "$(warnings)" -eq "$warned_before" ] || fail "a warning of a change with the writer paused"
  flagged || fail "the copy with the writer paused (the database still open) is not marked"
  echo "with the writer paused: $state, no warning of a change, marked as copied while in use"
elif [ "$(warnings)" -ne 0 ]; then
  cat "$work/program/errorlog.txt"
  fail "a clone was taken for a database that changed while copied"
else
  # The notice of the last copy shows in the tooltip for a while, then the state.
  tooltip_warned() { sni tooltip | grep '^Last backup: .* (with a warning)$' >/dev/null; }
  wait_for 20 tooltip_warned || fail "tooltip after the copies: $(sni tooltip)"
fi
kill -KILL "$writer_pid"
wait "$writer_pid" 2>/dev/null || true
writer_pid=

echo "== A copy's blocks are its own"
run_now
cmp "$data/database.vrk" "$made" || fail "the copy differs from the database at rest"
[ ! -e "$(dirname "$made")/database.vrk.in-use" ] || fail "a copy of a closed database is marked"
shared=$(filefrag -v "$made" | grep -c shared || true)
[ "$shared" -eq 0 ] || { filefrag -v "$made"; fail "$shared extents of the copy are shared"; }
if [ "$type" = btrfs ]; then
  # Total, exclusive and shared bytes of the copy: all exclusive.
  read -r total exclusive _ <<<"$(btrfs filesystem du --raw "$made" | tail -1)"
  [ "$total" -gt 0 ] && [ "$exclusive" = "$total" ] ||
    { btrfs filesystem du "$made"; fail "the copy's bytes are not all its own"; }
  echo "btrfs filesystem du: $total bytes, $exclusive exclusive"
fi
echo "no extent of the copy is shared ($(filefrag "$made" | sed 's/.*: //'))"

[ "$type" != ext4 ] || exit 0

echo "== Killed while it copies from the clone"
rm "$data/database.vrk"
head -c $((512 << 20)) /dev/urandom >"$data/database.vrk"
sync
has_snapshot() { [ -n "$(snapshots)" ]; }
before=$(copies | wc -l)
sleep 1.1
sni click "Run Now"
wait_for 60 has_snapshot || fail "no clone beside the database during the run"
kill -KILL "$program"
wait "$program" 2>/dev/null || true
left=$(snapshots)
[ -n "$left" ] || fail "the killed run left no clone (the copy ended first?)"
[ "$(copies | wc -l)" -eq "$before" ] || fail "the killed run made a copy"
echo "the killed run left $left"
start
run_now
no_snapshot || fail "the next run left $(snapshots)"
cmp "$data/database.vrk" "$made" || fail "the next run's copy differs from the database"
partial=$(find "$root" -name '*.partial' -printf '%P ')
[ -z "$partial" ] || fail "temporary copies left: $partial"
echo "the next run removed the clone and made $(basename "$(dirname "$made")")"
