#!/usr/bin/env bash
# The real program under Xvfb with a kept copy that the disk cannot read: a FUSE passthrough
# (vrk_flip_fs --fail) fails every read of the copy of 12-20 with EIO, as a disk with a bad
# sector does. Its clock starts at 12:00:57 AM (faketime), so the night's run comes first and
# then the check of the kept copies, whose round begins with that oldest copy. It must be told
# as a damaged copy is, but not marked so: a notice and the icon's tooltip "The backup of
# 12-20-2026 cannot be read", "Input/output error" in errorlog.txt, no damaged marker, the copy
# and its digest file as they were; the night's own copy made.
#
# Usage: unreadable_copy_test.sh vrk-auto-backup vrk_flip_fs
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

bad=AutoBackup_12-20-2026_12-01-00-AM
backing="$work/backing"
make_kept_copies "$backing" "$bad" AutoBackup_12-21-2026_12-01-00-AM
bad_before=$(cd "$backing/$bad" && sha256sum database.vrk database.vrk.sha256)
mount_flip "$backing" "$work/backups" --fail --pattern="$bad/database.vrk"

install_program 200000
start_desktop_services
start_faked_program FAKETIME='@2026-12-23 00:00:57'
tooltip() { "$py" "$here/status_notifier.py" "$item" tooltip; }
failed_reads() { grep -c ' EIO$' "$flip_log" || true; }

text="The backup of 12-20-2026 cannot be read"
wait_for 60 notice_of "$text" ||
  fail "no notice \"$text\" ($(failed_reads) reads failed); got: $(cat "$work/notices.jsonl" 2>/dev/null)"
[ "$(failed_reads)" -gt 0 ] || fail "told without a read failing"
wait_for 15 tooltip_has "$text" || fail "the tooltip never said \"$text\": $(tooltip)"
grep -F "Input/output error" "$work/program/errorlog.txt" | grep -F "$bad" >/dev/null ||
  grep -A3 -F "$bad" "$work/program/errorlog.txt" | grep -F "Input/output error" >/dev/null ||
  { cat "$work/program/errorlog.txt"; fail "errorlog.txt does not tell of the unreadable copy"; }
[ ! -e "$backing/$bad/database.vrk.damaged" ] || fail "the unreadable copy was marked damaged"
[ "$(cd "$backing/$bad" && sha256sum database.vrk database.vrk.sha256)" = "$bad_before" ] ||
  fail "the unreadable copy or its digest file changed"
ls "$backing"/AutoBackup_12-23-2026_*/database.vrk >/dev/null 2>&1 ||
  fail "the night's copy was not made: $(ls "$backing")"
if grep -F '"body": "The backup of 12-20-2026 is damaged' "$work/notices.jsonl" >/dev/null; then
  fail "told as damaged"
fi
kill -0 "$program" || fail "the program did not stay up"
echo "told: $text; tooltip: $(tooltip | tr '\n' '|')"
