#!/usr/bin/env bash
# The real program under Xvfb, its wall clock moved past 12:01 AM night after night
# (libfaketime reads an offset from a file at each clock call), with a kept copy changed on the
# disk after it was made: one byte, the size and modification time kept. Two nights make two
# copies, each with a digest beside it that sha256sum -c accepts; then one case:
#  newest   last night's copy damaged: the check of one of the next two nights finds it (the
#           round that began before it was made, over the older copy, ends first): the marker
#           beside it, a notice and the icon's tooltip "The backup of mm-dd-yyyy is damaged", a
#           line in errorlog.txt; no other copy is marked, the damaged one and its digest are kept;
#  older    the older copy damaged, the nights going on with a copy each: it is found, and told
#           so, within 8 nights (the check comes round to the older copies in turn);
#  failing  last night's copy damaged and the database gone, so that the nights fail: it is
#           found and told within 8 nights, and no longer counts as the newest complete copy:
#           when the clock then jumps three weeks on, every copy expired, the cleanup keeps the
#           older good copy of the night before.
#
# Usage: damaged_copy_test.sh vrk-auto-backup newest|older|failing
set -euo pipefail
exe=$(realpath "$1")
case=$2
here=$(cd "$(dirname "$0")" && pwd)
tools=(sha256sum date)
source "$(dirname "$0")/libfaketime.sh"
[ -n "$libfaketime" ] || { echo "missing libfaketime.so.1 (package libfaketime)"; exit 1; }
source "$here/desktop_session.sh"
source "$here/flip_mount.sh"
case "$case" in newest | older | failing) ;; *) fail "no case $case" ;; esac

# The program's wall clock set to the instant $1 (date -d text with its UTC offset).
set_clock() {
  printf '%+d\n' $(($(date -d "$1" +%s) - $(date +%s))) >"$work/clock.new"
  mv "$work/clock.new" "$work/clock"  # never a half-written file
}

install_program 1000000
start_desktop_services

set_clock '2026-12-19 15:00:00 +0000'
start_faked_program FAKETIME_TIMESTAMP_FILE="$work/clock" FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1
tooltip() { "$py" "$here/status_notifier.py" "$item" tooltip; }

folder_of() {  # the backup folder of the night of $1 (yyyy-mm-dd), if any
  find "$work/backups" -mindepth 1 -maxdepth 1 -name "AutoBackup_$(date -d "$1" +%m-%d-%Y)_*" |
    head -1
}
copy_made() { [ -e "$(folder_of "$night")/database.vrk" ]; }
run_failed() { [ "$(failed_lines)" -gt "$failed_before" ]; }

# The night of $1 (yyyy-mm-dd): the clock set to 12:00:57 AM, then the night's run waited for,
# a copy when $2 is "copy", a failed run when it is "failure".
night() {
  night=$1
  failed_before=$(failed_lines)
  set_clock "$night 00:00:57 +0000"
  if [ "$2" = copy ]; then
    wait_for 60 copy_made || { cat "$work/output.log"; fail "the night of $night made no copy"; }
  else
    wait_for 60 run_failed || fail "the night of $night did not fail, without a database"
  fi
}

damage() {  # flips one byte of the copy $1, keeping its size and modification time
  touch -r "$1" "$work/mtime"
  "$py" - "$1" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(123457)
    b = f.read(1)
    f.seek(123457)
    f.write(bytes([b[0] ^ 0x01]))
PY
  touch -r "$work/mtime" "$1"
}

marked() { [ -e "$1/database.vrk.damaged" ]; }
markers() { find "$work/backups" -name database.vrk.damaged -printf '%h\n' | xargs -rn1 basename; }

