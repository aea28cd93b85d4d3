#!/usr/bin/env bash
# The Windows program under Wine and Xvfb: its window comes up minimized with the versioned
# caption, the designed client size and colours, centred; "Run Now" clicked with the mouse
# makes a byte-identical backup, and so does Return with the focus on a browse button; the
# database box, too narrow for its long path, shows all of it as a tooltip; a close request
# from the window system ends the program.
#
# Usage: win32_window_test.sh path/to/VRK_Auto_Backup.exe path/to/vrk_print_layout.exe
# VRK_WINDOW_PROBE names vrk_window_probe.exe, which reads the tooltip's text; with
# VRK_TOOLTIP_SCREENSHOT set to a PNG file name, the screen with the tooltip is saved there.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 VRK_Auto_Backup.exe vrk_print_layout.exe"
exe=$(realpath "$1")
print_layout=$(realpath "$2")
[ -f "$exe" ] || fail "no executable at $1"
[ -f "$print_layout" ] || fail "no layout printer at $2"
probe=$(realpath "${VRK_WINDOW_PROBE:-}")
[ -f "$probe" ] || fail "VRK_WINDOW_PROBE names no window probe: '${VRK_WINDOW_PROBE:-}'"
for tool in Xvfb wine wineserver xdotool xprop import convert python3 cmp; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done

# Everything below talks to the X server, so it runs under an X server of its own (xvfb.sh).
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1280x1024x24" bash "$0" "$exe" \
    "$print_layout"
fi

source "$(dirname "$0")/wine_session.sh"

# The layout table in pixels at Wine's 96 DPI, as the program converts it.
wine "$print_layout" 96 2>/dev/null | tr -d '\r' >"$work/layout.txt"
grep -q '^control ' "$work/layout.txt" || fail "the layout printer printed no controls"
# "left top width height" of a control, in pixels.
control_rect() {
  local rect
  rect=$(sed -n "s/^control $1 //p" "$work/layout.txt")
  [ -n "$rect" ] || fail "no control $1 in the layout table"
  echo "$rect"
}
read -r client_width client_height <<<"$(sed -n 's/^client //p' "$work/layout.txt")"
background="#$(sed -n 's/^colour background //p' "$work/layout.txt")"
browse_face="#$(sed -n 's/^colour browse_face //p' "$work/layout.txt")"

# The window system's side of a window: Xvfb has no window manager, so this plays its part.
# "restore" sets WM_STATE iconic, then normal, which Wine takes for the user restoring the
# window; "close" sends WM_DELETE_WINDOW, the close button's message.
x_window() {
  python3 "$(dirname "$0")/x11_window.py" "$1" "$2"
}

# The colour of a pixel of the window, as "#RRGGBB".
pixel() {
  import -window "$window" "$work/window.png"
  convert "$work/window.png" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1
}


# A database folder whose path is longer than its box is wide.
data="$work/data/a folder name long enough that the box shows only the start of its path"
mkdir -p "$work/program" "$data" "$work/backups"
cp "$exe" "$work/program/VRK_Auto_Backup.exe"
head -c 3000000 /dev/urandom >"$data/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
  "$(windows_path "$work/backups")" "$(windows_path "$data")" >"$work/program/settings.ini"

setsid wine "$work/program/VRK_Auto_Backup.exe" >"$work/wine.log" 2>&1 &
pid=$!

# A new Wine prefix is set up at the first start, which takes a while.
window=
for _ in $(seq 1 240); do
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/wine.log" >&2; fail "the program ended at start"; }
  sleep 0.5
done
[ -n "$window" ] || { cat "$work/wine.log" >&2; fail "no window captioned 'VRK Auto Backup v1.0.0' in 120 s"; }
echo "window $window: $(xdotool getwindowname "$window")"

xprop -id "$window" WM_HINTS | grep 'Initial state is Iconic State' >/dev/null ||
  fail "the window did not start minimized"

# Wine leaves the frame to the window manager, so the X window is exactly the Win32 client
# area: its size is the client size, without caption or border.
x_window "$window" restore
geometry=$(xdotool getwindowgeometry --shell "$window")
geometry_value() { sed -n "s/^$1=//p" <<<"$geometry"; }
read -r x y width height <<<"$(for key in X Y WIDTH HEIGHT; do geometry_value $key; done | xargs)"
[ "${width}x${height}" = "${client_width}x${client_height}" ] ||
  fail "client area is ${width}x${height}, designed ${client_width}x${client_height}"
