#!/usr/bin/env bash
# The real program under Xvfb on a session bus of its own, with a recording notification
# service: a "Run Now" (Return in the window) makes a backup and announces it; with the
# database gone, the failure is announced. Where trayer is installed, the program's icon must
# sit in its panel, plain at first and with the warning mark after the failure
# (VRK_TRAY_SCREENSHOT names a file to keep a picture of the screen in).
# With "late" as the second argument the tray starts 3 s after the program, as a panel does at
# login, with no notification service: the icon must appear in it then, with the balloon of a
# notice made meanwhile, and again in the panel that replaces it.
set -euo pipefail
exe=$(realpath "$1")
mode=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool import convert)
source "$here/desktop_session.sh"
command -v trayer >/dev/null || [ "$mode" != late ] || fail "missing trayer"

notices() { cat "$work/notices.jsonl" 2>/dev/null || true; }
has_notice() { grep -qF "$1" "$work/notices.jsonl" 2>/dev/null; }

if [ "$mode" != late ]; then
  "$py" "$here/notification_server.py" "$work/notices.jsonl" "$work/ready" \
    > "$work/server.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -e "$work/ready" ||
    { echo "the notification service did not start"; cat "$work/server.log"; exit 1; }
fi

# A notification area for the icon: trayer's panel in the lower right corner.
panel=
start_panel() {
  trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 \
    >> "$work/trayer.log" 2>&1 &
  pids+=($!)
  trayer_pid=$!
  find_panel() { panel=$(xdotool search --name '^panel$' 2>/dev/null | head -1); [ -n "$panel" ]; }
  wait_for 10 find_panel || { echo "trayer did not start"; cat "$work/trayer.log"; exit 1; }
}
if [ "$mode" = late ]; then
  :
elif command -v trayer >/dev/null; then
  start_panel
else
  echo "no trayer: the icon is not checked"
fi

fake_xdg_open

start_program

wait_for 20 find_main_window || { echo "no window"; cat "$work/output.log"; exit 1; }
icon=
find_icon() {
  icon=$(xwininfo -tree -id "$panel" 2>/dev/null | awk '/"vrk-auto-backup"/ {print $1; exit}')
  [ -n "$icon" ]
}
# Return in the window presses Run Now.
run_now() {
  xdotool windowmap "$window" 2>/dev/null || true
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.3
  xdotool key --clearmodifiers Return
}
# Balloons are windows of the program's own, beside its main window.
balloons() { xwininfo -root -children | grep -c '"vrk-auto-backup": ("vrk-auto-backup"' || true; }

if [ "$mode" = late ]; then
  # A backup made before there is any tray: its notice, with no service to take it, waits.
  run_now
  made() { compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; }
  wait_for 20 made || { echo "Run Now made no backup"; cat "$work/output.log"; exit 1; }
  sleep 3
  [ "$(balloons)" -eq 0 ] || fail "a balloon with no tray to show it from"
  start_panel
  wait_for 10 find_icon ||
    { xwininfo -tree -id "$panel"; fail "the icon did not appear in the tray started later"; }
  echo "the icon appeared in the tray started 3 s after the program"
  shown() { [ "$(balloons)" -eq 1 ]; }
  wait_for 10 shown || { xwininfo -root -children; fail "the notice made meanwhile never showed"; }
  echo "the notice made before the tray came as its balloon"
  if [ -n "${VRK_TRAY_SCREENSHOT:-}" ]; then import -window root "$VRK_TRAY_SCREENSHOT"; fi
  # The panel restarts: the icon goes into the new one.
  kill -TERM "$trayer_pid"
  wait "$trayer_pid" 2>/dev/null || true
  # The new panel may get the old one's window id: the old one must be gone first.
  panel_gone() { ! xwininfo -id "$panel" >/dev/null 2>&1; }
  wait_for 10 panel_gone || fail "the old panel is still there"
  start_panel
  wait_for 10 find_icon || { xwininfo -tree -id "$panel"; fail "no icon in the restarted panel"; }
  echo "the icon is back in the restarted panel"
  kill -0 "$program" || fail "the program did not stay up"
  exit 0
fi

# How many of the icon's pixels are the yellow of the warning mark.
yellow_share() {
  import -window "$icon" "$work/icon.png"
  convert "$work/icon.png" -alpha off -fuzz 15% -fill black +opaque 'rgb(255,210,0)' \
    -fill white -opaque 'rgb(255,210,0)' -format '%[fx:round(mean*w*h)]' info:
}
# How many of the icon's pixels are the blue of the dot a running backup shows.
blue_share() {
  import -window "$icon" "$work/icon.png"
  convert "$work/icon.png" -alpha off -fuzz 10% -fill black +opaque 'rgb(0,90,220)' \
    -fill white -opaque 'rgb(0,90,220)' -format '%[fx:round(mean*w*h)]' info:
}
if [ -n "$panel" ]; then
  wait_for 10 find_icon ||
    { echo "no icon of the program in the tray:"; xwininfo -tree -id "$panel"; exit 1; }
  sleep 0.5
  # The icon's own blue, without the dot: no backup runs yet.
  idle_blue=$(blue_share)
  share=$(yellow_share)
  [ "$share" -eq 0 ] ||
    { echo "the icon carries a warning before any run ($share yellow pixels)"; exit 1; }
  echo "the icon sits in the tray, without a warning"
fi

