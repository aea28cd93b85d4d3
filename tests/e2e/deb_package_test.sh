#!/usr/bin/env bash
# The Debian package, built by cpack from a build folder: it installs the program under
# /usr/bin, hardened and stripped, with its desktop entry, icons, manual page, AppStream data,
# copyright and changelog, names the libraries the binary needs, and the program unpacked from
# it, run by a user who cannot write beside it, shows its window and keeps its error log in
# that user's folder.
set -euo pipefail
build=$(realpath "$1")
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog Xvfb xdotool file readelf man \
  desktop-file-validate appstreamcli; do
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
doc="$root/usr/share/doc/vrk-auto-backup"
manual="$root/usr/share/man/man1/vrk-auto-backup.1.gz"
metainfo="$root/usr/share/metainfo/org.vrk_auto_backup.VrkAutoBackup.metainfo.xml"
icon_sizes=(16 24 32 48 64 128 256)
expected=(./usr/bin/vrk-auto-backup ./usr/share/applications/vrk-auto-backup.desktop
  ./usr/share/doc/vrk-auto-backup/changelog.gz ./usr/share/doc/vrk-auto-backup/copyright
  ./usr/share/icons/hicolor/scalable/apps/vrk-auto-backup.svg
  ./usr/share/lintian/overrides/vrk-auto-backup ./usr/share/man/man1/vrk-auto-backup.1.gz
  ./usr/share/metainfo/org.vrk_auto_backup.VrkAutoBackup.metainfo.xml)
for size in "${icon_sizes[@]}"; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/vrk-auto-backup.png")
done
files=$(cd "$root" && find . -type f | sort)
[ "$files" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "the package holds other files than expected:
$(diff <(printf '%s\n' "${expected[@]}" | sort) <(printf '%s\n' "$files") || true)"
echo "the package holds the program, its desktop entry, icons, manual page and documents"

[ -x "$program" ] || fail "/usr/bin/vrk-auto-backup is not executable"
grep -qx 'Exec=vrk-auto-backup' "$desktop" || fail "the desktop entry does not start the program"
grep -qx 'Icon=vrk-auto-backup' "$desktop" || fail "the desktop entry names another icon"
grep -q '^Keywords=.' "$desktop" || fail "the desktop entry has no keywords"
desktop-file-validate "$desktop" || fail "desktop-file-validate finds fault with the desktop entry"

# Every size of the icon is a PNG of that size; the scalable one is SVG.
for size in "${icon_sizes[@]}"; do
  picture="$root/usr/share/icons/hicolor/${size}x${size}/apps/vrk-auto-backup.png"
  grep -q "^PNG image data, $size x $size," <<<"$(file -b "$picture")" ||
    fail "the ${size}x${size} icon is $(file -b "$picture")"
done
grep -q SVG <<<"$(file -b "$root/usr/share/icons/hicolor/scalable/apps/vrk-auto-backup.svg")" ||
  fail "the scalable icon is no SVG"

# The binary: stripped of debugging data and of the compilers' notes, and hardened as Debian
# builds its packages (PIE, relocations read-only and bound at start, canaries, checked calls).
sections=$(readelf -SW "$program")
if grep -q '\.debug_' <<<"$sections"; then fail "the packaged binary is not stripped"; fi
if grep -q ' \.comment ' <<<"$sections"; then fail "the packaged binary keeps .comment"; fi
grep -q 'Type: *DYN' <<<"$(readelf -hW "$program")" || fail "the binary is not position-independent"
grep -q GNU_RELRO <<<"$(readelf -lW "$program")" || fail "the binary has no read-only relocations"
grep -q 'BIND_NOW' <<<"$(readelf -dW "$program")" || fail "the binary binds its symbols lazily"
symbols=$(readelf --dyn-syms -W "$program")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "the binary has no stack protector"
# The checked calls come with the optimiser, which a Debug build (the ThreadSanitizer one) lacks.
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Debug' "$build/CMakeCache.txt"; then
  echo "a Debug build: no fortified functions expected"
else
  grep -Eq '__[a-z_]+_chk(@| )' <<<"$symbols" || fail "the binary calls no fortified functions"
fi

# The documents: a machine-readable copyright file, and a changelog whose newest entry is the
# package's version, both compressed as Debian wants (no name, no time stamp).
head -1 "$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: ' "$doc/copyright" || fail "the copyright file names no licence"
for compressed in "$doc/changelog.gz" "$manual"; do
  gzip -t "$compressed" || fail "$compressed is no gzip file"
  # Byte 3 holds the header's flags (8: a file name follows); bytes 4 to 7 the time stamp.
  [ "$(od -An -tx1 -j3 -N5 "$compressed" | tr -d ' ')" = 0000000000 ] ||
    fail "$compressed carries a name or a time stamp"
done
zcat "$doc/changelog.gz" > "$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
package_version=$(dpkg-deb -f "$package" Version)
[ "$changelog_version" = "$package_version" ] ||
  fail "the changelog's newest entry is $changelog_version, the package $package_version"

# The description has lines under its summary.
description=$(dpkg-deb -f "$package" Description)
[ "$(grep -c '^ [^ ]' <<<"$description")" -ge 3 ] || fail "no extended description: $description"

# The manual page renders without a warning and has the sections a user looks for.
rendered=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" \
  2>"$work/man.err") || { cat "$work/man.err"; fail "man cannot render the manual page"; }
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "the manual page renders with warnings"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS RESTORE FILES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "the manual page has no section $section"
done
# shellcheck disable=SC2088  # the page's own text, with its tilde
for text in --help --version settings.ini errorlog.txt '~/.config/vrk-auto-backup' \
  AutoBackup_mm-dd-yyyy_hh-mm-ss-AM "sha256sum -c"; do
  grep -qF -- "$text" <<<"$rendered" || fail "the manual page does not mention $text"
done
grep -q "VRK Auto Backup $package_version" <<<"$rendered" ||
  fail "the manual page is not of version $package_version"

# The AppStream data is valid, names the desktop entry and this version's release.
appstreamcli validate --no-net "$metainfo" > "$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli finds fault with the metainfo"; }
grep -qF '<launchable type="desktop-id">vrk-auto-backup.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not name the desktop entry"
grep -qE "<release version=\"$package_version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" \
  "$metainfo" || fail "the metainfo has no release $package_version"
license=$(sed -n 's/^License: //p' "$doc/copyright" | head -1)
grep -qF "<project_license>$license</project_license>" "$metainfo" ||
  fail "the metainfo's licence is not the copyright file's $license"
echo "the documents, the manual page, the icons and the AppStream data are in order"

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
  window=$(xdotool search --onlyvisible --name '^VRK Auto Backup v' 2>/dev/null | head -1 || true)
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
