#!/usr/bin/env bash
# The real program under Xvfb with its backup folder on a drive that hangs: the cases of
# hung_drive.sh, with a 1 GiB database.
#
# Usage: hung_drive_test.sh vrk-auto-backup wm_ping vrk_print_layout [CASE...]
# CASE is during-run or at-start; both when none is named.
set -euo pipefail
exe=$(realpath "$1")
wm_ping=$(realpath "$2")
print_layout=$(realpath "$3")
cases=("${@:4}")
((${#cases[@]})) || cases=(during-run at-start)
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*"
  exit 1
}
source "$here/hung_drive.sh"
hung_drive_can_run
for tool in Xvfb xdotool xwininfo python3 cmp; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$here/xvfb.sh" -s "-screen 0 1024x768x24 -dpi 96" \
    bash "$0" "$exe" "$wm_ping" "$print_layout" "${cases[@]}"
fi

work=$(mktemp -d /tmp/vrk-hung-drive.XXXXXX)
pid=
home_mounted=
cleanup() {
  # The stick answers again first: a process waiting on it could not even be killed.
  if [ -n "$stick_daemon" ]; then kill -CONT "$stick_daemon" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  [ -z "$pinger" ] || kill "$pinger" 2>/dev/null || true
  unmount_stick
  if [ -n "$home_mounted" ]; then umount "$work/home" || umount -l "$work/home" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mount_stick "$work/stick.img" "$work/stick"
root="$stick/Backups"
database="$work/data/database.vrk"
picker_caption='^Select a folder$'
window_stays_until_drive_answers=0
mkdir -p "$root" "$work/program" "$work/data" "$work/home"
# The home folder in memory: Qt's folder picker writes its history there, flushed, on the
# window's thread as it closes, which on a disk busy with other tests' writes took up to 0.8 s.
mount -t tmpfs -o size=64m,mode=755 vrk-hung-drive-home "$work/home" && home_mounted=1
mkdir -p "$work/home/run"
chmod 700 "$work/home/run"
cp "$exe" "$work/program/"
head -c $((1 << 30)) /dev/urandom >"$database"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$root" "$work/data" \
  >"$work/program/settings.ini"
# The controls' places, at the X server's 96 DPI.
"$print_layout" 96 >"$work/layout.txt"

find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
start_program() {
  HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" "$work/program/vrk-auto-backup" \
    >>"$work/output.log" 2>&1 &
  pid=$!
  # Generous: a start on a loaded machine.
  wait_ms 30000 find_window ||
    { cat "$work/output.log"; describe_threads "$pid"; fail "no window in 30 s"; }
  # Shown as the user restores it from the taskbar (it starts minimized).
  python3 "$here/x11_window.py" "$window" restore
  local width
  width=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
  [ "$width" = "$(awk '$1 == "client" { print $2 }' "$work/layout.txt")" ] ||
    fail "the window is $width pixels wide, not as the layout table at 96 DPI"
}

run_cases "${cases[@]}"
