#!/usr/bin/env bash
# The real program's night where the cleanup has to know better than the paths it is given:
#  1. on an exFAT stick through FUSE, the database in an expired backup folder that the
#     settings spell in lower case while the root keeps its own case: that folder stays;
#  2. run as nobody, the newest backup folder owned by root with mode 0700: it stays and is
#     reported, and the expired folders go.
# Both runs start at 12:00:57 AM (faketime) and are judged after the night's backup.
set -euo pipefail
exe=$(realpath "$1")
skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to mount and to change users"
for tool in mkfs.exfat mount.exfat-fuse losetup runuser; do
  command -v "$tool" >/dev/null || skip "missing $tool"
done
id nobody >/dev/null 2>&1 || skip "no user nobody"
# libfaketime itself, not the faketime wrapper: the wrapper needs a semaphore in /dev/shm,
# which a user other than root may not make where /dev/shm is no tmpfs open to all.
source "$(dirname "$0")/libfaketime.sh"
[ -n "$libfaketime" ] || skip "missing libfaketime.so.1"

work=$(mktemp -d)
chmod 755 "$work"
loop=
cleanup() {
  # The program ends by its own executable's path: only the copies started here.
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      "$work"/*) kill -TERM "${proc#/proc/}" 2>/dev/null || true ;;
    esac
  done
  wait 2>/dev/null || true
  if mountpoint -q "$work/stick"; then umount "$work/stick"; fi
  if [ -n "$loop" ]; then losetup -d "$loop"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the program in folder $1 as user $2 from 12:00:57 AM until the night's backup is in
# root $3 or two minutes have passed (a sanitizer's build on a loaded machine starts slowly),
# then ends it.
night() {
  local program=$1 user=$2 root=$3
  runuser -u "$user" -- env HOME="$program" XDG_RUNTIME_DIR="$program/run" \
    QT_QPA_PLATFORM=offscreen TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME='@2026-12-23 00:00:57' \
    "$program/vrk-auto-backup" >"$program/output.log" 2>&1 &
  local runner=$!
  for _ in $(seq 1 240); do
    [ -n "$(find "$root" -maxdepth 2 -path '*AutoBackup_12-23-2026_*/database.vrk')" ] && break
    sleep 0.5
  done
  # The run deletes before it copies: once the copy is there, the cleanup is done.
  kill -TERM "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
}

expect() {
  if ! eval "$1"; then
    echo "FAIL: $2"
    cat "$3/errorlog.txt" "$3/output.log" 2>/dev/null || true
    exit 1
  fi
}

# 1. The exFAT stick.
mkdir -p "$work/stick" "$work/stick-program/run"
chmod 700 "$work/stick-program/run"
truncate -s 32M "$work/stick.img"
mkfs.exfat "$work/stick.img" >/dev/null
loop=$(losetup -f --show "$work/stick.img")
mount.exfat-fuse "$loop" "$work/stick" || skip "cannot mount exFAT through FUSE here"
root="$work/stick/Backups"
live="$root/AutoBackup_12-01-2026_12-01-00-AM"  # 22 days old: expired
mkdir -p "$live" "$root/AutoBackup_11-20-2026_12-01-00-AM" "$root/AutoBackup_12-20-2026_12-01-00-AM"
head -c 100000 /dev/urandom >"$live/database.vrk"
echo old >"$root/AutoBackup_11-20-2026_12-01-00-AM/database.vrk"
echo recent >"$root/AutoBackup_12-20-2026_12-01-00-AM/database.vrk"
program="$work/stick-program"
cp "$exe" "$program/"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$root" \
  "$work/stick/backups/autobackup_12-01-2026_12-01-00-am" >"$program/settings.ini"
night "$program" root "$root"
made=$(find "$root" -maxdepth 2 -path '*AutoBackup_12-23-2026_*/database.vrk')
expect '[ -n "$made" ]' "no backup was made on the stick" "$program"
expect 'cmp -s "$live/database.vrk" "$made"' "the backup is not the live database" "$program"
expect '[ ! -e "$root/AutoBackup_11-20-2026_12-01-00-AM" ]' "an expired backup was kept" "$program"
expect 'grep -q "kept, it holds the database" "$program/errorlog.txt"' \
  "the kept live folder was not reported" "$program"
echo "exFAT: the live folder spelt in lower case was kept, the other expired one went"

# 2. As nobody, with a folder only root may enter.
root="$work/backups"
program="$work/program"
mkdir -p "$root" "$program/run" "$work/data"
chmod 700 "$program/run"
echo live >"$work/data/database.vrk"
for day in 12-22-2026 12-10-2026 12-01-2026 11-20-2026; do
  mkdir "$root/AutoBackup_${day}_12-01-00-AM"
  echo old >"$root/AutoBackup_${day}_12-01-00-AM/database.vrk"
done
cp "$exe" "$program/"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$root" "$work/data" \
  >"$program/settings.ini"
chown -R nobody "$root" "$program" "$work/data"
closed="$root/AutoBackup_12-22-2026_12-01-00-AM"
chown -R root:root "$closed"
chmod 700 "$closed"
night "$program" nobody "$root"
expect '[ -n "$(find "$root" -maxdepth 2 -path "*AutoBackup_12-23-2026_*/database.vrk")" ]' \
  "no backup was made as nobody" "$program"
for day in 12-01-2026 11-20-2026; do
  expect '[ ! -e "$root/AutoBackup_${day}_12-01-00-AM" ]' "the expired $day backup was kept" \
    "$program"
done
expect '[ -e "$root/AutoBackup_12-10-2026_12-01-00-AM/database.vrk" ]' "a recent backup went" \
  "$program"
expect '[ -e "$closed/database.vrk" ]' "the folder nobody may enter was touched" "$program"
expect 'grep -q "Permission denied; the folder \"$closed\" is kept" "$program/errorlog.txt"' \
  "the folder nobody may enter was not reported" "$program"
echo "as nobody: the folder it may not enter was kept and reported, the expired ones went"
