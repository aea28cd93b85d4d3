#!/usr/bin/env bash
# The folder picker held open across 12:01 AM, in the real program under Xvfb (the Windows one
# under Wine), its wall clock moved by libfaketime while the monotonic clock that drives the
# timers stays real. The backup folder is on a stick (exFAT through FUSE, see hung_drive.sh).
# "Run Now" is clicked at 12:00:30 AM; once its copy is under way the stick's file system
# process is stopped, so that the copy is sure to be in progress while the backup folder's
# "..." opens the picker, whatever the disk's speed. With the picker open the stick goes on
# and the clock is moved past 12:01 AM: the copy of "Run Now" ends complete and the night's
# backup follows it, complete too, both while the picker stays open. Cancelled, the picker
# changes no setting; a close request then ends the program. Skipped (77) where the stick
# cannot be mounted.
#
# Wine reads the time in the program's own process (its ntdll asks the host's clock_gettime),
# so libfaketime preloaded into the wine process moves the Windows program's clock as well.
#
# Usage: picker_across_midnight_test.sh qt path/to/vrk-auto-backup path/to/vrk_print_layout
#        picker_across_midnight_test.sh win32 path/to/VRK_Auto_Backup.exe \
#          path/to/vrk_print_layout.exe
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

kind=${1:-}
case "$kind" in
  qt | win32) [ $# -eq 3 ] || fail "usage: $0 qt|win32 PROGRAM LAYOUT_PRINTER" ;;
  *) fail "the first argument is qt or win32, not '$kind'" ;;
esac
exe=$(realpath "$2")
print_layout=$(realpath "$3")
tools="Xvfb xdotool python3 cmp date"
[ "$kind" = win32 ] && tools="$tools wine wineserver"
for tool in $tools; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
source "$(dirname "$0")/libfaketime.sh"
[ -n "$libfaketime" ] || fail "missing libfaketime.so.1 (package libfaketime)"

# Everything below talks to the X server, so it runs under an X server of its own (xvfb.sh).
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1280x1024x24" \
    bash "$0" "$@"
fi

x_window() { python3 "$(dirname "$0")/x11_window.py" "$1" "$2"; }

if [ "$kind" = win32 ]; then
  # A work folder with a Wine prefix of its own; `pid` is ended with its process group.
  source "$(dirname "$0")/wine_session.sh"
  program_file=VRK_Auto_Backup.exe
  picker_caption='^Browse for Folder$'
  folder_setting() { windows_path "$1"; }
  layout() { wine "$print_layout" 1440 2>/dev/null | tr -d '\r'; }
else
  work=$(mktemp -d)
  pid=
  cleanup() {
    if [ -n "$pid" ]; then
      kill -KILL -- "-$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  wait_for() {  # seconds, then a command that succeeds once the thing is there
    local tries=$(($1 * 10))
    shift
    for _ in $(seq 1 "$tries"); do
      "$@" && return 0
      sleep 0.1
    done
    return 1
  }
  # Nothing of the user's: the picker keeps its state under the test's own home.
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$XDG_CONFIG_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  program_file=vrk-auto-backup
  picker_caption='^Select a folder$'
  folder_setting() { printf '%s' "$1"; }
  layout() { "$print_layout" 1440; }
fi
source "$(dirname "$0")/hung_drive.sh"
hung_drive_can_run
# The stick lies outside the work folder, which the exit removes while it may still be mounted.
stick_home=$(mktemp -d /tmp/vrk-picker-stick.XXXXXX)
trap 'cleanup; unmount_stick; rm -rf "$stick_home"' EXIT
mount_stick "$stick_home/stick.img" "$stick_home/stick"

# The layout table at 1440 DPI gives each control's place in twips.
layout >"$work/layout.txt"
grep -q '^control ' "$work/layout.txt" || fail "the layout printer printed no controls"
read -r client_width client_height <<<"$(sed -n 's/^client //p' "$work/layout.txt")"
if [ "$kind" = win32 ]; then
  # The program's Wine server is started again below, with the moved clock in its environment.
  wineserver -w
fi

backup_folder=$stick/Backups
mkdir -p "$work/program" "$work/data" "$backup_folder"
cp "$exe" "$work/program/$program_file"
# Large enough that its copy is still under way when the stick is stopped.
head -c 512M /dev/urandom >"$work/data/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
  "$(folder_setting "$backup_folder")" "$(folder_setting "$work/data")" \
  >"$work/program/settings.ini"
cp "$work/program/settings.ini" "$work/settings.before"

# Moves the program's wall clock to the instant $1 (date -d text with its UTC offset).
set_clock() {
  printf '%+d\n' $(($(date -d "$1" +%s) - $(date +%s))) >"$work/clock.new"
  mv "$work/clock.new" "$work/clock"  # never a half-written file
}
set_clock '2026-12-24 00:00:20 +0000'
launcher=()
[ "$kind" = win32 ] && launcher=(wine)
TZ=UTC LD_PRELOAD=$libfaketime FAKETIME_TIMESTAMP_FILE="$work/clock" FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1 setsid "${launcher[@]}" "$work/program/$program_file" \
  >"$work/output.log" 2>&1 &
