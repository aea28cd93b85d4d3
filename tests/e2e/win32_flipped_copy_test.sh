#!/usr/bin/env bash
# The Windows program under Wine and Xvfb with its backup folder on a disk that gives back other
# bytes than it was given, reached through Wine's drive Z:: vrk_flip_fs (flip_fs.cpp, built here
# for Linux) flips one byte of every read of the new copy, under its temporary name and its own;
# the kept copy reads back right.
# A Run Now must fail: no folder of it left, no temporary copy, the kept copy and its digest file
# as they were, "Auto Backup Failed!" and a report after it in errorlog.txt.
#
# Usage: win32_flipped_copy_test.sh VRK_Auto_Backup.exe
# Skipped (77) without root or FUSE.
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*"
  exit 1
}
source "$here/flip_mount.sh"
flip_can_run
for tool in Xvfb wine wineserver xdotool python3 sha256sum g++ pkg-config; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
pkg-config --exists fuse3 || fail "missing libfuse3-dev"
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$here/xvfb.sh" -s "-screen 0 1024x768x24" bash "$0" "$exe"
fi

source "$here/wine_session.sh"
# The program and Wine first, whose files on the mount would hold it, then the mount.
extra_cleanup() {
  if [ -n "$pid" ]; then
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  unmount_flip
}

# The file system, from the one source the Linux build uses too.
flip_fs="$work/vrk_flip_fs"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -o "$flip_fs" "$here/flip_fs.cpp" $(pkg-config --cflags --libs fuse3) ||
  fail "cannot build vrk_flip_fs"

backing="$work/backing"
kept=AutoBackup_12-20-2026_12-01-00-AM
mkdir -p "$backing/$kept" "$work/program" "$work/data"
head -c 200000 /dev/urandom >"$backing/$kept/database.vrk"
(cd "$backing/$kept" && sha256sum database.vrk >database.vrk.sha256)
# The nightly check adds its note of a copy read back (database.vrk.read-again); nothing else
# of a kept copy may change.
kept_before=$(kept_files "$backing")
mount_flip "$backing" "$work/backups" --pattern="AutoBackup_!(${kept#AutoBackup_})/@(database.vrk|*.partial)"

cp "$exe" "$work/program/VRK_Auto_Backup.exe"
head -c 3000000 /dev/urandom >"$work/data/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
  "$(windows_path "$work/backups")" "$(windows_path "$work/data")" >"$work/program/settings.ini"

setsid wine "$work/program/VRK_Auto_Backup.exe" >"$work/wine.log" 2>&1 &
pid=$!
window=
find_window() {
  window=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1) || true
  [ -n "$window" ]
}
# A new Wine prefix is set up at the first start, which takes a while.
wait_for 120 find_window || { cat "$work/wine.log"; fail "no window in 120 s"; }

# Return presses Run Now; the window starts minimized, so it is restored first.
python3 "$here/x11_window.py" "$window" restore
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 0.3
xdotool key --clearmodifiers Return

log="$work/program/errorlog.txt"
# A failed run removes its folder, maybe while find walks it: what vanished is no copy.
made_copies() {
  find "$work/backups" -mindepth 2 -maxdepth 2 -name database.vrk ! -path "*/$kept/*" \
    2>/dev/null || true
}
run_ended() { grep -q '^Auto Backup Failed!' "$log" 2>/dev/null || [ -n "$(made_copies)" ]; }
wait_for 90 run_ended || { cat "$work/wine.log"; fail "Run Now neither failed nor made a copy"; }
made=$(made_copies)
if [ -n "$made" ]; then
  [ "$(sha256sum <"$made")" = "$(sha256sum <"$work/data/database.vrk")" ] ||
    fail "Run Now made $made, a copy that reads back otherwise than the database" \
      "($(flips) reads flipped)"
  fail "Run Now made $made although every read-back was flipped"
fi
[ "$(flips)" -gt 0 ] || fail "Run Now failed without the copy being read back (no read flipped)"
only_kept() { [ "$(find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P ')" = "$kept " ]; }
wait_for 10 only_kept ||
  fail "the backup folder holds $(find "$work/backups" -mindepth 1 -maxdepth 1 -printf '%P ')"
[ "$(kept_files "$backing")" = "$kept_before" ] ||
  fail "the kept copy or its digest changed"
# The failed line is followed by the report of what was read back.
tr -d '\r' <"$log" | awk '/^Auto Backup Failed!/ { failed = 1; next } failed && NF { report = 1 }
  END { exit !report }' || { cat "$log"; fail "no report after the Auto Backup Failed! line"; }
# Failed for what the disk gave back, not for anything else on the way.
grep -q 'read back' "$log" || { cat "$log"; fail "the report does not tell of the read-back"; }
kill -0 "$pid" || fail "the program did not stay up"
echo "Run Now failed, $(flips) reads flipped; errorlog.txt:"
tr -d '\r' <"$log"
if [ -n "${VRK_PROOF_SCREENSHOT:-}" ]; then import -window root "$VRK_PROOF_SCREENSHOT"; fi
