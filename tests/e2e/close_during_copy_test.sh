#!/usr/bin/env bash
# The real program under Xvfb, closed by the window's close button while "Run Now" copies a
# large database: it must end at once and leave neither the temporary copy nor the empty
# dated folder of the run it gave up.
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool)
source "$here/desktop_session.sh"

start_program
wait_for 20 find_main_window || { cat "$work/output.log"; fail "no window"; }
# Large enough that its copy, digest and read-back take a while even on a RAM disk.
dd if=/dev/zero of="$work/data/database.vrk" bs=1M count=400 status=none

# Return in the window presses Run Now.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 0.3
xdotool key --clearmodifiers Return
copying() { compgen -G "$work/backups/AutoBackup_*/*.partial" >/dev/null; }
wait_for 20 copying || { cat "$work/output.log"; fail "no copy in progress was seen"; }
"$py" "$here/x11_window.py" "$window" close

# A process that ended stays a zombie until it is waited for.
ended() { [ ! -e "/proc/$program" ] || grep -q '^[0-9]* (.*) Z' "/proc/$program/stat"; }
wait_for 10 ended || fail "the program did not end when its window was closed"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
if compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; then
  fail "the copy was done before the close: no run was given up"
fi
left=$(find "$work/backups" -mindepth 1)
[ -z "$left" ] || fail "left behind under the backup folder: $left"
[ ! -e "$work/program/errorlog.txt" ] || { cat "$work/program/errorlog.txt"; fail "a log entry"; }
echo "closed mid-copy: the program ended and left nothing under the backup folder"
