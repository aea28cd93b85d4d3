#!/usr/bin/env bash
# Two copies of the real program under Xvfb whose backup drive is a real tmpfs that is not
# mounted when the backup is due, their wall clocks moved by libfaketime. "nightly": the drive's
# mount folder exists (as one in /etc/fstab does) and the root was chosen on the drive; the run
# at 12:01 AM must fail without writing to the system disk, and once the tmpfs is mounted the
# backup must be made on it within the minute. "catch-up": the catch-up at start fails because
# the drive mounts seconds after the program starts, and is made once it has. Each log holds one
# failure line and one line for the backup made late. Exits 77 (skipped) where mounting is not
# allowed.
set -euo pipefail
exe=$(realpath "$1")
for tool in Xvfb cmp date mount umount mountpoint; do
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
  for folder in "$work"/*/drive "$work/probe"; do
    if mountpoint -q "$folder" 2>/dev/null; then umount -l "$folder" || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/probe"
if ! mount -t tmpfs -o size=1m tmpfs "$work/probe" 2>/dev/null; then
  echo "cannot mount a tmpfs here: skipped"
  exit 77
fi
umount "$work/probe"

# Moves the wall clock of copy $1 to the instant $2 (date -d text with its UTC offset).
set_clock() {
  local offset=$(($(date -d "$2" +%s) - $(date +%s)))
  printf '%+d\n' "$offset" > "$work/$1/clock.new"
  mv "$work/$1/clock.new" "$work/$1/clock"  # never a half-written file
}

# Sets up copy $1 with the settings lines $2 and starts it with its clock at the instant $3.
start() {
  mkdir -p "$work/$1/program" "$work/$1/data"
  cp "$exe" "$work/$1/program/"
  head -c 200000 /dev/urandom > "$work/$1/data/database.vrk"
  printf '[main]\r\n%bdatabaselocation=%s\r\n' "$2" "$work/$1/data" \
    > "$work/$1/program/settings.ini"
  set_clock "$1" "$3"
  TZ=UTC LD_PRELOAD=$libfaketime FAKETIME_TIMESTAMP_FILE="$work/$1/clock" FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$work/$1/program/vrk-auto-backup" > "$work/$1/output.log" 2>&1 &
  pids+=($!)
}

lines() {
  local log="$work/$1/program/errorlog.txt"
  if [ -e "$log" ]; then grep -c -- "$2" "$log" || true; else echo 0; fi
}

# Waits up to 20 s for the log of copy $1 to hold a line with $2.
wait_for_line() {
  for _ in $(seq 1 80); do
    [ "$(lines "$1" "$2")" -ge 1 ] && return 0
    sleep 0.25
  done
  echo "$1: no line with \"$2\" in the log"
  cat "$work/$1/program/errorlog.txt" "$work/$1/output.log" 2>/dev/null || true
  exit 1
}

# The drive's folder holds the backup root; the root was chosen on the drive (the settings
# hold the volume a tmpfs mounted at the folder is known by, and the root it is for).
mkdir -p "$work/nightly/drive"
nightly_root="$work/nightly/drive/Backups"
start nightly "backuplocation=$nightly_root\r\nbackupvolume=tmpfs:$work/nightly/drive $nightly_root\r\n" \
  '2026-12-23 00:00:57 +0000'
# A root typed by hand, whose drive's folder appears when the drive mounts.
catch_up_root="$work/catch-up/drive/Backups"
start catch-up "backuplocation=$catch_up_root\r\ncatchupatstart=1\r\n" '2026-12-23 09:00:00 +0000'

wait_for_line nightly "Auto Backup Failed!"
wait_for_line catch-up "Auto Backup Failed!"
grep -q "the backup drive for \"$nightly_root\" is not connected" "$work/nightly/program/errorlog.txt" ||
  { echo "nightly: the log does not say why"; cat "$work/nightly/program/errorlog.txt"; exit 1; }
[ -z "$(ls -A "$work/nightly/drive")" ] || { echo "nightly: written to the system disk"; exit 1; }
[ ! -e "$work/catch-up/drive" ] || { echo "catch-up: the drive's folder was made"; exit 1; }

# The drives are connected; the clocks move to just before the next minute, when the program
# looks for them.
mount -t tmpfs -o size=4m tmpfs "$work/nightly/drive"
mkdir "$work/catch-up/drive"
mount -t tmpfs -o size=4m tmpfs "$work/catch-up/drive"
set_clock nightly '2026-12-23 00:01:58 +0000'
set_clock catch-up '2026-12-23 09:00:58 +0000'
wait_for_line nightly "Backup made after the drive was connected"
wait_for_line catch-up "Backup made after the drive was connected"

for copy in nightly catch-up; do
  made=$(find "$work/$copy/drive/Backups" -mindepth 2 -maxdepth 2 -name database.vrk)
  [ "$(printf '%s\n' "$made" | grep -c .)" -eq 1 ] || { echo "$copy: backups made: $made"; exit 1; }
  cmp "$work/$copy/data/database.vrk" "$made"
  grep -qF -- "Save To:$(dirname "$made")/" "$work/$copy/program/errorlog.txt" ||
    { echo "$copy: the late line does not name $made"; cat "$work/$copy/program/errorlog.txt"; exit 1; }
  echo "$copy: made $(basename "$(dirname "$made")") once the drive was back"
done
[[ "$made" == */AutoBackup_12-23-2026_09-01-* ]] || { echo "catch-up: made $made"; exit 1; }

# Minutes later nothing more is made, and the log holds one line for each.
set_clock nightly '2026-12-23 00:03:58 +0000'
set_clock catch-up '2026-12-23 09:02:58 +0000'
sleep 3.5
for copy in nightly catch-up; do
  count=$(find "$work/$copy/drive/Backups" -mindepth 1 -maxdepth 1 -name 'AutoBackup_*' | wc -l)
  [ "$count" -eq 1 ] || { echo "$copy: $count backups"; exit 1; }
  [ "$(lines "$copy" "Auto Backup Failed!")" -eq 1 ] || { echo "$copy: failure lines"; exit 1; }
  [ "$(lines "$copy" "Backup made after the drive was connected")" -eq 1 ] ||
    { echo "$copy: late lines"; exit 1; }
done
for pid in "${pids[@]}"; do kill -0 "$pid" || { echo "a program did not stay up"; exit 1; }; done
echo "a backup whose drive was missing is made once the drive is back, and logged once each way"