# Moves the clock night after night, up to $4 (8 when not given), from $1 on, each night ending
# as $2 says, until the copy in folder $3 is marked damaged; sets `night` to the night it was
# found.
nights_until_marked() {
  local day=$1 ended=$2 folder=$3 most=${4:-8} _
  for _ in $(seq 1 "$most"); do
    night "$day" "$ended"
    # The kept copies are checked once the night's run has ended.
    wait_for 5 marked "$folder" && return 0
    day=$(date -d "$day + 1 day" +%F)
  done
  echo "after the night of $night: markers: $(markers); backup folders:" \
    "$(find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P ')"
  echo "settings.ini:"
  cat "$work/program/settings.ini"
  echo "the end of errorlog.txt:"
  tail -8 "$work/program/errorlog.txt" 2>/dev/null || true
  fail "the damaged copy in $(basename "$folder") was not found within $most nights"
}

# The damage must be told: notice, tooltip, log.
expect_told() {  # folder
  local date=${1##*/AutoBackup_}
  date=${date%%_*}  # mm-dd-yyyy
  local text="The backup of $date is damaged"
  wait_for 10 notice_of "$text" || fail "no notice \"$text\"; got: $(cat "$work/notices.jsonl")"
  wait_for 15 tooltip_has "$text" || fail "the tooltip never said \"$text\": $(tooltip)"
  grep -i damaged "$work/program/errorlog.txt" | grep -F "$date" >/dev/null ||
    { cat "$work/program/errorlog.txt"; fail "errorlog.txt does not tell of the damaged $date"; }
  echo "told: $text (found the night of $night)"
}

echo "== Copies with their digests"
night 2026-12-20 copy
night 2026-12-21 copy
for day in 2026-12-20 2026-12-21; do
  folder=$(folder_of "$day")
  (cd "$folder" && sha256sum -c --quiet database.vrk.sha256) ||
    fail "$(basename "$folder"): the digest file does not check: $(cat "$folder/database.vrk.sha256")"
  cmp "$work/data/database.vrk" "$folder/database.vrk"
done
[ -z "$(markers)" ] || fail "copies marked damaged before any was: $(markers)"
echo "two nights, two copies whose digests check"

# The copy in $1 is marked damaged, and no other; it is kept with its digest.
expect_only_marked() {
  [ "$(markers)" = "$(basename "$1")" ] || fail "marked: $(markers), not only $(basename "$1")"
  [ -e "$1/database.vrk" ] || fail "the damaged copy was removed"
  (cd "$1" && ! sha256sum -c --quiet database.vrk.sha256 >/dev/null 2>&1) ||
    fail "the digest file beside the damaged copy was rewritten to match it"
}

last=$(folder_of 2026-12-21)
first=$(folder_of 2026-12-20)
case "$case" in
  newest)
    echo "== Last night's copy damaged on the disk"
    damage "$last/database.vrk"
    nights_until_marked 2026-12-22 copy "$last" 2
    expect_told "$last"
    expect_only_marked "$last"
    ;;
  older)
    echo "== The older copy damaged on the disk"
    damage "$first/database.vrk"
    nights_until_marked 2026-12-22 copy "$first"
    expect_told "$first"
    expect_only_marked "$first"
    ;;
  failing)
    echo "== Last night's copy damaged, and the nights failing"
    damage "$last/database.vrk"
    mv "$work/data/database.vrk" "$work/database.vrk.away"
    nights_until_marked 2026-12-22 failure "$last"
    expect_told "$last"
    expect_only_marked "$last"
    echo "== Three weeks on, every copy expired"
    kept_before=$(find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P ')
    night "$(date -d "$night + 21 days" +%F)" failure
    [ -e "$first/database.vrk" ] ||
      fail "the cleanup removed $(basename "$first"), the newest good copy; before:" \
        "$kept_before; now: $(find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P ')"
    echo "the cleanup kept $(basename "$first"), the newest good copy; now:" \
      "$(find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P ')"
    ;;
esac
kill -0 "$program" || fail "the program did not stay up"
if [ -n "${VRK_PROOF_SCREENSHOT:-}" ]; then import -window root "$VRK_PROOF_SCREENSHOT"; fi
