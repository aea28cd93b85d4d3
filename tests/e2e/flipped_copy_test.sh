#!/usr/bin/env bash
# The real program under Xvfb with its backup folder on a disk that gives back other bytes than
# it was given: a FUSE passthrough (vrk_flip_fs) flips one byte of every read of tonight's copy,
# under its temporary name (how the copy is read back before it is renamed) and under its own;
# the kept copies of earlier nights read back right. Its clock starts
# at 12:00:57 AM (faketime), so the night's run comes first, then a Run Now from the icon's
# menu. Each run must fail: no folder of it left, no temporary copy, the kept copies and their
# digest files as they were, "Auto Backup Failed!" and a report after it in errorlog.txt, a
# notice of the failure and the icon's tooltip saying so.
#
# Usage: flipped_copy_test.sh vrk-auto-backup vrk_flip_fs
# Skipped (77) without root or FUSE.
set -euo pipefail
exe=$(realpath "$1")
flip_fs=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
source "$here/flip_mount.sh"
flip_can_run
tools=(sha256sum)
source "$here/libfaketime.sh"
[ -n "$libfaketime" ] || fail "missing libfaketime.so.1 (package libfaketime)"
source "$here/desktop_session.sh" "$exe" "$flip_fs"
trap end_flip_session EXIT

# The kept copies, each with its digest: made before, on the same disk.
backing="$work/backing"
make_kept_copies "$backing" AutoBackup_12-20-2026_12-01-00-AM AutoBackup_12-21-2026_12-01-00-AM
# The nightly check adds its note of a copy read back (database.vrk.read-again); nothing else
# of a kept copy may change.
kept_before=$(kept_files "$backing")
mount_flip "$backing" "$work/backups" --pattern='AutoBackup_12-23-2026_*/@(database.vrk|*.partial)'

install_program 3000000
start_desktop_services
start_faked_program FAKETIME='@2026-12-23 00:00:57'
sni() { "$py" "$here/status_notifier.py" "$item" "$@"; }
# sed reads the whole answer: a reader that stops at its first line breaks the writer's pipe.
tooltip() { sni tooltip | sed -n 1p; }

failure_notices() { count '"body": "Backup failed: ' "$work/notices.jsonl"; }
# A failed run removes its folder, maybe while find walks it: what vanished is no copy.
made_copies() {
  find "$work/backups" -mindepth 2 -maxdepth 2 -name database.vrk \
    ! -path '*/AutoBackup_12-20-2026_*' ! -path '*/AutoBackup_12-21-2026_*' 2>/dev/null || true
}

kept_folders() {
  { find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P\n' 2>/dev/null || true; } |
    sort | tr '\n' ' '
}
only_kept_folders() {
  [ "$(kept_folders)" = "AutoBackup_12-20-2026_12-01-00-AM AutoBackup_12-21-2026_12-01-00-AM " ]
}
run_ended() { [ "$(failed_lines)" -ge "$nth" ] || [ -n "$(made_copies)" ]; }
notified() { [ "$(failure_notices)" -ge "$nth" ]; }
# Told of this run: a failure, at another time than the one before.
told() {
  local now
  now=$(tooltip | grep '^Last backup failed at ') && [ "$now" != "$told_before" ]
}
told_before=

# Run $1 of the program must have failed, as the $2th failure, and left nothing of its own.
expect_failed_run() {
  local run=$1 nth=$2 made
  wait_for 60 run_ended || { cat "$work/output.log"; fail "$run: it neither failed nor made a copy"; }
  made=$(made_copies)
  if [ -n "$made" ]; then
    local reads_back
    reads_back=$(sha256sum <"$made" | cut -d' ' -f1)
    [ "$reads_back" = "$(sha256sum <"$work/data/database.vrk" | cut -d' ' -f1)" ] ||
      fail "$run: made $made, a copy that reads back otherwise than the database" \
        "($(flips) reads flipped); notices: $(cat "$work/notices.jsonl" 2>/dev/null)"
    fail "$run: made $made although every read-back was flipped"
  fi
  [ "$(flips)" -gt 0 ] || fail "$run: failed without the copy being read back (no read flipped)"
  wait_for 10 only_kept_folders || fail "$run: the backup folder holds $(kept_folders)"
  local kept_now
  kept_now=$(kept_files "$backing")
  [ "$kept_now" = "$kept_before" ] ||
    fail "$run: the kept copies changed: $(diff <(echo "$kept_before") <(echo "$kept_now"))"
  wait_for 10 notified ||
    fail "$run: no notice of the failure; got: $(cat "$work/notices.jsonl" 2>/dev/null)"
  ! grep -F '"body": "Backup made' "$work/notices.jsonl" || fail "$run: a backup was announced"
  # A notice shows in the icon's tooltip for a while, then the state.
  wait_for 20 told || fail "$run: tooltip after the run: $(tooltip)"
  told_before=$(tooltip | grep '^Last backup failed at ')
  echo "$run: failed, $(flips) reads flipped so far; tooltip: $told_before"
}

expect_failed_run "the night's run" 1
# The failed line is followed by the report of what was read back.
awk '/^Auto Backup Failed!/ { failed = 1; next } failed && NF { report = 1 } END { exit !report }' \
  "$work/program/errorlog.txt" ||
  { cat "$work/program/errorlog.txt"; fail "no report after the Auto Backup Failed! line"; }
# Failed for what the disk gave back, not for anything else on the way.
grep -q 'read back' "$work/program/errorlog.txt" ||
  { cat "$work/program/errorlog.txt"; fail "the report does not tell of the read-back"; }

# Its tooltip tells the time to the second: the next run a second later at least.
sleep 1.1
sni click "Run Now"
expect_failed_run "Run Now" 2
[ "$(failed_lines)" -eq 2 ] || { cat "$work/program/errorlog.txt"; fail "not two failed lines"; }
kill -0 "$program" || fail "the program did not stay up"
echo "== errorlog.txt"
cat "$work/program/errorlog.txt"
echo "== notices"
grep -o '"body": "[^"]*' "$work/notices.jsonl"
if [ -n "${VRK_PROOF_SCREENSHOT:-}" ]; then import -window root "$VRK_PROOF_SCREENSHOT"; fi
