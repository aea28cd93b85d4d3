#!/usr/bin/env bash
# The Windows program's --help and --version under Wine, with no display: written to standard
# output redirected to a file or a pipe, in Windows' line ends, exit code 0; an unknown option
# says so on standard error and ends with 2. Uses the caller's WINEPREFIX when one is set.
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
