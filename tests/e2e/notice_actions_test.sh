#!/usr/bin/env bash
# The real program under Xvfb on a session bus of its own, with a recording notification
# service that clicks the button of each notification: a "Run Now" (Return in the window) is
# announced with "Open backup folder", which opens the new backup's folder; a failed run is
# announced with critical urgency, names the missing database and opens the error log. A fake
# xdg-open on the PATH writes down what the desktop was asked to open. The service is then
# replaced by one that shows no actions: the program asks it anew and sends no buttons.
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool)
source "$here/desktop_session.sh"

notices() { cat "$work/notices.jsonl" 2>/dev/null || true; }
lines() { wc -l < "$work/notices.jsonl" 2>/dev/null || echo 0; }
has_lines() { [ "$(lines)" -ge "$1" ]; }
asked() { wc -l < "$work/notices.jsonl.capabilities" 2>/dev/null || echo 0; }
start_server() {
  rm -f "$work/ready"
  "$py" "$here/notification_server.py" "$work/notices.jsonl" "$work/ready" "$@" \
    >> "$work/server.log" 2>&1 &
  server=$!
  pids+=("$server")
  wait_for 10 test -e "$work/ready" ||
    { echo "the notification service did not start"; cat "$work/server.log"; exit 1; }
}
start_server --invoke open

fake_xdg_open
opened() { cat "$work/opened" 2>/dev/null || true; }

start_program
wait_for 20 find_main_window || { echo "no window"; cat "$work/output.log"; exit 1; }
run_now() {
  xdotool windowmap "$window" 2>/dev/null || true
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.3
  xdotool key --clearmodifiers Return
}
# The notice of line n, checked by a few lines of Python: entry is the notice.
check() {
  "$py" - "$work/notices.jsonl" "$1" "$2" <<'PY'
import json, sys
entry = json.loads(open(sys.argv[1]).readlines()[int(sys.argv[2]) - 1])
try:
    exec(sys.argv[3])
except AssertionError as error:
    sys.exit("notice %s: %s\n%s" % (sys.argv[2], error, json.dumps(entry, ensure_ascii=False)))
PY
}

# A backup made by hand: its folder is offered, and opened by the click.
run_now
made() { compgen -G "$work/backups/AutoBackup_*/database.vrk" >/dev/null; }
wait_for 20 made || { echo "Run Now made no backup"; cat "$work/output.log"; exit 1; }
folder=$(ls "$work/backups" | grep '^AutoBackup_' | head -1)
wait_for 10 has_lines 1 || fail "no notice of the backup"
check 1 "
assert entry['body'] == 'Backup made: $folder', 'the body'
assert entry['actions'] == ['default', 'Open backup folder', 'open', 'Open backup folder'], 'the actions'
assert entry['hints'].get('urgency') == 1, 'normal urgency'
"
want="file://$work/backups/$folder"
wait_for 10 was_opened "$want" ||
  { echo "the click did not open $want; opened:"; opened; cat "$work/output.log"; exit 1; }
echo "the backup's notice opened $want"

# A failed run: critical, naming the database, opening the error log.
rm "$work/data/database.vrk"
sleep 1.1
run_now
wait_for 20 has_lines 2 || { echo "no notice of the failed run"; notices; exit 1; }
check 2 "
assert entry['body'].startswith('Backup failed: $work/data/database.vrk: '), 'names the database'
assert '..' not in entry['body'], 'one full stop'
assert entry['actions'] == ['default', 'Open error log', 'open', 'Open error log'], 'the actions'
assert entry['hints'].get('urgency') == 2, 'critical urgency'
"
want="file://$work/program/errorlog.txt"
wait_for 10 was_opened "$want" ||
  { echo "the click did not open $want; opened:"; opened; exit 1; }
echo "the failure's notice is critical and opened $want"
grep -q "Backup failed: " "$work/program/errorlog.txt" &&
  fail "the notice's words went into the error log"
[ "$(asked)" -eq 1 ] || fail "the capabilities were asked $(asked) times of one service"

# Another service, without actions, in its place: asked anew, and no buttons are sent.
kill -TERM "$server"
wait "$server" 2>/dev/null || true
start_server --no-actions
sleep 1.1
echo "Run Now at $(date +%s.%N)"
run_now
wait_for 20 has_lines 3 ||
  { echo "no notice from the new service at $(date +%s.%N)"; notices;
    cat "$work/notices.jsonl.capabilities"; cat "$work/server.log"; exit 1; }
check 3 "
assert entry['actions'] == [], 'no actions where none are shown'
assert entry['hints'].get('urgency') == 2, 'critical urgency'
"
[ "$(asked)" -eq 2 ] || fail "the new service was not asked for its capabilities ($(asked))"
echo "the replacing service, without actions, got the notice without buttons"
[ "$(wc -l < "$work/opened")" -eq 2 ] || { echo "opened more than was clicked:"; opened; exit 1; }
kill -0 "$program" || fail "the program did not stay up"
