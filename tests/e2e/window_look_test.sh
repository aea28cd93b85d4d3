#!/usr/bin/env bash
# The real main window under Xvfb, in the desktop's light default, a qt6ct dark colour scheme
# with the Fusion style, and GTK's Adwaita-dark through Qt's gtk3 platform theme: every text
# at 4.5:1 or more against its background, measured in a screenshot where the layout table
# puts each control; and the keyboard focus visible on each push button (its rectangle with
# and without the focus). VRK_LOOK_SCREENSHOTS names a folder to keep the pictures in.
#
# Usage: window_look_test.sh path/to/vrk-auto-backup path/to/vrk_print_layout
set -euo pipefail
exe=$(realpath "$1")
print_layout=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool import convert xev)
source "$here/desktop_session.sh"
# Xvfb resets itself when its last client leaves, and refuses or drops the clients that come
# meanwhile: between two programs one client stays connected.
xev -root -event property >/dev/null &
pids+=($!)
[ -f /usr/share/qt6ct/colors/darker.conf ] || fail "missing qt6ct's darker colour scheme"

"$print_layout" 96 >"$work/layout.txt"
# Paths long enough to fill both boxes with text.
long="$work/a folder with a long name to fill the box/and another one inside it"
mkdir -p "$long/data" "$long/backups"

window=
find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1)
  [ -n "$window" ]
}
shoot() { import -window "$window" -depth 8 "$work/$1.ppm"; }
# The shortcut wherever the pointer was: no control shown as under the mouse.
xdotool mousemove 0 0

# Starts the program in the theme the environment of its arguments gives it, and checks it.
check_theme() {  # name, then NAME=VALUE...
  local theme=$1
  shift
  echo "== $theme"
  cp "$exe" "$work/program/vrk-auto-backup"
  printf 'VRK\0database' >"$long/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$long/backups" "$long/data" \
    >"$work/program/settings.ini"
  env "$@" "$work/program/vrk-auto-backup" >"$work/output.log" 2>&1 &
  program=$!
  pids+=("$program")
  wait_for 30 find_window || { cat "$work/output.log"; fail "no window"; }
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
  if [ -n "${VRK_LOOK_SCREENSHOTS:-}" ]; then
    mkdir -p "$VRK_LOOK_SCREENSHOTS"
    convert "$work/$theme-first.ppm" "$VRK_LOOK_SCREENSHOTS/$theme.png"
  fi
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
check_theme light QT_QPA_PLATFORMTHEME=
check_theme qt6ct-darker QT_QPA_PLATFORMTHEME=qt6ct
check_theme gtk3-adwaita-dark QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
[ ${#failures[@]} -eq 0 ] || fail "$(printf '%s\n' "${failures[@]}")"
echo "every text readable and the focus visible in every theme"
