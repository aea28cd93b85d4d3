#!/usr/bin/env bash
# The Windows program under Wine and Xvfb with a notification area that starts 3 s after it, as
# a panel does at login: the icon must show in trayer's panel, without a warning, then with the
# warning mark after a failed "Run Now" and without it after a good one.
#
# Usage: win32_tray_test.sh path/to/VRK_Auto_Backup.exe
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

exe=$(realpath "$1")
for tool in Xvfb wine wineserver xdotool xwininfo trayer import convert python3; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1024x768x24" bash "$0" "$exe"
fi

source "$(dirname "$0")/wine_session.sh"
trayer_pid=
extra_cleanup() { [ -z "$trayer_pid" ] || kill -TERM "$trayer_pid" 2>/dev/null || true; }

mkdir -p "$work/program" "$work/data" "$work/backups"
cp "$exe" "$work/program/VRK_Auto_Backup.exe"
printf 'VRK\0database' >"$work/data/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
  "$(windows_path "$work/backups")" "$(windows_path "$work/data")" >"$work/program/settings.ini"

setsid wine "$work/program/VRK_Auto_Backup.exe" >"$work/wine.log" 2>&1 &
pid=$!
window=
find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
# A new Wine prefix is set up at the first start, which takes a while.
wait_for 120 find_window || { cat "$work/wine.log" >&2; fail "no window in 120 s"; }

sleep 3
trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 \
  >"$work/trayer.log" 2>&1 &
trayer_pid=$!
panel=
find_panel() { panel=$(xdotool search --name '^panel$' 2>/dev/null | head -1); [ -n "$panel" ]; }
wait_for 10 find_panel || { cat "$work/trayer.log"; fail "trayer did not start"; }
# Wine's shell shows each icon of its programs as a window of its own, docked into the tray.
icon=
find_icon() {
  icon=$(xwininfo -tree -id "$panel" 2>/dev/null | awk '/"explorer.exe"/ {print $1; exit}')
  [ -n "$icon" ]
}
wait_for 20 find_icon || { xwininfo -tree -id "$panel"; fail "no icon in the tray started later"; }
echo "the icon sits in the tray started 3 s after the program"

# How many of the icon's pixels are the yellow of the warning mark.
yellow_share() {
  import -window "$icon" "$work/icon.png"
  convert "$work/icon.png" -alpha off -fuzz 15% -fill black +opaque 'rgb(255,210,0)' \
    -fill white -opaque 'rgb(255,210,0)' -format '%[fx:round(mean*w*h)]' info:
}
[ "$(yellow_share)" -eq 0 ] || fail "a warning before any run"

# Return presses Run Now; the window starts minimized, so it is restored first.
run_now() {
  python3 "$(dirname "$0")/x11_window.py" "$window" restore
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.3
  xdotool key --clearmodifiers Return
}
rm "$work/data/database.vrk"
run_now
wait_for 20 test -s "$work/program/errorlog.txt" || fail "the failed run was not logged"
# The tray shows the small icon, 16 pixels square at Wine's 96 DPI: its mark is a few pixels.
warned() { [ "$(yellow_share)" -gt 4 ]; }
wait_for 10 warned || fail "no warning mark after the failed run"
echo "the icon shows the warning mark after the failed run ($(yellow_share) yellow pixels)"
if [ -n "${VRK_TRAY_SCREENSHOT:-}" ]; then import -window root "$VRK_TRAY_SCREENSHOT"; fi

printf 'VRK\0database' >"$work/data/database.vrk"
sleep 1.1  # a new second, for a new folder name
run_now
made() { compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; }
wait_for 20 made || fail "Run Now made no backup"
plain() { [ "$(yellow_share)" -eq 0 ]; }
wait_for 10 plain || fail "the warning mark stayed after a good run"
echo "a good run took the warning mark away"