run_now
# A backup counts once its copy has its final name: the folder is made before the copy.
made() { compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; }
wait_for 20 made || { echo "Run Now made no backup"; cat "$work/output.log"; exit 1; }
folder=$(ls "$work/backups" | grep '^AutoBackup_' | head -1)
cmp "$work/data/database.vrk" "$work/backups/$folder/database.vrk"
wait_for 10 has_notice "Backup made: $folder" ||
  { echo "no notice of the backup $folder; got:"; notices; exit 1; }
"$py" - "$work/notices.jsonl" <<'PY'
import json, sys
entry = json.loads(open(sys.argv[1]).readline())
assert entry["app_name"] == "VRK Auto Backup", entry
assert entry["summary"] == "VRK Auto Backup", entry
assert entry["expire_timeout"] == -1, entry
assert entry["replaces_id"] == 0, entry
PY
echo "Run Now made $folder and announced it"

rm "$work/data/database.vrk"
sleep 1.1  # a new second, for a new folder name
run_now
wait_for 20 has_notice '"body": "Backup failed: ' ||
  { echo "no notice of the failed run; got:"; notices; exit 1; }
count=$(wc -l < "$work/notices.jsonl")
[ "$count" -eq 2 ] || { echo "expected 2 notices, got $count:"; notices; exit 1; }
grep -F '"body": "Backup failed: ' "$work/notices.jsonl" | grep -F 'errorlog.txt' >/dev/null ||
  { echo "the failure notice does not point at the log"; notices; exit 1; }
[ -s "$work/program/errorlog.txt" ] || { echo "the failure was not logged"; exit 1; }
echo "announced: $(grep -o '"body": "Backup failed: [^"]*' "$work/notices.jsonl")"

if [ -n "$panel" ]; then
  warned() { [ "$(yellow_share)" -gt 10 ]; }
  wait_for 5 warned || { echo "the icon shows no warning after the failed run"; exit 1; }
  echo "the icon shows the warning mark ($(yellow_share) yellow pixels)"

  # Without the notification service the notice comes as a balloon from the icon.
  [ "$(balloons)" -eq 0 ] || { echo "a balloon while the service answered"; exit 1; }
  kill -TERM "${pids[0]}"
  wait "${pids[0]}" 2>/dev/null || true
  sleep 1.1
  run_now
  shown() { [ "$(balloons)" -eq 1 ]; }
  wait_for 10 shown || { echo "no balloon without the service"; xwininfo -root -children; exit 1; }
  [ "$(wc -l < "$work/notices.jsonl")" -eq 2 ] ||
    { echo "a notice reached a stopped service"; exit 1; }
  echo "without the service the notice came as a balloon from the icon"
  if [ -n "${VRK_TRAY_SCREENSHOT:-}" ]; then import -window root "$VRK_TRAY_SCREENSHOT"; fi
  # A click on the balloon of a failure opens the error log, through the fake xdg-open.
  balloon=$(xwininfo -root -children | awk '/"vrk-auto-backup": \("vrk-auto-backup"/ {print $1; exit}')
  bx=$(xwininfo -id "$balloon" | awk '/Absolute upper-left X/ {print $4}')
  by=$(xwininfo -id "$balloon" | awk '/Absolute upper-left Y/ {print $4}')
  xdotool mousemove $((bx + 40)) $((by + 20)) click 1
  want="file://$work/program/errorlog.txt"
  wait_for 10 was_opened "$want" ||
    { echo "a click on the balloon did not open $want:"; cat "$work/opened" 2>/dev/null; exit 1; }
  echo "a click on the failure's balloon opened $want"

  # The icon's own menu, as a user opens it: a right click on the icon, then the keyboard.
  # Its items: Show window, Run Now, Restore…, Open backup folder, Open error log (there is one
  # now), Back up a missed night at start, Start at login, Exit.
  # Run Now is greyed while a backup runs, which moves the later items up: the menu is opened
  # only once the icon shows no run.
  idle() { [ "$(blue_share)" -le "$idle_blue" ]; }
  choose() {  # the item's place among the enabled items
    local x y
    wait_for 30 idle || { echo "the icon still shows a backup running"; exit 1; }
    x=$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$icon" | awk '/Absolute upper-left Y/ {print $4}')
    xdotool mousemove $((x + 8)) $((y + 8)) click 3
    sleep 0.7
    for _ in $(seq "$1"); do xdotool key Down; done
    xdotool key Return
  }
  printf 'VRK\0database' > "$work/data/database.vrk"
  backups() { compgen -G "$work/backups/AutoBackup_*/database.vrk" | wc -l; }
  before=$(backups)
  sleep 1.1
  choose 2
  more() { [ "$(backups)" -gt "$before" ]; }
  wait_for 20 more || { echo "the menu's Run Now made no backup"; exit 1; }
  echo "the menu's Run Now made a backup"
  entry="$XDG_CONFIG_HOME/autostart/vrk-auto-backup.desktop"
  choose 7
  wait_for 5 test -f "$entry" || { echo "Start at login wrote no $entry"; exit 1; }
  grep -qxF "Exec=\"$work/program/vrk-auto-backup\"" "$entry" ||
    grep -qxF "Exec=$work/program/vrk-auto-backup" "$entry" ||
    { echo "the login entry starts another program:"; cat "$entry"; exit 1; }
  choose 7
  gone() { [ ! -e "$entry" ]; }
  wait_for 5 gone || { echo "Start at login, turned off, left $entry"; exit 1; }
  echo "the menu's Start at login wrote and removed $entry"
fi
kill -0 "$program" || { echo "the program did not stay up"; exit 1; }
