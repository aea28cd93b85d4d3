#!/usr/bin/env bash
# One scheduler per program folder, with the real program under Xvfb (the Windows one under
# Wine): a second start from the folder of a running copy ends at once with status 0 and brings
# the running window to the front, unminimized and active; a start from another folder runs
# beside it; after the first copy is killed with SIGKILL, which leaves its lock behind, the
# next start from its folder runs.
#
# Usage: single_instance_test.sh qt path/to/vrk-auto-backup
#        single_instance_test.sh win32 path/to/VRK_Auto_Backup.exe path/to/vrk_window_probe.exe
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

kind=${1:-}
case "$kind" in
  qt) [ $# -eq 2 ] || fail "usage: $0 qt vrk-auto-backup" ;;
  win32) [ $# -eq 3 ] || fail "usage: $0 win32 VRK_Auto_Backup.exe vrk_window_probe.exe" ;;
  *) fail "the first argument is qt or win32, not '$kind'" ;;
esac
exe=$(realpath "$2")
probe=$([ "$kind" = win32 ] && realpath "$3" || true)
tools="xvfb-run xdotool xprop python3 timeout"
[ "$kind" = win32 ] && tools="$tools wine wineserver"
for tool in $tools; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done

# Everything below talks to the X server, so it runs inside xvfb-run.
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

work=$(mktemp -d)
# The Linux program keeps its lock and socket in the user's runtime folder: one of the test's
# own, so that the lock a killed copy leaves behind can be seen.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
if [ "$kind" = win32 ]; then
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  program_file=VRK_Auto_Backup.exe
else
  program_file=vrk-auto-backup
fi
caption='^VRK Auto Backup v1\.0\.0$'

declare -A pid_of=()
cleanup() {
  for copy in "${!pid_of[@]}"; do kill -KILL -- "-${pid_of[$copy]}" 2>/dev/null || true; done
  for copy in "${!pid_of[@]}"; do wait "${pid_of[$copy]}" 2>/dev/null || true; done
  if [ "$kind" = win32 ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work" || true
}
trap cleanup EXIT

# Program folders a and b, each with its own copy of the program, settings and folders.
for copy in a b; do
  mkdir -p "$work/$copy/program" "$work/$copy/data" "$work/$copy/backups"
  cp "$exe" "$work/$copy/program/$program_file"
  echo "database $copy" >"$work/$copy/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$work/$copy/backups" \
    "$work/$copy/data" >"$work/$copy/program/settings.ini"
done

# Wine starts the Windows program; the Linux one starts by itself.
launcher=()
[ "$kind" = win32 ] && launcher=(wine)

windows() { xdotool search --name "$caption" 2>/dev/null | sort || true; }
window_count() { windows | grep -c . || true; }

# The folder (a or b) whose window is in front, restored and active; "none" when neither is.
front() {
  local copy
  if [ "$kind" = win32 ]; then
    # Wine leaves the X focus to a window manager, which Xvfb lacks: Windows itself says which
    # window is in front, and whose it is.
    local answer
    answer=$(wine "$probe" foreground 2>/dev/null | tr -d '\r') || true
    for copy in a b; do
      [ "$answer" = "$(printf '%s\\%s\\program\\%s\tnormal' "$(windows_path "$work")" "$copy" \
        "$program_file")" ] && { echo "$copy"; return; }
    done
  else
    local focus
    focus=$(python3 "$(dirname "$0")/x11_window.py" 0 focused)
    for copy in "${!window_of[@]}"; do
      [ "$focus" = "${window_of[$copy]}" ] && { echo "$copy"; return; }
    done
  fi
  echo none
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

declare -A window_of=()
start() {
  local before new=
  before=$(windows)
  setsid "${launcher[@]}" "$work/$1/program/$program_file" >>"$work/$1.log" 2>&1 &
  pid_of[$1]=$!
  for _ in $(seq 1 240); do
    new=$(comm -13 <(echo "$before") <(windows) | grep . | head -1) || true
    [ -n "$new" ] && break
    kill -0 "${pid_of[$1]}" 2>/dev/null || { cat "$work/$1.log" >&2; fail "copy $1 ended at start"; }
    sleep 0.5
  done
  [ -n "$new" ] || { cat "$work/$1.log" >&2; fail "copy $1 showed no window in 120 s"; }
  window_of[$1]=$new
  # The program is up once it takes later starts: give it a moment past its window.
  sleep 1
}

# A start from folder $1, whose copy runs: it must end within 15 s with status 0 and leave the
# running copy's window restored and active, with no second window.
second_start() {
  local count status=0 began=$SECONDS
  count=$(window_count)
  [ "$(front)" != "$1" ] || fail "the window of $1 was in front before the second start"
  timeout 15 "${launcher[@]}" "$work/$1/program/$program_file" >>"$work/$1.second.log" 2>&1 ||
    status=$?
  [ "$status" -ne 124 ] || fail "a second start from folder $1 still ran after 15 s"
  [ "$status" -eq 0 ] || { cat "$work/$1.second.log" >&2; fail "a second start from $1 ended with $status"; }
  echo "a second start from folder $1 ended with status 0 after $((SECONDS - began)) s"
  sleep 1
  [ "$(window_count)" -eq "$count" ] || fail "$(window_count) windows after the second start, not $count"
  [ "$(front)" = "$1" ] || fail "after the second start from $1, $(front) is in front, not $1"
  xprop -id "${window_of[$1]}" WM_HINTS | grep -q 'Initial state is Normal State' ||
    fail "the window of $1 was not restored"
  echo "the running window of $1 was brought to the front"
}

start a
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows for one start"
xprop -id "${window_of[a]}" WM_HINTS | grep -q 'Initial state is Iconic State' ||
  fail "the window of a did not start minimized"
second_start a
kill -0 "${pid_of[a]}" || fail "the first copy of a ended"

start b
[ "${window_of[a]}" != "${window_of[b]}" ] || fail "a and b share a window"
[ "$(window_count)" -eq 2 ] || fail "$(window_count) windows for two folders"
echo "folders a and b run side by side"
second_start b
second_start a

kill -KILL -- "-${pid_of[a]}"
wait "${pid_of[a]}" 2>/dev/null || true
unset 'pid_of[a]'
for _ in $(seq 1 20); do
  [ "$(window_count)" -eq 1 ] && break
  sleep 0.5
done
[ "$(window_count)" -eq 1 ] || fail "the window of the killed copy stayed"
if [ "$kind" = qt ]; then
  ls "$XDG_RUNTIME_DIR"/*.lock >/dev/null 2>&1 || fail "the killed copy left no lock to take over"
fi
echo "copy a killed with SIGKILL"

start a
sleep 2
kill -0 "${pid_of[a]}" 2>/dev/null || fail "the start after the kill did not keep running"
[ "$(window_count)" -eq 2 ] || fail "$(window_count) windows after the restart, not 2"
echo "the start after the kill runs"
second_start a
