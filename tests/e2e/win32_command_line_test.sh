#!/usr/bin/env bash
# The Windows program's --help and --version under Wine, with no display: written to standard
# output redirected to a file or a pipe, in Windows' line ends, exit code 0; an unknown option
# says so on standard error and ends with 2. Started with no standard handles and no console
# (as from a shortcut), under an X server of its own, it shows the version in a message box.
# Uses the caller's WINEPREFIX when one is set.
# Usage: win32_command_line_test.sh path/to/VRK_Auto_Backup.exe VERSION
set -euo pipefail
exe=$(realpath "$1")
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v wine >/dev/null || fail "missing wine"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No X server: a message box, or a window, would have nowhere to go.
run() {  # option...; sets status, and leaves stdout and stderr in files
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY wine "$exe" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
}

run --version
[ "$status" -eq 0 ] || fail "--version ended with $status: $(cat "$work/stderr")"
printf 'VRK Auto Backup %s\r\n' "$version" | cmp - "$work/stdout" ||
  fail "--version printed: $(od -c "$work/stdout" | head)"

for option in --help -h; do
  run "$option"
  [ "$status" -eq 0 ] || fail "$option ended with $status"
  head -1 "$work/stdout" | grep -q '^Usage: VRK_Auto_Backup.exe \[--help | --version\]'$'\r''$' ||
    fail "$option printed: $(cat "$work/stdout")"
  grep -q -- '--version  show the version and end' "$work/stdout" || fail "$option: no --version line"
  [ "$(grep -c $'\r$' "$work/stdout")" -eq "$(wc -l <"$work/stdout")" ] ||
    fail "$option: a line without a Windows line end"
done

run --bogus
[ "$status" -eq 2 ] || fail "--bogus ended with $status"
[ ! -s "$work/stdout" ] || fail "--bogus printed on stdout: $(cat "$work/stdout")"
grep -q "^VRK_Auto_Backup.exe: unknown option '--bogus'" "$work/stderr" ||
  fail "--bogus printed on stderr: $(cat "$work/stderr")"

# Into a pipe as well as into a file.
piped=$(env -u DISPLAY -u WAYLAND_DISPLAY wine "$exe" --version | tr -d '\r')
[ "$piped" = "VRK Auto Backup $version" ] || fail "--version into a pipe: $piped"
echo "--help, -h and --version answer into a file and a pipe; --bogus is refused with 2"

# No handles and no console: "start /unix" from Wine's own side starts it so.
command -v Xvfb >/dev/null || fail "missing Xvfb"
command -v xdotool >/dev/null || fail "missing xdotool"
cat >"$work/box.sh" <<'BOX'
set -euo pipefail
exe=$1
# A Wine prefix of its own, whose desktop process has the X server: Wine keeps one per prefix,
# and the runs above had none to give it.
source "$2/wine_session.sh"
setsid wine start /wait /unix "$exe" --version >/dev/null 2>&1 &
pid=$!
box=
for _ in $(seq 1 600); do
  box=$(xdotool search --onlyvisible --name '^VRK Auto Backup$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || { echo "FAIL: no message box came up" >&2; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "FAIL: ended before the box was closed" >&2; exit 1; }
# OK by the keyboard. A box just mapped may refuse the focus for a moment (BadMatch), so
# focus and Return are tried again while the program runs.
for _ in $(seq 1 10); do
  xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
  for _ in $(seq 1 10); do
    kill -0 "$pid" 2>/dev/null || break 2
    sleep 0.1
  done
done
if kill -0 "$pid" 2>/dev/null; then echo "FAIL: still running after OK" >&2; exit 1; fi
wait "$pid"
pid=
BOX
bash "$(dirname "$0")/xvfb.sh" bash "$work/box.sh" "$exe" "$(realpath "$(dirname "$0")")" || fail "--version without handles"
echo "with no handles and no console, --version comes up in a message box"
