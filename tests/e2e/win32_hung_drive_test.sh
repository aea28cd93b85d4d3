#!/usr/bin/env bash
# The Windows program under Wine and Xvfb with its backup folder on a drive that hangs: the
# cases of hung_drive.sh, with a 1 GiB database. The stick is reached through Wine's drive Z:
# (the Linux root); a drive letter of its own would have Wine itself wait on it.
#
# Usage: win32_hung_drive_test.sh VRK_Auto_Backup.exe vrk_print_layout.exe [CASE...]
# CASE is during-run or at-start; both when none is named.
set -euo pipefail
exe=$(realpath "$1")
print_layout=$(realpath "$2")
cases=("${@:3}")
((${#cases[@]})) || cases=(during-run at-start)
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*"
  exit 1
}
source "$here/hung_drive.sh"
hung_drive_can_run
for tool in Xvfb wine wineserver xdotool xwininfo python3 cmp g++; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$here/xvfb.sh" -s "-screen 0 1024x768x24 -dpi 96" \
    bash "$0" "$exe" "$print_layout" "${cases[@]}"
fi

source "$here/wine_session.sh"
extra_cleanup() {
  # The stick answers again first: a process waiting on it could not even be killed, and
  # Wine's server may wait on it too.
  if [ -n "$stick_daemon" ]; then kill -CONT "$stick_daemon" 2>/dev/null || true; fi
  [ -z "$pinger" ] || kill "$pinger" 2>/dev/null || true
  if [ -n "$pid" ]; then
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  unmount_stick
}

# Wine's server for this prefix, which makes some of the program's file calls itself (opening
# a file among them): by its executable's name and the prefix in its environment.
wineserver_of_prefix() {
  local proc
  for proc in /proc/[0-9]*; do
    [[ "$(readlink "$proc/exe" 2>/dev/null)" == */wineserver* ]] || continue
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "${proc#/proc/}"
  done
  return 0
}
describe_threads() {
  threads_of "$1"
  local server
  for server in $(wineserver_of_prefix); do
    echo " wineserver $server:"
    threads_of "$server"
  done
}

# The ping tool for this machine's X server, from the one source the Linux build uses too.
wm_ping="$work/wm_ping"
g++ -O2 -o "$wm_ping" "$here/wm_ping.cpp" -lX11 || fail "cannot build the ping tool"

mount_stick "$work/stick.img" "$work/stick"
root="$stick/Backups"
database="$work/data/database.vrk"
picker_caption='^Browse for Folder$'
# Wine's windows live on its X connection, which the process holds until its last thread
# ends; Windows itself takes a window away with the thread that made it.
window_stays_until_drive_answers=1
mkdir -p "$root" "$work/program" "$work/data"
cp "$exe" "$work/program/VRK_Auto_Backup.exe"
head -c $((1 << 30)) /dev/urandom >"$database"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$(windows_path "$root")" \
  "$(windows_path "$work/data")" >"$work/program/settings.ini"
# The controls' places, at Wine's 96 DPI.
wine "$print_layout" 96 2>/dev/null | tr -d '\r' >"$work/layout.txt"
grep -q '^control ' "$work/layout.txt" || fail "the layout printer printed no controls"

find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
start_program() {
  setsid wine "$work/program/VRK_Auto_Backup.exe" >>"$work/wine.log" 2>&1 &
  pid=$!
  # Generous: a Wine start on a loaded machine.
  wait_ms 120000 find_window ||
    { cat "$work/wine.log"; describe_threads "$pid"; fail "no window in 120 s"; }
  # Shown as the user restores it from the taskbar (it starts minimized).
  python3 "$here/x11_window.py" "$window" restore
  # Wine's own notification area, a window of its own under Xvfb, holds the program's icon;
  # the window manager's part for it too, else Wine's explorer waits 2 s when the icon goes.
  wait_ms 30000 find_tray || fail "no notification area window (Wine System Tray)"
  python3 "$here/x11_window.py" "$tray" shown
}
tray=
find_tray() {
  tray=$(xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -1) || true
  [ -n "$tray" ]
}

run_cases "${cases[@]}"
