#!/usr/bin/env bash
# The real program under Xvfb restores a backup through its restore window, opened from the
# icon's menu (a StatusNotifierItem watcher on a session bus of its own, as
# status_notifier_test.sh has it) and worked with the keyboard: first refused while another
# process holds the database open (a sleep with the file on an fd), nothing changed; then,
# with the holder gone, the backup put in place byte for byte, the old database kept as
# database.vrk.before-restore_..., and both outcomes in the error log. VRK_RESTORE_SCREENSHOT
# names a file to keep a picture of the window in.
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool cmp sha256sum)
[ -z "${VRK_RESTORE_SCREENSHOT:-}" ] || tools+=(import)
source "$here/desktop_session.sh"

"$py" "$here/status_notifier.py" watch "$work/items" "$work/ready" > "$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 test -e "$work/ready" || { cat "$work/watcher.log"; fail "the watcher did not start"; }

# Two backups of the last days, with their digests as the program writes them; the newer one
# is restored. No run is made meanwhile, so the cleanup never sees them.
backup() {  # days ago, time, content size in KiB
  local folder
  folder="$work/backups/AutoBackup_$(date -d "$1 days ago" +%m-%d-%Y)_$2"
  mkdir -p "$folder"
  head -c "$(($3 * 1024))" /dev/urandom > "$folder/database.vrk"
  (cd "$folder" && sha256sum database.vrk > database.vrk.sha256)
  echo "$folder"
}
older=$(backup 3 12-01-00-AM 64)
newer=$(backup 1 10-01-05-PM 1536)
start_program
printf 'VRK\0the database of today' > "$work/data/database.vrk"
cp "$work/data/database.vrk" "$work/today.vrk"

wait_for 20 test -s "$work/items" || { cat "$work/output.log"; fail "the icon never registered"; }
item=$(head -1 "$work/items")
sni() { "$py" "$here/status_notifier.py" "$item" "$@"; }
restore_item_on() { sni menu | grep -xF "Restore…" >/dev/null; }
wait_for 10 restore_item_on || { sni menu; fail "no Restore… in the menu"; }

window=
find_window() {
  window=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null | head -1)
  [ -n "$window" ]
}
# Opens the restore window from the menu, selects the newest backup (the first row) with the
# keyboard, presses Restore (Return) and answers the question with Yes.
restore_newest() {
  sni click "Restore…"
  wait_for 20 find_window || { cat "$work/output.log"; fail "no restore window"; }
  question=
  find_question() {
    question=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null |
      grep -vx "$window" | head -1)
    [ -n "$question" ]
  }
  # The rows come from the disk after the window shows: until they are there the keys select
  # nothing and Return meets a greyed Restore, so on a busy machine they are sent again. End
  # before Home: a list that had its rows when it took the focus already has the first row as
  # its current one, unselected, and Home alone would not move.
  for _ in 1 2 3 4; do
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    sleep 0.5
    xdotool key --clearmodifiers End Home
    sleep 0.3
    xdotool key --clearmodifiers Return
    wait_for 5 find_question && break
  done
  [ -n "$question" ] || fail "no question before the restore"
  xdotool windowfocus --sync "$question" 2>/dev/null || xdotool windowfocus "$question"
  sleep 0.3
  xdotool key --clearmodifiers alt+y
}
log() { cat "$work/program/errorlog.txt" 2>/dev/null || true; }
kept() { compgen -G "$work/data/database.vrk.before-restore_*" || true; }

# Refused while another process holds the database open.
sleep 600 3<>"$work/data/database.vrk" &
holder=$!
pids+=("$holder")
restore_newest
refused() { log | grep -q '^Restore Failed! - Date & Time: .* - Restore From:'"$newer"' - Restore To:'"$work/data/database.vrk"; }
wait_for 20 refused || { log; fail "no Restore Failed! line while the database was held open"; }
log | grep -qF "database.vrk is open in another program; close it and try again" ||
  { log; fail "the refusal does not say why"; }
cmp "$work/data/database.vrk" "$work/today.vrk" || fail "the held database changed"
[ -z "$(kept)" ] || fail "a refused restore kept a copy: $(kept)"
[ "$(ls "$work/data")" = database.vrk ] || fail "the refused restore left $(ls "$work/data")"
echo "refused while another process held the database open; nothing changed"
kill "$holder"
wait "$holder" 2>/dev/null || true

# The same again with the holder gone: the window is still open, the row still selected.
xdotool key --clearmodifiers Escape
sleep 0.5
restore_newest
restored() { log | grep -q '^Database restored - Date & Time: .* - Restore From:'"$newer"' - Kept As:'; }
wait_for 30 restored || { log; fail "no Database restored line"; }
cmp "$work/data/database.vrk" "$newer/database.vrk" || fail "the database is not the backup"
[ "$(kept | wc -l)" -eq 1 ] || fail "kept copies: $(kept)"
copy=$(kept)
[[ "$(basename "$copy")" =~ ^database\.vrk\.before-restore_[0-9]{2}-[0-9]{2}-[0-9]{4}_[0-9]{2}-[0-9]{2}-[0-9]{2}-(AM|PM)$ ]] ||
  fail "kept as $copy"
cmp "$copy" "$work/today.vrk" || fail "the kept copy is not the old database"
log | grep -qF " - Kept As:$copy" || { log; fail "the log does not say where the old one is"; }
[ "$(ls "$work/data" | wc -l)" -eq 2 ] || fail "left in the database folder: $(ls "$work/data")"
cmp "$older/database.vrk" "$older/database.vrk" && [ -d "$older" ] || fail "a backup went"
echo "restored $(basename "$newer") byte for byte; the old database kept as $(basename "$copy")"
if [ -n "${VRK_RESTORE_SCREENSHOT:-}" ]; then
  sleep 0.5
  import -window root "$VRK_RESTORE_SCREENSHOT"
fi
kill -0 "$program" || fail "the program did not stay up"