echo "client area ${width}x${height} at $x,$y"

# Centred on the screen (no taskbar under Xvfb): the caption sits above the client area, so
# the client's centre is lower than the screen's by half the caption and border at most.
read -r screen_width screen_height <<<"$(xdotool getdisplaygeometry)"
centre_x=$((x + width / 2))
centre_y=$((y + height / 2))
offset_x=$((centre_x - screen_width / 2))
offset_y=$((centre_y - screen_height / 2))
if [ "${offset_x#-}" -gt 2 ] || [ "$offset_y" -lt 0 ] || [ "$offset_y" -gt 30 ]; then
  fail "window not centred: client centre at $centre_x,$centre_y on a ${screen_width}x${screen_height} screen"
fi

# The form's background beside a browse button, and the button's face between its 2-pixel
# raised edge and the focus rectangle.
read -r left top _ height <<<"$(control_rect Command1)"
for _ in $(seq 1 20); do
  [ "$(pixel $((left - 2)) $((top + 2)))" = "$background" ] && break
  sleep 0.5
done
colour=$(pixel $((left - 2)) $((top + 2)))
[ "$colour" = "$background" ] || fail "background is $colour, designed $background"
colour=$(pixel $((left + 2)) $((top + height / 2)))
[ "$colour" = "$browse_face" ] || fail "browse button face is $colour, designed $browse_face"
echo "background $background, browse button face $browse_face"

# Waits up to 30 s for a backup folder holding an identical copy; sets copied to it.
wait_for_copy() {
  copied=
  for _ in $(seq 1 60); do
    for copy in "$work"/backups/AutoBackup_*/database.vrk; do
      [ -f "$copy" ] && cmp -s "$data/database.vrk" "$copy" && copied=$copy
    done
    [ -n "$copied" ] && return
    sleep 0.5
  done
}

read -r left top width height <<<"$(control_rect Command2)"
xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2)) click 1
wait_for_copy
[ -n "$copied" ] || {
  find "$work/backups" >&2
  cat "$work/program/errorlog.txt" >&2 2>/dev/null || true
  fail "clicking Run Now made no identical copy of the database in 30 s"
}
[ ! -e "$work/program/errorlog.txt" ] || { cat "$work/program/errorlog.txt" >&2; fail "errors logged"; }
echo "Run Now made $(basename "$(dirname "$copied")") with an identical copy"

# Run Now is greyed while its run works and takes clicks again once the window has its end.
run_now_id=$(sed -n 's/^id Command2 //p' "$work/layout.txt")
run_now_enabled() { [ "$(wine "$probe" enabled "$run_now_id" 2>/dev/null | tr -d '\r')" = enabled ]; }
for _ in $(seq 1 60); do run_now_enabled && break; sleep 0.5; done
run_now_enabled || fail "Run Now is still greyed 30 s after its backup was made"

# Return presses Run Now wherever the focus is: Tab takes the focus from Run Now, which the
# click gave it, to the first browse button, whose own press would open the folder picker.
rm -rf "$work"/backups/AutoBackup_*
xdotool key Tab Return
wait_for_copy
[ -n "$copied" ] || { find "$work/backups" >&2; fail "Return on a browse button made no backup in 30 s"; }
echo "Return with the focus on a browse button made $(basename "$(dirname "$copied")")"

# The mouse resting on the database box shows its whole path.
read -r left top width height <<<"$(control_rect Text2)"
xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2))
sleep 0.2
xdotool mousemove --window "$window" $((left + width / 2 + 3)) $((top + height / 2))
expected=$(windows_path "$data")
tips=
for _ in $(seq 1 20); do
  tips=$(wine "$probe" tooltip 2>/dev/null | tr -d '\r') || true
  grep -qxF "$expected" <<<"$tips" && break
  sleep 0.5
done
grep -qxF "$expected" <<<"$tips" || fail "the database box's tooltip is '$tips', not '$expected'"
if [ -n "${VRK_TOOLTIP_SCREENSHOT:-}" ]; then import -window root "$VRK_TOOLTIP_SCREENSHOT"; fi
echo "the database box's tooltip is its whole path"

x_window "$window" close
for _ in $(seq 1 40); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$pid" 2>/dev/null && fail "the program is still running 20 s after a close request"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status after a close request"
echo "a close request ended the program with status 0"
