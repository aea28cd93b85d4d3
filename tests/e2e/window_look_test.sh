#!/usr/bin/env bash
# The real program's windows under Xvfb, in the desktop's light default, a qt6ct dark colour
# scheme with the Fusion style, and GTK's Adwaita-dark through Qt's gtk3 platform theme: every
# text at 4.5:1 or more against its background (the greyed Restore button's at 3:1), measured
# in screenshots where the layout tables put each control, in the main window and in the
# restore window (opened from the icon's menu, a StatusNotifierItem watcher on the test's
# session bus); and the keyboard focus visible on the main window's push buttons (a button's
# rectangle with and without the focus). VRK_LOOK_SCREENSHOTS names a folder to keep the
# pictures in.
#
# Usage: window_look_test.sh path/to/vrk-auto-backup path/to/vrk_print_layout
#                             path/to/vrk_theme_probe
set -euo pipefail
exe=$(realpath "$1")
print_layout=$(realpath "$2")
theme_probe=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool import convert sha256sum)
source "$here/desktop_session.sh"
[ -f /usr/share/qt6ct/colors/darker.conf ] || fail "missing qt6ct's darker colour scheme"
# Nothing of the caller's desktop: each case names its theme, and the light one is Qt's own.
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE GTK_THEME XDG_CURRENT_DESKTOP DESKTOP_SESSION

"$print_layout" 96 >"$work/layout.txt"
"$print_layout" 96 restore >"$work/restore-layout.txt"
# Paths long enough to fill both boxes with text.
long="$work/a folder with a long name to fill the box/and another one inside it"
mkdir -p "$long/data" "$long/backups"
# Two backups of the last days for the restore window's list, one with its digest.
for days in 1 3; do
  folder="$long/backups/AutoBackup_$(date -d "$days days ago" +%m-%d-%Y)_10-01-05-PM"
  mkdir -p "$folder"
  printf 'VRK\0an earlier database' >"$folder/database.vrk"
done
(cd "$folder" && sha256sum database.vrk >database.vrk.sha256)
"$py" "$here/status_notifier.py" watch "$work/items" "$work/ready" >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 test -e "$work/ready" || { cat "$work/watcher.log"; fail "the watcher did not start"; }

restore_window=
find_restore_window() {
  restore_window=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null | head -1)
  [ -n "$restore_window" ]
}
shoot() { import -window "${2:-$window}" -depth 8 "$work/$1.ppm"; }
keep() {
  if [ -n "${VRK_LOOK_SCREENSHOTS:-}" ]; then
    mkdir -p "$VRK_LOOK_SCREENSHOTS"
    convert "$work/$1.ppm" "$VRK_LOOK_SCREENSHOTS/$1.png"
  fi
}
registered() { [ "$(wc -l <"$work/items" 2>/dev/null || echo 0)" -ge "$1" ]; }
# The pointer off the windows: no control drawn as under the mouse.
xdotool mousemove 0 0

# Starts the program in the theme the environment of its arguments gives it, and checks it.
check_theme() {  # name, light|dark (the theme's faces), then NAME=VALUE...
  local theme=$1 shade=$2
  shift 2
  echo "== $theme"
  # The theme must have taken effect: a dark one gives Qt light text, a light one dark text.
  local probe text
  probe=$(env "$@" "$theme_probe" 2>/dev/null)
  echo "$probe" | tr '\n' ' '
  echo
  text=$(sed -n 's/^window_text #//p' <<<"$probe")
  [ -n "$text" ] || fail "the theme probe printed no text colour"
  local sum=$((16#${text:0:2} + 16#${text:2:2} + 16#${text:4:2}))
  if [ "$shade" = dark ] && [ "$sum" -lt 384 ]; then
    fail "the $theme theme did not take effect: its text is #$text"
  fi
  if [ "$shade" = light ] && [ "$sum" -ge 384 ]; then
    fail "the $theme theme is not light: its text is #$text"
  fi
  cp "$exe" "$work/program/vrk-auto-backup"
  printf 'VRK\0database' >"$long/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$long/backups" "$long/data" \
    >"$work/program/settings.ini"
  env "$@" "$work/program/vrk-auto-backup" >"$work/output.log" 2>&1 &
  program=$!
  pids+=("$program")
  wait_for 30 find_main_window || { cat "$work/output.log"; fail "no window"; }
  "$py" "$here/x11_window.py" "$window" restore
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 1
  # The focus starts on the first button in the Tab order, "..." of the database folder;
  # two Tabs take it to Run Now.
  shoot "$theme-first"
  xdotool key --clearmodifiers Tab
  sleep 0.3
  xdotool key --clearmodifiers Tab
  sleep 0.5
  shoot "$theme-run-now"
  keep "$theme-first"
  keep "$theme-run-now"
  # Each button's text is measured with the focus on it and elsewhere.
  for shot in first run-now; do
    "$py" "$here/contrast.py" texts "$work/$theme-$shot.ppm" "$work/layout.txt" ||
      failures+=("a text is hard to read in the $theme theme")
  done
  "$py" "$here/contrast.py" focus "$work/$theme-first.ppm" "$work/$theme-run-now.ppm" \
    "$work/layout.txt" Command2 || failures+=("Run Now does not show the focus in the $theme theme")
  "$py" "$here/contrast.py" focus "$work/$theme-run-now.ppm" "$work/$theme-first.ppm" \
    "$work/layout.txt" Command1 ||
    failures+=("a \"...\" button does not show the focus in the $theme theme")

  # The restore window, nothing chosen in it: its status asks for a choice, Restore is greyed.
  starts=$((starts + 1))
  wait_for 20 registered "$starts" || { cat "$work/output.log"; fail "the icon never registered"; }
  local item
  item=$(sed -n "${starts}p" "$work/items")
  "$py" "$here/status_notifier.py" "$item" click "Restore…"
  wait_for 20 find_restore_window || { cat "$work/output.log"; fail "no restore window"; }
  xdotool mousemove 0 0
  sleep 1
  shoot "$theme-restore" "$restore_window"
  keep "$theme-restore"
  "$py" "$here/contrast.py" texts "$work/$theme-restore.ppm" "$work/restore-layout.txt" \
    CommandRestore=3 || failures+=("a text is hard to read in the $theme theme's restore window")
  "$py" "$here/x11_window.py" "$window" close
  wait "$program" || fail "the program ended with status $?"
}

mkdir -p "$XDG_CONFIG_HOME/qt6ct"
cat >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf" <<CONF
[Appearance]
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
custom_palette=true
style=Fusion
CONF

# Every theme is tried, and what failed in each told at the end.
failures=()
starts=0
check_theme light light
check_theme qt6ct-darker dark QT_QPA_PLATFORMTHEME=qt6ct
check_theme gtk3-adwaita-dark dark QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
[ ${#failures[@]} -eq 0 ] || fail "$(printf '%s\n' "${failures[@]}")"
echo "every text readable and the focus visible in every theme"
