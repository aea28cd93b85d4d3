#!/usr/bin/env bash
# The program installed where the package puts it, /usr/bin/vrk-auto-backup:
# - --help and --version print and end with 0 with no display at all, an unknown option ends
#   with 2 and says so on stderr;
# - run by root, who could write in /usr/bin, it writes nothing there: the error log and the
#   settings go to ~/.config/vrk-auto-backup, and a settings.ini that an older version left in
#   /usr/bin is carried over once and left as it was.
# /usr/bin is not touched: the test runs in a mount namespace of its own, with an overlay on
# /usr/bin whose upper folder receives the program and catches whatever else is written there.
# Usage: installed_program_test.sh PROGRAM VERSION
set -euo pipefail
program=$(realpath "$1")
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root for a mount namespace with an overlay on /usr/bin"
  exit 77
fi
for tool in unshare Xvfb xdotool; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" bash "$0" "$@"
fi
if [ -z "${VRK_TEST_IN_NAMESPACE:-}" ]; then
  # A namespace whose mounts stay private needs a root that is a mount point, which a chroot
  # may not have; without one the overlay would be seen outside, so the test does not run.
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "no mount namespace with private mounts here (is / a mount point?)"
    exit 77
  fi
  # Mounts made in the namespace end with it, whatever happens to this script.
  VRK_TEST_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  umount /usr/bin 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$work/upper,workdir=$work/overlay-work" \
  /usr/bin || fail "cannot mount an overlay on /usr/bin"
installed=/usr/bin/vrk-auto-backup
[ ! -e "$installed" ] || fail "$installed is there already"
cp "$program" "$installed"

# --help and --version with no display: before the window, and before any look for a running
# program, which would make the user's folder.
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/quiet-home")
# Runs the program with the options and checks its exit code and what it printed on stdout and
# stderr (an empty pattern: nothing at all).
check_answer() {  # expected-code stdout-pattern stderr-pattern option...
  local code=$1 out=$2 err=$3 status=0
  shift 3
  "${no_display[@]}" "$installed" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" -eq "$code" ] || fail "$* ended with $status, not $code: $(cat "$work/stdout" "$work/stderr")"
  if [ -z "$out" ]; then
    [ ! -s "$work/stdout" ] || fail "$* printed on stdout: $(cat "$work/stdout")"
  else
    grep -Eq "$out" "$work/stdout" || fail "$* printed on stdout: $(cat "$work/stdout")"
  fi
  if [ -z "$err" ]; then
    [ ! -s "$work/stderr" ] || fail "$* printed on stderr: $(cat "$work/stderr")"
  else
    grep -Eq "$err" "$work/stderr" || fail "$* printed on stderr: $(cat "$work/stderr")"
  fi
}
check_answer 0 "^VRK Auto Backup ${version//./\\.}\$" "" --version
check_answer 0 '^Usage: vrk-auto-backup ' "" --help
check_answer 0 '^  -h, --help ' "" -h
check_answer 2 "" "^vrk-auto-backup: unknown option '--bogus'" --bogus
[ ! -e "$work/quiet-home" ] || fail "--help or --version made $(find "$work/quiet-home")"
echo "--help, -h and --version answer with no display; --bogus is refused with 2"

# What an older version, run as root, left beside the program.
mkdir -p "$work/data" "$work/older-root"
older=$'[main]\r\nbackuplocation='"$work/older-root"$'\r\ndatabaselocation='"$work/data"$'\r\n'
printf '%s' "$older" > "$work/older-settings.ini"
cp "$work/older-settings.ini" /usr/bin/settings.ini

home="$work/home"
mkdir -p "$home"
env -u XDG_CONFIG_HOME HOME="$home" DISPLAY="$DISPLAY" "$installed" >"$work/output.log" 2>&1 &
pid=$!
window=
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^VRK Auto Backup v' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/output.log"; fail "the program ended at start"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/output.log"; fail "no window captioned VRK Auto Backup"; }

# Run Now: the database folder holds no database, so the run fails and logs it.
user="$home/.config/vrk-auto-backup"
log="$user/errorlog.txt"
xdotool windowfocus --sync "$window"
xdotool key Return
for _ in $(seq 1 100); do
  [ -s "$log" ] && break
  sleep 0.1
done
[ -s "$log" ] || { find "$home" "$work/upper" >&2; fail "no error log in $user"; }
grep -q "Auto Backup Failed! - .* - Save From:$work/data/database.vrk - Save To:$work/older-root/" \
  "$log" || { cat "$log"; fail "the log does not hold the failed run"; }
echo "error log in the user's folder:"
cat "$log"

cmp "$work/older-settings.ini" "$user/settings.ini" || fail "the older settings were not carried over"
cmp "$work/older-settings.ini" /usr/bin/settings.ini || fail "the older settings file was changed"
# The overlay's upper folder holds every entry made or changed in /usr/bin.
written=$(cd "$work/upper" && find . -mindepth 1 | sort | grep -vxF -e ./vrk-auto-backup \
  -e ./settings.ini || true)
[ -z "$written" ] || fail "written in /usr/bin: $written"
echo "nothing written in /usr/bin; the older settings were carried over to $user"
