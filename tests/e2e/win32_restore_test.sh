#!/usr/bin/env bash
# The Windows program under Wine and Xvfb restores a backup through its restore window, opened
# with the icon's menu command and worked with the keyboard: first refused while another Wine
# process holds the database open sharing nothing, nothing changed; then, with the holder gone,
# the backup put in place byte for byte, the old database kept as
# database.vrk.before-restore_..., and both outcomes in the error log.
#
# Usage: win32_restore_test.sh VRK_Auto_Backup.exe vrk_window_probe.exe vrk_file_holder.exe
# VRK_RESTORE_SCREENSHOT names a file to keep a picture of the window in.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 3 ] || fail "usage: $0 VRK_Auto_Backup.exe vrk_window_probe.exe vrk_file_holder.exe"
exe=$(realpath "$1")
probe=$(realpath "$2")
holder=$(realpath "$3")
for tool in Xvfb wine wineserver xdotool cmp sha256sum; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1280x1024x24" \
    bash "$0" "$exe" "$probe" "$holder"
fi
source "$(dirname "$0")/wine_session.sh"

# The ids of the menu's Restore… and of the restore window's status, from the tables.
here=$(cd "$(dirname "$0")/../.." && pwd)
restore_command=$(sed -n 's/.*Command::kRestore, *\(0x[0-9A-Fa-f]*\),.*/\1/p' "$here/app/tray_menu.h")
status_id=$(sed -n 's/.*"LabelStatus", *Role::kStatus, *\([0-9]*\),.*/\1/p' "$here/app/restore_layout.h")
[ -n "$restore_command" ] && [ -n "$status_id" ] || fail "no ids in the tables"

mkdir -p "$work/program" "$work/data" "$work/backups"
cp "$exe" "$work/program/VRK_Auto_Backup.exe"
backup() {  # days ago, time, size in KiB
  local folder
  folder="$work/backups/AutoBackup_$(date -d "$1 days ago" +%m-%d-%Y)_$2"
  mkdir -p "$folder"
  head -c "$(($3 * 1024))" /dev/urandom >"$folder/database.vrk"
  (cd "$folder" && sha256sum database.vrk >database.vrk.sha256)
  echo "$folder"
}
older=$(backup 3 12-01-00-AM 64)
newer=$(backup 1 10-01-05-PM 1536)
printf 'VRK\0the database of today' >"$work/data/database.vrk"
cp "$work/data/database.vrk" "$work/today.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
  "$(windows_path "$work/backups")" "$(windows_path "$work/data")" >"$work/program/settings.ini"

setsid wine "$work/program/VRK_Auto_Backup.exe" >"$work/wine.log" 2>&1 &
pid=$!
main=
find_main() { main=$(xdotool search --name '^VRK Auto Backup v1\.0\.0$' 2>/dev/null | head -1); [ -n "$main" ]; }
wait_for 120 find_main || { cat "$work/wine.log" >&2; fail "no window in 120 s"; }

window=
find_window() {
  window=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null | head -1)
  [ -n "$window" ]
}
status() { wine "$probe" text "$status_id" 2>/dev/null | tr -d '\r'; }
listed() { status | grep -q '^Choose the backup to restore\.$\|^This backup\|^The backup of'; }
# Opens the restore window with the menu's command, selects the newest backup (the first row)
# with the keyboard, presses Restore (Return) and answers the question with Yes.
restore_newest() {
  wine "$probe" command VrkAutoBackupFrmMain "$restore_command" 2>/dev/null ||
    fail "the menu's command did not reach the window"
  wait_for 20 find_window || fail "no restore window"
  wait_for 20 listed || fail "the backups were not listed: $(status)"
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.5
  xdotool key --clearmodifiers Home
  sleep 0.3
  xdotool key --clearmodifiers Return
  question=
  find_question() {
    question=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null |
      grep -vx "$window" | head -1) || true
    [ -n "$question" ]
  }
  wait_for 10 find_question || fail "no question before the restore"
  xdotool windowfocus --sync "$question" 2>/dev/null || xdotool windowfocus "$question"
  sleep 0.3
  xdotool key --clearmodifiers y
}
log() { tr -d '\r' 2>/dev/null <"$work/program/errorlog.txt" || true; }
kept() { compgen -G "$work/data/database.vrk.before-restore_*" || true; }
win_newer=$(windows_path "$newer")
win_database=$(windows_path "$work/data/database.vrk")

# Refused while another Wine process holds the database open, sharing nothing.
setsid wine "$holder" open-until "$win_database" none "$(windows_path "$work/stop")" \
  >"$work/holder.log" 2>&1 &
holder_pid=$!
extra_cleanup() { touch "$work/stop"; kill -KILL -- "-$holder_pid" 2>/dev/null || true; }
wait_for 60 grep -q holding "$work/holder.log" || { cat "$work/holder.log"; fail "the holder holds nothing"; }
restore_newest
refused() { log | grep -qF "Restore Failed! - Date & Time: " && log | grep -qF " - Restore From:$win_newer - Restore To:$win_database"; }
wait_for 20 refused || { log; fail "no Restore Failed! line while the database was held open"; }
log | grep -qF "database.vrk is open in another program; close it and try again" ||
  { log; fail "the refusal does not say why"; }
status | grep -qF "was not restored: database.vrk is open in another program" ||
  fail "the window says: $(status)"
cmp "$work/data/database.vrk" "$work/today.vrk" || fail "the held database changed"
[ "$(ls "$work/data")" = database.vrk ] || fail "the refused restore left $(ls "$work/data")"
echo "refused while a Wine process held the database open; nothing changed"
touch "$work/stop"
wait "$holder_pid" 2>/dev/null || true

restore_newest
restored() { log | grep -qF "Database restored - Date & Time: " && log | grep -qF " - Restore From:$win_newer - Kept As:"; }
wait_for 30 restored || { log; fail "no Database restored line"; }
cmp "$work/data/database.vrk" "$newer/database.vrk" || fail "the database is not the backup"
[ "$(kept | wc -l)" -eq 1 ] || fail "kept copies: $(kept)"
copy=$(kept)
[[ "$(basename "$copy")" =~ ^database\.vrk\.before-restore_[0-9]{2}-[0-9]{2}-[0-9]{4}_[0-9]{2}-[0-9]{2}-[0-9]{2}-(AM|PM)$ ]] ||
  fail "kept as $copy"
cmp "$copy" "$work/today.vrk" || fail "the kept copy is not the old database"
log | grep -qF " - Kept As:$(windows_path "$copy")" || { log; fail "the log does not say where the old one is"; }
[ "$(ls "$work/data" | wc -l)" -eq 2 ] || fail "left in the database folder: $(ls "$work/data")"
[ -f "$older/database.vrk" ] || fail "a backup went"
status | grep -qF "is restored. The previous database is kept as $(basename "$copy")." ||
  fail "the window says: $(status)"
echo "restored $(basename "$newer") byte for byte; the old database kept as $(basename "$copy")"
if [ -n "${VRK_RESTORE_SCREENSHOT:-}" ]; then
  sleep 0.5
  import -window root "$VRK_RESTORE_SCREENSHOT"
fi
kill -0 "$pid" || fail "the program did not stay up"
