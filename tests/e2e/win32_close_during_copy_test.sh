#!/usr/bin/env bash
# The Windows program under Wine and Xvfb, closed by the window system's close request while
# "Run Now" copies a large database: it must end at once and leave no temporary copy and no
# backup (where the disk is too slow for the close's short wait, the next run's cleanup takes
# the temporary copy). Windows removes a file that is still open only at its last close, so
# the run's folder may stay, empty.
#
# Usage: win32_close_during_copy_test.sh path/to/VRK_Auto_Backup.exe
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

exe=$(realpath "$1")
for tool in Xvfb wine wineserver xdotool python3; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1024x768x24" bash "$0" "$exe"
fi

source "$(dirname "$0")/wine_session.sh"
x_window() { python3 "$(dirname "$0")/x11_window.py" "$1" "$2"; }

mkdir -p "$work/program" "$work/data" "$work/backups"
cp "$exe" "$work/program/VRK_Auto_Backup.exe"
# Large enough that its copy and flush take a while even on a RAM disk, now that nothing
# holds the copy up between its chunks.
dd if=/dev/zero of="$work/data/database.vrk" bs=1M count=1024 status=none
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
  "$(windows_path "$work/backups")" "$(windows_path "$work/data")" >"$work/program/settings.ini"

# Starts the program, waits for its window and presses Run Now (the window starts minimized, so
# it is restored first; Return presses Run Now).
start_and_run_now() {
  setsid wine "$work/program/VRK_Auto_Backup.exe" >"$work/wine.log" 2>&1 &
  pid=$!
  window=
  # A new Wine prefix is set up at the first start, which takes a while.
  wait_for 120 find_window || { cat "$work/wine.log" >&2; fail "no window in 120 s"; }
  x_window "$window" restore
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.3
  xdotool key --clearmodifiers Return
}
find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
# The program is the process started above (Wine's loader becomes it); one that ended stays a
# zombie until it is waited for.
ended() { [ ! -e "/proc/$pid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat"; }
close_and_wait() {
  x_window "$window" close
  wait_for 20 ended || fail "the program did not end when its window was closed"
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

start_and_run_now
copying() { compgen -G "$work/backups/AutoBackup_*/*.partial" >/dev/null; }
wait_for 30 copying || fail "no copy in progress was seen"
close_and_wait
! compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null ||
  fail "the copy was done before the close: no run was given up"
[ ! -e "$work/program/errorlog.txt" ] || { cat "$work/program/errorlog.txt"; fail "a log entry"; }
left=$(find "$work/backups" -mindepth 1 -type f)
if [ -n "$left" ]; then
  # The close waits for the disk only a moment; on a loaded machine Wine's server can take
  # longer than that, and then the next run's cleanup must take what was left.
  echo "the close left $left on a slow disk; the next run's cleanup must take it"
  start_and_run_now
  made() { compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; }
  wait_for 60 made || fail "the next run made no backup"
  close_and_wait
  ! compgen -G "$work/backups/AutoBackup_*/*.partial" >/dev/null ||
    fail "the next run left the temporary copy: $(find "$work/backups" -name '*.partial')"
fi
echo "closed mid-copy: the program ended; under the backup folder: $(find "$work/backups" -mindepth 1 -printf '%f ')"
