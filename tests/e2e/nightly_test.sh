#!/usr/bin/env bash
# The real program under Xvfb with its clock set to 12:00:57 AM: within the next minutes it
# must make exactly one backup with a byte-identical copy and remove the expired one, and a
# close request must end it at once.
set -euo pipefail
exe=$(realpath "$1")
for tool in Xvfb cmp xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
source "$(dirname "$0")/libfaketime.sh"
[ -n "$libfaketime" ] || { echo "missing libfaketime.so.1 (package libfaketime)"; exit 1; }
# Everything below talks to the X server, so it runs under an X server of its own (xvfb.sh).
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" bash "$0" "$exe"
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/program" "$work/data" "$work/backups"
cp "$exe" "$work/program/"
head -c 3000000 /dev/urandom > "$work/data/database.vrk"
mkdir "$work/backups/AutoBackup_12-01-2026_12-01-00-AM"  # 22 days old: expired
echo old > "$work/backups/AutoBackup_12-01-2026_12-01-00-AM/database.vrk"
mkdir "$work/backups/AutoBackup_12-20-2026_12-01-00-AM"  # 3 days old: kept
echo recent > "$work/backups/AutoBackup_12-20-2026_12-01-00-AM/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$work/backups" "$work/data" \
  > "$work/program/settings.ini"

# Without a display the program says so in one line and fails.
set +e
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/program/vrk-auto-backup" 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || { echo "started without a display"; exit 1; }
[ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || { echo "not one line: $message"; exit 1; }
echo "without a display: $message (exit $status)"

TZ=UTC LD_PRELOAD=$libfaketime FAKETIME='@2026-12-23 00:00:57' "$work/program/vrk-auto-backup" \
  > "$work/output.log" 2>&1 &
pid=$!

made=
for _ in $(seq 1 60); do
  made=$(find "$work/backups" -maxdepth 2 -path '*AutoBackup_12-23-2026_12-01-*/database.vrk')
  [ -n "$made" ] && break
  sleep 0.5
done
[ -n "$made" ] || { echo "no backup was made"; cat "$work/output.log"; exit 1; }
# Let the rest of the minute pass: the trigger must not run again.
sleep 4
cmp "$work/data/database.vrk" "$made"
new=$(find "$work/backups" -maxdepth 1 -name 'AutoBackup_12-23-2026_*' | wc -l)
[ "$new" -eq 1 ] || { echo "expected one new backup folder, found $new"; exit 1; }
[ ! -e "$work/backups/AutoBackup_12-01-2026_12-01-00-AM" ] || { echo "expired backup kept"; exit 1; }
[ -e "$work/backups/AutoBackup_12-20-2026_12-01-00-AM/database.vrk" ] || { echo "recent backup lost"; exit 1; }
[ ! -e "$work/program/errorlog.txt" ] || { echo "errors logged:"; cat "$work/program/errorlog.txt"; exit 1; }
kill -0 "$pid" || { echo "the program did not stay up"; exit 1; }
echo "made $(basename "$(dirname "$made")") with an identical copy"

# A close request, as the window's close button sends it, ends the program at once.
window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' | head -1)
[ -n "$window" ] || { echo "no window captioned VRK Auto Backup v1.0.0"; exit 1; }
python3 "$(dirname "$0")/x11_window.py" "$window" close
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then echo "the close request did not end the program"; exit 1; fi
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "the program ended with status $status"; exit 1; }
echo "a close request ended the program with status 0"
