# Sourced by the end-to-end tests of the notification-area icon, with `exe` (the program) set
# (the test's other arguments are passed on) and the tools the test needs besides these in `tools`. Checks the tools, finds a Python with
# D-Bus (`py`), runs the test again under Xvfb on a session bus of its own, and gives it a work
# folder that is also HOME, `wait_for`, `fail`, background processes ended at exit (`pids`),
# `start_program`, `find_main_window`, `fake_xdg_open` and `was_opened`.
for tool in Xvfb dbus-run-session xwininfo "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
# Debian's python3-dbus and python3-gi belong to the system's Python, which another python3
# first on the PATH may not see.
py=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import dbus, dbus.mainloop.glib, gi.repository.GLib' 2>/dev/null; then
    py=$candidate
    break
  fi
done
[ -n "$py" ] || { echo "missing python3-dbus or python3-gi"; exit 1; }
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1024x768x24" \
    dbus-run-session -- bash "$0" "$exe" "${@:2}"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing of the user's: the tray's configuration and the login entry stay in here.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME" "$work/program" "$work/data" "$work/backups"

wait_for() {  # seconds, then a command that succeeds once the thing is there
  local tries=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
fail() { echo "$*"; exit 1; }

# An xdg-open first on the PATH that writes down what the desktop is asked to open, one
# argument a line; `was_opened URL` succeeds once URL was asked for.
fake_xdg_open() {
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' "$work/opened" > "$work/bin/xdg-open"
  chmod +x "$work/bin/xdg-open"
  export PATH="$work/bin:$PATH"
}
was_opened() { grep -qxF "$1" "$work/opened" 2>/dev/null; }

# Sets `window` to the program's main window; fails while there is none.
window=
find_main_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1)
  [ -n "$window" ]
}

# The program in a folder of its own, with a database and both folders set; `program` is its
# process.
start_program() {
  cp "$exe" "$work/program/"
  printf 'VRK\0database' > "$work/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$work/backups" "$work/data" \
    > "$work/program/settings.ini"
  "$work/program/vrk-auto-backup" > "$work/output.log" 2>&1 &
  program=$!
  pids+=("$program")
}
