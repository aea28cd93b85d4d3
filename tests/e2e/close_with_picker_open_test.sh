#!/usr/bin/env bash
# The real program under Xvfb, closed by its window's close button while the folder picker it
# opened is still on the screen: it ends, as a close ends it at any other time, and the picker
# goes with it. Nothing is chosen or stored.
# Usage: close_with_picker_open_test.sh path/to/vrk-auto-backup path/to/vrk_print_layout
set -euo pipefail
exe=$(realpath "$1")
print_layout=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool)
source "$here/desktop_session.sh"

"$print_layout" 1440 >"$work/layout.txt"
read -r client_width client_height <<<"$(sed -n 's/^client //p' "$work/layout.txt")"
[ -n "$client_height" ] || fail "the layout printer printed no client size"

start_program
cp "$work/program/settings.ini" "$work/settings.before"
wait_for 20 find_main_window || { cat "$work/output.log"; fail "no window"; }
"$py" "$here/x11_window.py" "$window" restore

# Clicks the middle of a control, its place scaled from the table to the window's size.
click() {
  local left top width height size window_width window_height
  read -r left top width height <<<"$(sed -n "s/^control $1 //p" "$work/layout.txt")"
  [ -n "$height" ] || fail "no control $1 in the layout table"
  size=$(xdotool getwindowgeometry --shell "$window")
  window_width=$(sed -n 's/^WIDTH=//p' <<<"$size")
  window_height=$(sed -n 's/^HEIGHT=//p' <<<"$size")
  xdotool mousemove --window "$window" $(((left + width / 2) * window_width / client_width)) \
    $(((top + height / 2) * window_height / client_height)) click 1
}
picker=
find_picker() {
  picker=$(xdotool search --onlyvisible --name '^Select a folder$' 2>/dev/null | head -1) || true
  [ -n "$picker" ]
}
# The window may take a moment to be shown after its restore: the click is tried again.
for _ in $(seq 1 10); do
  click Command4
  wait_for 3 find_picker && break
done
[ -n "$picker" ] || { cat "$work/output.log"; fail "clicking the backup folder's button opened no picker"; }

# One that ended stays a zombie until it is waited for.
ended() { [ ! -e "/proc/$program" ] || grep -q '^[0-9]* (.*) Z' "/proc/$program/stat"; }
"$py" "$here/x11_window.py" "$window" close
wait_for 10 ended || fail "the program did not end when its window was closed with the picker open"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
cmp -s "$work/settings.before" "$work/program/settings.ini" || fail "the settings changed"
[ ! -e "$work/program/errorlog.txt" ] || { cat "$work/program/errorlog.txt"; fail "a log entry"; }
echo "closed with the folder picker open: the program ended and stored nothing"
