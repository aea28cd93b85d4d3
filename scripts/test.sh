#!/usr/bin/env bash
# Builds everything and runs every test, headless: the Linux build natively, the Windows build
# cross-compiled with mingw-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# A fresh machine may have no locale at all; Wine then cannot make the non-ASCII folders some
# tests use. Everything below runs in UTF-8 unless the caller chose a locale.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then
  export LANG=C.UTF-8
fi
bash scripts/deps.sh cmake ninja-build g++ libtsan2 libgtest-dev qt6-base-dev libssl-dev libsqlite3-dev sqlite3 libxcb1-dev \
  xvfb xauth xdotool x11-utils imagemagick python3 faketime fonts-dejavu-core dpkg-dev file \
  libx11-dev libglib2.0-bin dbus-daemon python3-dbus python3-gi trayer dosfstools fusefat \
  exfat-fuse exfatprogs xfsprogs btrfs-progs fuse3 libfuse3-dev pkg-config e2fsprogs \
  g++-mingw-w64-x86-64-posix wine wine64 googletest lintian appstream nsis python3-pyatspi \
  fonts-wqy-microhei at-spi2-core qt6ct qt6-gtk-platformtheme gnome-themes-extra man-db \
  desktop-file-utils tcl xz-utils clang libclang-rt-14-dev
jobs=$(nproc)

echo "== Linux build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_WARNINGS_AS_ERRORS=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Settings fuzzer"
# libFuzzer with clang, from a fixed seed and the inputs in tests/fuzz/corpus, for at most a
# minute: every write of a settings value keeps the file readable and every other value.
bash tests/fuzz/run.sh 60

echo "== Linux Release build"
# A Release build optimises harder and warns of what the other build cannot see (reads past an
# array's end among them): every target is built so, warnings as errors.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVRK_WARNINGS_AS_ERRORS=ON
cmake --build build-release

echo "== Linux ThreadSanitizer build"
# Every target built with -fsanitize=thread, a little optimised and with line numbers for the
# reports. Its programs stop at the first report with exit code 66 (testing/tsan_options.cpp),
# which fails the test: the engine tests, the window tests and the end-to-end tests of the real
# program all run under it.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DVRK_SANITIZE=thread -DVRK_WARNINGS_AS_ERRORS=ON
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -j "$jobs"

echo "== Windows build, tests under Wine"
# A Wine prefix of the build's own, and a drive letter Q: for the drive-root test.
export WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build-win/drive-q
# What counts is the prefix wineboot makes, not its status (a 64-bit prefix has no syswow64 and
# says so). Once, on a loaded machine, it made none; it is tried again, and what it said shown.
for try in 1 2 3; do
  wineboot -i >build-win/wineboot.log 2>&1 || true
  [ ! -d "$WINEPREFIX/dosdevices" ] || break
  echo "wineboot -i made no Wine prefix (try $try of 3); it said:"
  cat build-win/wineboot.log
  wineserver -k 2>/dev/null || true
done
[ -d "$WINEPREFIX/dosdevices" ] || { echo "no Wine prefix could be made"; exit 1; }
ln -sfn "$PWD/build-win/drive-q" "$WINEPREFIX/dosdevices/q:"
# Windows 10 and later have SQLite in System32 (winsqlite3.dll), which the program loads; Wine has
# none, so a stand-in built from Debian's sqlite3 source goes there (64-bit System32 of this prefix).
bash scripts/winsqlite3-standin.sh build-win/winsqlite3
cp build-win/winsqlite3/winsqlite3.dll "$WINEPREFIX/drive_c/windows/system32/winsqlite3.dll"
export VRK_TEST_DRIVE=Q:
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-win
# One wine server for the whole run, ended with it. A wine client whose server leaves while it
# starts ends at once with exit code 1 and no output; a server started by a client leaves the
# moment its last client does (Debian's wineserver runs with -p0), and one with a linger time
# leaves after a pause in the run's use of the prefix (the end-to-end tests use prefixes of
# their own). The tests' runner (tests/wine_test.sh) says so when a test ends that way.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'WINEPREFIX="$PWD/build-win/wine" wineserver -k 2>/dev/null || true' EXIT
status=0
ctest --test-dir build-win --output-on-failure -j "$jobs" || status=$?
# Starts of Wine that failed at once and were made again (tests/wine_test.sh).
if [ -s "$WINEPREFIX.restarts" ]; then
  echo "Wine failed to start and was started once more for:"
  cat "$WINEPREFIX.restarts"
fi
[ "$status" -eq 0 ] || exit "$status"

echo "== Windows release executable"
# What users copy: a Release build, stripped. Its tests are built too, for the warnings the
# optimiser finds in them.
cmake -S . -B build-win-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVRK_WARNINGS_AS_ERRORS=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-win-release
release=build-win-release/app/win32/VRK_Auto_Backup.exe
if grep -q '\.debug_' <<<"$(x86_64-w64-mingw32-objdump -h "$release")"; then
  echo "FAIL: $release carries debugging sections" >&2
  exit 1
fi
echo "$release: $(stat -c %s "$release") bytes, stripped"

echo "== Packages"
rm -f build/packages/vrk-auto-backup_*.deb
cpack --config build/CPackConfig.cmake -G DEB -B build/packages
# Debian's own checks of the package, the pedantic ones too: an error or a warning fails, and
# so does any of the notes below, which this package had once and must not have again.
deb=$(echo build/packages/vrk-auto-backup_*.deb)
lintian -EIL +pedantic --fail-on error,warning "$deb" 2>&1 | tee build/packages/lintian.log
notes='binary-has-unneeded-section|desktop-entry-lacks-keywords-entry|hardening-no-bindnow'
notes+='|hardening-no-fortify-functions'
if grep -E "^I: vrk-auto-backup: ($notes)( |\$)" build/packages/lintian.log; then
  echo "FAIL: lintian notes of $deb above" >&2
  exit 1
fi
cpack --config build-win-release/CPackConfig.cmake -G ZIP -B build-win-release/packages
zip=$(ls build-win-release/packages/VRK_Auto_Backup-*-win64.zip)
# Listed first, then searched: `lister | grep -q` ends the lister early, which pipefail takes
# for a failure.
listing=$(cmake -E tar tf "$zip")
for name in VRK_Auto_Backup.exe "Read Me.txt"; do
  grep -qF "/$name" <<<"$listing" || { echo "FAIL: $zip lacks $name" >&2; exit 1; }
done
# The per-user setup program beside the zip (NSIS), installed and uninstalled under Wine.
cmake --build build-win-release --target vrk_installer
setup=$(ls build-win-release/packages/VRK_Auto_Backup-*-win64-setup.exe)
bash tests/e2e/win32_installer_test.sh "$setup" build-win-release/installer/VRK_Auto_Backup.exe
wineserver -k || true
