#!/usr/bin/env bash
# Three copies of the real program under Xvfb, each in its own folders and time zone, their wall
# clocks moved while they run: libfaketime reads an offset from a file at every clock call, and
# the monotonic clock that drives the timers stays real. Checked: a sleep over 12:01 AM gives
# exactly one backup, the clock set back over 12:01 AM after it gives none more, the clock set
# forward by days gives one, and set right again it misses no night after; a daylight-saving
# night without 12:01 AM (America/Santiago) gives one backup, and one where 12:01 AM comes
# twice (America/Havana) gives one.
set -euo pipefail
exe=$(realpath "$1")
for tool in Xvfb xdotool cmp date; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
source "$(dirname "$0")/libfaketime.sh"
[ -n "$libfaketime" ] || { echo "missing libfaketime.so.1 (package libfaketime)"; exit 1; }
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" bash "$0" "$exe"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Moves the wall clock of copy $1 to the instant $2 (date -d text with its UTC offset).
set_clock() {
  local offset=$(($(date -d "$2" +%s) - $(date +%s)))
  printf '%+d\n' "$offset" > "$work/$1/clock.new"
  mv "$work/$1/clock.new" "$work/$1/clock"  # never a half-written file
}

# Starts copy $1 in time zone $2 with its clock at the instant $3.
start() {
  mkdir -p "$work/$1/program" "$work/$1/data" "$work/$1/backups"
  cp "$exe" "$work/$1/program/"
  head -c 100000 /dev/urandom > "$work/$1/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$work/$1/backups" \
    "$work/$1/data" > "$work/$1/program/settings.ini"
  set_clock "$1" "$3"
  TZ=$2 LD_PRELOAD=$libfaketime FAKETIME_TIMESTAMP_FILE="$work/$1/clock" FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$work/$1/program/vrk-auto-backup" > "$work/$1/output.log" 2>&1 &
  pids+=($!)
}

backups() {
  find "$work/$1/backups" -mindepth 1 -maxdepth 1 -name 'AutoBackup_*' | wc -l
}

# Waits up to 20 s for copy $1 to hold $2 backup folders.
wait_for_backups() {
  for _ in $(seq 1 80); do
    [ "$(backups "$1")" -ge "$2" ] && return 0
    sleep 0.25
  done
  echo "$1: expected $2 backups, found $(backups "$1")"
  cat "$work/$1/output.log"
  exit 1
}

expect_backups() {
  local found
  found=$(backups "$1")
  [ "$found" -eq "$2" ] || { echo "$1: $3: expected $2 backups, found $found"; exit 1; }
}

# The backup of copy $1 whose folder name starts with $2 holds an identical copy.
# The folder comes first and the copy is renamed into it when complete: waits up to 10 s.
expect_copy() {
  local made=
  for _ in $(seq 1 40); do
    made=$(find "$work/$1/backups" -maxdepth 2 -path "*/$2*/database.vrk" | head -1)
    [ -n "$made" ] && break
    sleep 0.25
  done
  [ -n "$made" ] || { echo "$1: no backup $2*"; ls "$work/$1/backups"; exit 1; }
  cmp "$work/$1/data/database.vrk" "$made"
  echo "$1: made $(basename "$(dirname "$made")")"
}

# In the afternoon, far from any 12:01 AM: starting there makes no backup.
start sleeper UTC '2026-12-22 15:00:00 +0000'
start skipped America/Santiago '2026-09-05 15:00:00 -0400'
start repeated America/Havana '2026-10-31 15:00:00 -0400'
for _ in $(seq 1 100); do
  [ "$(xdotool search --name '^VRK Auto Backup v' 2>/dev/null | wc -l)" -ge 3 ] && break
  sleep 0.1
done
# Let every trigger tick at least once in the afternoon.
sleep 2.5
for copy in sleeper skipped repeated; do expect_backups "$copy" 0 "started in the afternoon"; done

# The machine sleeps over 12:01 AM; in Santiago the clock goes from 11:59:59 PM to 1:00:00 AM;
# in Havana 12:01 AM comes for the first time that night.
set_clock sleeper '2026-12-23 03:00:00 +0000'
set_clock skipped '2026-09-05 23:59:57 -0400'
set_clock repeated '2026-11-01 00:00:57 -0400'
for copy in sleeper skipped repeated; do wait_for_backups "$copy" 1; done
sleep 2.5
for copy in sleeper skipped repeated; do expect_backups "$copy" 1 "the rest of the night"; done
expect_copy sleeper AutoBackup_12-23-2026_03-00-
expect_copy skipped AutoBackup_09-06-2026_01-00-
expect_copy repeated AutoBackup_11-01-2026_12-01-

# The sleeper's clock is set back over 12:01 AM. Havana reaches 1:00 AM daylight time, which
# becomes 12:00 AM standard time, and then 12:01 AM again.
set_clock sleeper '2026-12-23 00:00:57 +0000'
set_clock repeated '2026-11-01 00:59:57 -0400'
sleep 4
set_clock repeated '2026-11-01 00:00:57 -0500'
sleep 5.5
expect_backups sleeper 1 "the clock set back over 12:01 AM after the run"
expect_backups repeated 1 "12:01 AM again at the end of daylight saving time"

# The sleeper's clock is set forward by days: one more backup, not one a night.
set_clock sleeper '2026-12-26 10:00:00 +0000'
wait_for_backups sleeper 2
sleep 2.5
expect_backups sleeper 2 "the clock set forward by days"
expect_copy sleeper AutoBackup_12-26-2026_10-00-

# The clock was days ahead and is set right, to just before the 12:01 AM of a night not yet
# served: that night still gets its backup.
set_clock sleeper '2026-12-24 00:00:57 +0000'
wait_for_backups sleeper 3
expect_copy sleeper AutoBackup_12-24-2026_12-01-

for copy in sleeper skipped repeated; do
  if [ -e "$work/$copy/program/errorlog.txt" ]; then
    echo "$copy: errors logged:"
    cat "$work/$copy/program/errorlog.txt"
    exit 1
  fi
done
for pid in "${pids[@]}"; do kill -0 "$pid" || { echo "a program did not stay up"; exit 1; }; done
echo "one backup a night, whatever the clock did"