pid=$!

window=
find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
# A new Wine prefix is set up at the first start, which takes a while.
if ! wait_for 120 find_window; then
  # Where the program's processes wait, for the report.
  cat "$work/output.log" >&2
  ps -o pid,stat,etime,wchan:32,args --sid "$pid" >&2 || true
  fail "no window in 120 s"
fi
x_window "$window" restore

# Clicks the middle of a control, its place scaled from the table to the window's size (the X
# window is the client area: no window manager draws a frame under Xvfb).
click() {
  local left top width height size
  read -r left top width height <<<"$(sed -n "s/^control $1 //p" "$work/layout.txt")"
  [ -n "$height" ] || fail "no control $1 in the layout table"
  size=$(xdotool getwindowgeometry --shell "$window")
  local window_width window_height
  window_width=$(sed -n 's/^WIDTH=//p' <<<"$size")
  window_height=$(sed -n 's/^HEIGHT=//p' <<<"$size")
  xdotool mousemove --window "$window" $(((left + width / 2) * window_width / client_width)) \
    $(((top + height / 2) * window_height / client_height)) click 1
}

# The run's folder whose name matches $1 holds the whole database and no temporary copy.
complete() {
  local folder
  for folder in "$backup_folder"/$1; do
    [ -f "$folder/database.vrk" ] || continue
    compgen -G "$folder/*.partial" >/dev/null && continue
    [ "$(stat -c %s "$folder/database.vrk")" = "$(stat -c %s "$work/data/database.vrk")" ] &&
      return 0
  done
  return 1
}
run_now_folder='AutoBackup_12-24-2026_12-00-[34][0-9]-AM'
# 12:01 AM or later that night.
night_folder='AutoBackup_12-24-2026_12-0[1-9]-[0-5][0-9]-AM'

set_clock '2026-12-24 00:00:30 +0000'
click Command2
copying() {
  local partial
  for partial in "$backup_folder"/$run_now_folder/*.partial; do
    [ -f "$partial" ] && [ "$(stat -c %s "$partial")" -gt $((8 << 20)) ] && return 0
  done
  return 1
}
wait_for 30 copying || { find "$backup_folder" >&2; fail "clicking Run Now started no copy"; }
# From here until the stick goes on, nothing here may look at it: a look would wait too.
stop_stick
copy_waits() { waits_on_stick "$pid"; }
wait_ms 10000 copy_waits || fail "the copy of Run Now is not waiting on the stopped stick"
click Command4
picker=
find_picker() {
  picker=$(xdotool search --onlyvisible --name "$picker_caption" 2>/dev/null | head -1) || true
  [ -n "$picker" ]
}
wait_for 30 find_picker || fail "clicking the backup folder's button opened no picker"
waits_on_stick "$pid" || fail "the copy of Run Now ended before the picker opened"
echo "picker $picker open while the copy of Run Now waits on the stopped stick"
continue_stick

set_clock '2026-12-24 00:00:58 +0000'
# Both backups are made while the picker stays open; it stays as long as it is not answered.
both_made() {
  find_picker || fail "the picker closed by itself"
  complete "$run_now_folder" && complete "$night_folder"
}
if ! wait_for 120 both_made; then
  echo "under the backup folder after 120 s with the picker open:" >&2
  find "$backup_folder" -mindepth 1 -printf '  %P %s bytes\n' >&2
  complete "$run_now_folder" || echo "  the copy of Run Now did not end" >&2
  complete "$night_folder" || echo "  the night's backup was not made" >&2
  fail "the open picker held up the backups"
fi
for pattern in "$run_now_folder" "$night_folder"; do
  for folder in "$backup_folder"/$pattern; do
    cmp "$work/data/database.vrk" "$folder/database.vrk" || fail "$folder holds another database"
  done
done
echo "made with the picker open: $(cd "$backup_folder" && echo $run_now_folder $night_folder)"

# Cancelled (its close button), the picker chooses nothing.
x_window "$picker" close
picker_gone() { ! find_picker; }
wait_for 20 picker_gone || fail "the picker did not close when cancelled"
# The night's check of the kept copies stores where it got to; the folders stay as they were.
grep -Ev '^(checkedlast|checkroundend)=' "$work/program/settings.ini" | cmp -s "$work/settings.before" - ||
  fail "the cancelled picker changed the settings: $(cat "$work/program/settings.ini")"
if [ -e "$work/program/errorlog.txt" ]; then
  cat "$work/program/errorlog.txt" >&2
  fail "a log entry"
fi

# The program is the process started above (Wine's loader becomes it); one that ended stays a
# zombie until it is waited for.
ended() { [ ! -e "/proc/$pid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat"; }
x_window "$window" close
wait_for 20 ended || fail "the program did not end when its window was closed"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "the picker held open across 12:01 AM paused neither the copy nor the night's backup"
