#!/usr/bin/env bash
# The Windows program under Wine and Xvfb with its backup folder on a drive that hangs
# (hung_drive.sh), the stick given to Wine as drive letter H:
#  1. "Run Now" of a 1 GiB database, the drive stopped a moment into the copy: the window
#     answers every ping within 100 ms, its folder picker opens, and a close ends the program
#     within a second; once the drive answers again, the next start's Run Now makes a complete,
#     byte-identical backup and leaves no temporary copy;
#  2. the program started while the drive hangs: its window comes up, answers every ping
#     within 100 ms, and a close ends it within a second.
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

# Wine's server for this prefix, which makes many of the program's file calls itself: by its
# executable's name and the prefix in its environment.
wineserver_of_prefix() {
  local proc
  for proc in /proc/[0-9]*; do
    [[ "$(readlink "$proc/exe" 2>/dev/null)" == */wineserver* ]] || continue
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "${proc#/proc/}"
  done
  return 0
}
# The program's threads and the server's, where they wait.
describe_wine() {
  threads_of "$pid"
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
mkdir -p "$stick/Backups" "$work/program" "$work/data"
# The prefix is made by the first start; the stick is its drive H:.
wineboot -i >/dev/null 2>&1 || true
ln -sfn "$stick" "$WINEPREFIX/dosdevices/h:"
root="$stick/Backups"
cp "$exe" "$work/program/VRK_Auto_Backup.exe"
head -c $((1 << 30)) /dev/urandom >"$work/data/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' 'H:\Backups' \
  "$(windows_path "$work/data")" >"$work/program/settings.ini"

# The controls' places in the window, from the layout table at Wine's 96 DPI.
wine "$print_layout" 96 2>/dev/null | tr -d '\r' >"$work/layout.txt"
grep -q '^control ' "$work/layout.txt" || fail "the layout printer printed no controls"
centre_of() {  # control name: "x y" of its centre
  local left top width height
  read -r left top width height <<<"$(sed -n "s/^control $1 //p" "$work/layout.txt")"
  [ -n "$height" ] || fail "no control $1 in the layout table"
  echo "$((left + width / 2)) $((top + height / 2))"
}
click() {  # control name
  local x y
  read -r x y <<<"$(centre_of "$1")"
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

window=
find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
start_program() {
  setsid wine "$work/program/VRK_Auto_Backup.exe" >>"$work/wine.log" 2>&1 &
  pid=$!
  # Generous: Wine's first start on a loaded machine.
  wait_ms 120000 find_window ||
    { cat "$work/wine.log"; describe_wine; fail "no window in 120 s"; }
  # Shown as the user restores it from the taskbar (it starts minimized).
  python3 "$here/x11_window.py" "$window" restore
}
close_within_a_second() {
  local sent took
  sent=$(now_ms)
  python3 "$here/x11_window.py" "$window" close
  if ! wait_ms 1000 program_ended "$pid"; then
    describe_wine
    fail "the program did not end within 1 s of its window's close"
  fi
  took=$(($(now_ms) - sent))
  echo "closed: the program ended $took ms after the close request"
}
reaped_after_continue() {
  ended_fully() { [ "$(stat_field "/proc/$pid/stat" 1)" = Z ] || [ ! -e "/proc/$pid" ]; }
  wait_ms 60000 ended_fully || { describe_wine; fail "the process stayed after the stick answered"; }
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
# The folder picker: a window of Wine's own, captioned as the shell names it.
dialog=
find_dialog() {
  dialog=$(xdotool search --name '^Browse for Folder$' 2>/dev/null | head -1) || true
  [ -n "$dialog" ]
}
no_dialog() { ! find_dialog; }
partial_copy() { find "$root" -name '*.partial' -size +1M | grep -q .; }

during_run() {
  echo "== 1. The drive hangs during Run Now"
  start_program
  start_pinging "$window"
  click Command2
  wait_ms 60000 partial_copy || fail "no copy of the database was seen on the stick"
  stop_stick
  wait_ms 10000 waits_on_stick "$pid" ||
    { describe_wine; fail "the program does not wait on the stopped stick"; }
  echo "the copy waits on the stopped stick:"
  describe_wine | grep -B1 -A3 'fuse\|request_wait' | head -8 || true
  problems=()
  sleep 1
  click Command4
  if wait_ms 5000 find_dialog; then
    echo "the folder picker opened while the drive hangs"
    python3 "$here/x11_window.py" "$dialog" close
    wait_ms 5000 no_dialog || problems+=("the folder picker did not close")
  else
    problems+=("the folder picker did not open within 5 s while the drive hangs")
  fi
  sleep 1
  stop_pinging "while the copy hangs" || problems+=("the window did not answer every ping within 100 ms")
  ((${#problems[@]} == 0)) || fail "$(printf '%s; ' "${problems[@]}")"
  close_within_a_second
  continue_stick
  reaped_after_continue
  echo "with the stick answering again, the process went"

  echo "== 1b. The next start, the stick answering"
  start_program
  click Command2
  made=
  complete_copy() {
    made=$(find "$root" -mindepth 2 -maxdepth 2 -name database.vrk | head -1)
    [ -n "$made" ]
  }
  wait_ms 180000 complete_copy ||
    { find "$root"; cat "$work/program/errorlog.txt" 2>/dev/null || true; fail "Run Now made no backup"; }
  cmp "$work/data/database.vrk" "$made" || fail "the backup differs from the database"
  close_within_a_second
  reaped_after_continue
  left=$(find "$root" -name '*.partial')
  [ -z "$left" ] || fail "the temporary copy of the hung run is still there: $left"
  echo "Run Now made $(basename "$(dirname "$made")"), byte-identical; under the root:" \
    "$(find "$root" -mindepth 1 -printf '%P ')"
}

at_start() {
  echo "== 2. Started with the drive hung"
  stop_stick
  start_program
  start_pinging "$window"
  wait_ms 10000 waits_on_stick "$pid" ||
    { describe_wine; fail "the program does not wait on the stopped stick at start"; }
  sleep 2
  stop_pinging "started on the hung drive" || fail "the window did not answer every ping within 100 ms"
  close_within_a_second
  continue_stick
  reaped_after_continue
  echo "started with the drive hung: the window answered, the close ended the program"
}

for case in "${cases[@]}"; do
  case "$case" in
    during-run) during_run ;;
    at-start) at_start ;;
    *) fail "no case $case" ;;
  esac
done
