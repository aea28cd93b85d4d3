#!/usr/bin/env bash
# The runner of the Windows tests (wine_test.sh) with a stand-in for wine: it passes the
# program's output and exit code through, and says what happened when the program ended in
# failure before it wrote anything.
# Usage: wine_test_runner_test.sh path/to/wine_test.sh
set -euo pipefail
runner=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A prefix that needs nothing done, and Wine's tools as stand-ins: wine does what $FAKE_WINE says.
export WINEPREFIX="$work/prefix"
mkdir -p "$WINEPREFIX" "$work/bin"
touch "$WINEPREFIX/system.reg"
echo disable >"$WINEPREFIX/.update-timestamp"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
printf '#!/bin/sh\necho "wineboot was run" >&2\nexit 0\n' >"$work/bin/wineboot"
# shellcheck disable=SC2016 # expanded by the stand-in
printf '#!/bin/bash\neval "$FAKE_WINE"\n' >"$work/bin/wine"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

run() {  # what the stand-in wine does; sets status, out and err
  # Into a pipe read to its end, as CTest reads a test's output.
  set +e
  FAKE_WINE=$1 "$runner" program.exe --gtest_filter=A.B "a b" 2>"$work/err" | cat >"$work/out"
  status=${PIPESTATUS[0]}
  set -e
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
reported() { grep -q '^wine_test: ' <<<"$err"; }

run 'printf "%s|" "$@"; exit 0'
[ "$status" -eq 0 ] || fail "a passing program ended with $status"
[ "$out" = "program.exe|--gtest_filter=A.B|a b|" ] || fail "the arguments reached wine as: $out"
! reported || fail "a passing program was reported: $err"

run 'echo "[  FAILED  ] A.B (0 ms)"; echo "a failure" >&2; exit 1'
[ "$status" -eq 1 ] || fail "a failing test ended with $status"
[ "$out" = "[  FAILED  ] A.B (0 ms)" ] || fail "its output: $out"
[ "$err" = "a failure" ] || fail "a test that wrote its failure was reported too: $err"

run 'echo "[ RUN      ] A.B"; exit 3'
[ "$status" -eq 3 ] || fail "a program ended mid-test ended with $status"
grep -q "^wine_test: program.exe ended with exit code 3 after [0-9]* ms, its output ending before a test's result$" \
  <<<"$err" || fail "no report of a program that ended mid-test: $err"

run 'exit 1'
[ "$status" -eq 1 ] || fail "a silent failure ended with $status"
grep -q '^wine_test: program.exe ended with exit code 1 after [0-9]* ms, before it wrote anything$' \
  <<<"$err" || fail "no report of a silent failure: $err"
grep -q '^wine_test: Wine wrote nothing on standard error$' <<<"$err" || fail "stderr: $err"
grep -q 'wine server before the start: none; after the end: none$' <<<"$err" ||
  fail "the prefix's server: $err"

run 'echo "wine client error:0: recvmsg: Connection reset by peer" >&2; exit 1'
[ "$(head -n 1 <<<"$err")" = "wine client error:0: recvmsg: Connection reset by peer" ] ||
  fail "Wine's own words were not passed on first: $err"
grep -q "^wine_test: Wine's standard error is above$" <<<"$err" || fail "stderr: $err"

run 'kill -KILL $$'
[ "$status" -eq 137 ] || fail "a killed wine ended with $status"
grep -q '^wine_test: program.exe ended with exit code 137 (signal KILL) after' <<<"$err" ||
  fail "no report of the signal: $err"

# Wine's own start failing at once, with nothing written, is tried once more and told; a
# program that ran a while before failing silently, or a start that fails again, is not.
rm -f "$work/starts" "$WINEPREFIX.restarts"
run 'echo x >>"'"$work"'/starts"; [ "$(wc -l <"'"$work"'/starts")" -gt 1 ] || exit 1; echo passed'
[ "$status" -eq 0 ] || fail "a start that failed at once ended the test with $status: $err"
[ "$out" = "passed" ] || fail "the second start's output: $out"
[ "$(wc -l <"$work/starts")" -eq 2 ] || fail "started $(wc -l <"$work/starts") times"
grep -q '^wine_test: Wine ended with exit code 1 after [0-9]* ms and wrote nothing: its start failed before program.exe ran; starting it once more$' \
  <<<"$err" || fail "the second start was not told: $err"
grep -q 'program.exe --gtest_filter=A.B a b: exit code 1 after' "$WINEPREFIX.restarts" ||
  fail "no line in the log of restarts: $(cat "$WINEPREFIX.restarts" 2>/dev/null)"
rm -f "$work/starts"
run 'echo x >>"'"$work"'/starts"; exit 1'
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/starts")" -eq 2 ] ||
  fail "a start that failed twice: status $status, $(wc -l <"$work/starts") starts"
rm -f "$work/starts"
run 'echo x >>"'"$work"'/starts"; sleep 1.2; exit 1'
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/starts")" -eq 1 ] ||
  fail "a program that ran for a second was started again: $(wc -l <"$work/starts") starts"

# A service the program started keeps the output open; the runner ends all the same.
start=$(date +%s)
run '(sleep 30 &) ; exit 0'
[ $(($(date +%s) - start)) -lt 20 ] || fail "the runner waited for the program's service"
echo "the runner passes output and exit codes through, reports silent failures and starts Wine once more after a start that failed at once"
