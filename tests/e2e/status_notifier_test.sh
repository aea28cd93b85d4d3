#!/usr/bin/env bash
# The real program's icon on a desktop that offers the StatusNotifierItem protocol over D-Bus
# (KDE, GNOME with its extension, most others today) instead of an XEmbed tray: a watcher on a
# session bus of its own, no tray on the X server. The icon must register, carry the state as
# its tooltip, offer the menu, run a backup and write and remove the login entry from it, and
# bring the window up when activated. With "late" as the second argument the watcher starts
# 3 s after the program, as a panel does at login, and later once more, as a panel that
# restarts: the icon must register with each.
set -euo pipefail
exe=$(realpath "$1")
mode=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
tools=()
source "$here/desktop_session.sh"

start_watcher() {
  rm -f "$work/ready"
  "$py" "$here/status_notifier.py" watch "$work/items" "$work/ready" >> "$work/watcher.log" 2>&1 &
  pids+=($!)
  watcher_pid=$!
  wait_for 10 test -e "$work/ready" || { cat "$work/watcher.log"; fail "the watcher did not start"; }
}
window_up() { xwininfo -root -tree | grep '"VRK Auto Backup v1\.0\.0"' >/dev/null; }

if [ "$mode" = late ]; then
  start_program
  wait_for 20 window_up || { cat "$work/output.log"; fail "no window"; }
  sleep 3
  start_watcher
else
  start_watcher
  start_program
fi

wait_for 20 test -s "$work/items" || { cat "$work/output.log"; fail "the icon never registered"; }
item=$(head -1 "$work/items")
sni() { "$py" "$here/status_notifier.py" "$item" "$@"; }
# Qt offers the icon's tooltip as the title of the item's tooltip (its text stays empty), and a
# notice shown by the icon in its place for a while.
# sed reads the whole answer: a reader that stops at its first line breaks the writer's pipe.
tooltip() { sni tooltip | sed -n 1p; }
echo "the icon registered as $item"

# The icon may register before the program has read its settings and set the tooltip.
no_backup_yet() { [ "$(tooltip)" = "No backup yet" ]; }
wait_for 5 no_backup_yet || fail "tooltip before any backup: $(tooltip)"
expected="Show window
Run Now
Restore…
Open backup folder
Open error log (greyed)
-
Back up a missed night at start [ ]
Start at login [ ]
-
Exit"
# "Open backup folder" is offered once the program has looked at the root, a moment after it
# started.
menu_as_expected() { [ "$(sni menu)" = "$expected" ]; }
wait_for 5 menu_as_expected || { sni menu; fail "the menu above is not the one expected"; }
echo "tooltip and menu as expected"

sni click "Run Now"
made() { compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; }
wait_for 20 made || { cat "$work/output.log"; fail "the menu's Run Now made no backup"; }
ok() { tooltip | grep '^Last backup: .* (OK)$' >/dev/null; }
# While the notice of the backup shows, the icon's tooltip is the notice; then the state.
wait_for 15 ok || fail "tooltip after the backup: $(tooltip)"
echo "the menu's Run Now made a backup; tooltip: $(tooltip)"

entry="$XDG_CONFIG_HOME/autostart/vrk-auto-backup.desktop"
sni click "Start at login"
wait_for 5 test -f "$entry" || fail "Start at login wrote no $entry"
grep -q "^Exec=.*$work/program/vrk-auto-backup" "$entry" || { cat "$entry"; fail "wrong Exec"; }
# The menu reaches the desktop over D-Bus a moment after it changed.
checked() { sni menu | grep -xF "Start at login [x]" >/dev/null; }
wait_for 5 checked || fail "Start at login is not checked"
sni click "Start at login"
gone() { [ ! -e "$entry" ]; }
wait_for 5 gone || fail "Start at login, turned off, left $entry"
echo "the menu's Start at login wrote and removed the login entry"

window=$(xwininfo -root -tree | awk '/"VRK Auto Backup v1\.0\.0"/ {print $1; exit}')
[ -n "$window" ] || fail "no window"
# Without a window manager the minimized window is mapped anyway; being brought to the front
# shows in the keyboard focus, which the program asks for then.
focused() { [ "$(($("$py" "$here/x11_window.py" 0 focused)))" -eq "$((window))" ]; }
! focused || fail "the window has the focus before it was asked for"
sni activate
wait_for 5 focused || fail "activating the icon did not bring the window to the front"
echo "activating the icon brought the window to the front"
kill -0 "$program" || fail "the program did not stay up"

if [ "$mode" = late ]; then
  kill -TERM "$watcher_pid"
  wait "$watcher_pid" 2>/dev/null || true
  start_watcher
  again() { [ "$(wc -l < "$work/items")" -ge 2 ]; }
  wait_for 10 again || fail "the icon did not register with the restarted watcher"
  item=$(tail -1 "$work/items")
  wait_for 5 ok || fail "tooltip after the restart: $(tooltip)"
  echo "the icon registered again with the restarted watcher as $item"
fi
