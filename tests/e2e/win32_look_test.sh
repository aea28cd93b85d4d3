#!/usr/bin/env bash
# The Win32 windows' look, the main window's and the restore window's, at 96, 144, 168 and
# 240 DPI: Wine takes the screen's DPI from the prefix's registry (HKCU\Control Panel\Desktop,
# LogPixels) when a program starts, so the test program runs once for each, in one Wine prefix
# under one X server.
# Usage: win32_look_test.sh path/to/vrk_win32_look_tests.exe [gtest arguments...]
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -ge 1 ] || fail "usage: $0 vrk_win32_look_tests.exe [gtest arguments...]"
tests=$(realpath "$1")
shift
[ -f "$tests" ] || fail "no test program at $tests"
for tool in Xvfb wine wineserver; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done

if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" bash "$0" "$tests" "$@"
fi

source "$(dirname "$0")/wine_session.sh"

for dpi in ${VRK_LOOK_DPIS:-96 144 168 240}; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    fail "could not set LogPixels to $dpi"
  echo "== $dpi DPI"
  VRK_EXPECT_DPI=$dpi wine "$tests" "$@" || fail "the window's look at $dpi DPI"
done
