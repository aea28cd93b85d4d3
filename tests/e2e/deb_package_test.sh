#!/usr/bin/env bash
# The Debian package, built by cpack from a build folder: it installs the program under
# /usr/bin with its desktop entry and icon, names the libraries the binary needs, and the
# program unpacked from it, run by a user who cannot write beside it, shows its window and
# keeps its error log in that user's folder.
set -euo pipefail
build=$(realpath "$1")
for tool in cpack dpkg-deb dpkg-shlibdeps Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
# The window part talks to the X server, so everything runs under an X server of its own
# (xvfb.sh). Access control is off so that a user other than the one who started the server can
# connect.
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-ac -screen 0 1280x1024x24" bash "$0" "$build"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
package=$(find "$work/package" -maxdepth 1 -name 'vrk-auto-backup_*.deb')
[ "$(printf '%s\n' "$package" | grep -c .)" -eq 1 ] || fail "expected one .deb, found: $package"
echo "built $(basename "$package")"

# The dependencies come from the binary: the C library and the Qt libraries it links.
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 libqt6core6 libqt6widgets6; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "Depends: $depends"

root="$work/root"
dpkg-deb -x "$package" "$root"
program="$root/usr/bin/vrk-auto-backup"
desktop="$root/usr/share/applications/vrk-auto-backup.desktop"
icon="$root/usr/share/icons/hicolor/32x32/apps/vrk-auto-backup.png"
[ -x "$program" ] || fail "no executable /usr/bin/vrk-auto-backup"
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$icon" ] || fail "no icon in the hicolor theme"
grep -qx 'Exec=vrk-auto-backup' "$desktop" || fail "the desktop entry does not start the program"
grep -qx 'Icon=vrk-auto-backup' "$desktop" || fail "the desktop entry names another icon"
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "icon is no PNG"
if readelf -S "$program" | grep '\.debug_' >/dev/null; then fail "the packaged binary is not stripped"; fi
extra=$(cd "$root" && find . -type f | sort | grep -vxF -e ./usr/bin/vrk-auto-backup \
  -e ./usr/share/applications/vrk-auto-backup.desktop \
  -e ./usr/share/icons/hicolor/32x32/apps/vrk-auto-backup.png || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"
echo "the package holds the program, its desktop entry and its icon"

# The program folder must be one the running user cannot write, as /usr/bin is. Root writes
# anywhere, so as root the program runs as nobody; anyone else gets the folder made read-only.
home="$work/home"
mkdir -p "$home"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  # runuser lives in sbin, which a minimal PATH may leave out.
  PATH="$PATH:/usr/sbin:/sbin"
  command -v runuser >/dev/null || fail "missing runuser"
  chmod 755 "$work"
  chown nobody "$home"
  run_as=(runuser -u nobody --)
else
  chmod a-w "$root/usr/bin"
fi
"${run_as[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/config" DISPLAY="$DISPLAY" \
  "$program" > "$work/output.log" 2>&1 &
pid=$!

window=
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^VRK Auto Backup v' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/output.log"; fail "the program ended at start"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/output.log"; fail "no window captioned VRK Auto Backup"; }
echo "window: $(xdotool getwindowname "$window")"

# Run Now with no folders chosen fails, and the failure goes to the error log.
log="$home/config/vrk-auto-backup/errorlog.txt"
sleep 0.5
[ ! -e "$log" ] || { cat "$log"; fail "errors logged before Run Now"; }
xdotool windowfocus --sync "$window"
xdotool key Return
for _ in $(seq 1 100); do
  [ -s "$log" ] && break
  sleep 0.1
done
[ -s "$log" ] || { find "$home" "$root/usr/bin" >&2; fail "no error log in the user's folder"; }
for name in errorlog.txt settings.ini; do
  [ ! -e "$root/usr/bin/$name" ] || fail "$name was written beside the program"
done
echo "error log in the user's folder:"
cat "$log"
