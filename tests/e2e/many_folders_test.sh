#!/usr/bin/env bash
# The real program under Xvfb over a backup folder of 20,000 backups, 5,000 of them expired
# (14 days old or more), each holding a small copy: the window is sent _NET_WM_PING every
# 10 ms while "Run Now" cleans and copies, and answers every ping within 50 ms. Afterwards
# exactly the 5,000 expired folders are gone and the new backup holds an identical copy.
#
# Usage: many_folders_test.sh path/to/vrk-auto-backup path/to/vrk_wm_ping
set -euo pipefail
exe=$(realpath "$1")
wm_ping=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool comm)
source "$here/desktop_session.sh"

longest_allowed_ms=50

# The backups, named as the program names them by the local date: expired ones 14 to 213 days
# old, kept ones 1 to 12 days old (still kept if midnight passes during the test), a few
# hundred of them to a day.
"$py" - "$work/backups" "$work/expired.txt" "$work/kept.txt" <<'EOF'
import datetime, os, sys
root, expired_list, kept_list = sys.argv[1:]
today = datetime.date.today()
def name(days_old, second):
    day = today - datetime.timedelta(days=days_old)
    hour, minute = second // 3600, second // 60 % 60
    return "AutoBackup_%s_%02d-%02d-%02d-%s" % (day.strftime("%m-%d-%Y"), hour % 12 or 12, minute,
                                                second % 60, "AM" if hour < 12 else "PM")
expired = [name(14 + i % 200, i // 200 * 37) for i in range(5000)]
kept = [name(1 + i % 12, i // 12 * 37) for i in range(15000)]
assert len(set(expired + kept)) == 20000
for folder in expired + kept:
    os.mkdir(os.path.join(root, folder))
    with open(os.path.join(root, folder, "database.vrk"), "wb") as copy:
        copy.write(b"VRK\0an earlier database")
for path, names in ((expired_list, expired), (kept_list, kept)):
    with open(path, "w") as listing:
        listing.write("".join(n + "\n" for n in sorted(names)))
EOF
echo "made $(find "$work/backups" -mindepth 1 -maxdepth 1 | wc -l) backup folders"

start_program
wait_for 30 find_main_window || { cat "$work/output.log"; fail "no window"; }
"$py" "$here/x11_window.py" "$window" restore

# The pings start before "Run Now" and end once its backup is made.
"$wm_ping" "$window" "$work/stop" "$work/ping-ready" >"$work/ping.txt" &
pinger=$!
pids+=("$pinger")
answered() { [ -e "$work/ping-ready" ]; }
wait_for 30 answered || fail "the window answered no ping"

# Return in the window presses Run Now.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers Return
# The new backup carries today's date, or tomorrow's if midnight passed meanwhile.
made() {
  compgen -G "$work/backups/AutoBackup_$(date +%m-%d-%Y)_*/database.vrk" >/dev/null ||
    compgen -G "$work/backups/AutoBackup_$(date -d tomorrow +%m-%d-%Y)_*/database.vrk" >/dev/null
}
wait_for 120 made || { cat "$work/output.log"; fail "Run Now made no backup in 120 s"; }
# What the run does after its copy is measured too.
sleep 1
touch "$work/stop"
wait "$pinger" || fail "the pinger failed: $(cat "$work/ping.txt")"
read -r _ pings longest p99 unanswered <"$work/ping.txt"
echo "ping replies during Run Now: $pings, longest $longest ms, 99th percentile $p99 ms," \
  "$unanswered unanswered at the end"

ls "$work/backups" | sort >"$work/after.txt"
left=$(comm -12 "$work/expired.txt" "$work/after.txt" | wc -l)
lost=$(comm -23 "$work/kept.txt" "$work/after.txt")
new=$(comm -13 "$work/kept.txt" "$work/after.txt" | grep -vxFf "$work/expired.txt" || true)
[ "$left" -eq 0 ] || fail "$left of the 5,000 expired backups are still there"
[ -z "$lost" ] || fail "backups that are not expired were deleted: $(head -3 <<<"$lost")..."
[ "$(wc -l <<<"$new")" -eq 1 ] || fail "expected one new backup, found: $new"
cmp "$work/data/database.vrk" "$work/backups/$new/database.vrk" ||
  fail "the new backup $new holds another database"
! compgen -G "$work/backups/$new/*.partial" >/dev/null || fail "$new holds a temporary copy"
[ ! -e "$work/program/errorlog.txt" ] || { cat "$work/program/errorlog.txt"; fail "a log entry"; }
echo "the 5,000 expired backups are gone, the 15,000 others kept, $new made"

awk -v longest="$longest" -v allowed="$longest_allowed_ms" 'BEGIN { exit !(longest < allowed) }' ||
  fail "the window took $longest ms to answer a ping during Run Now (allowed: under" \
    "$longest_allowed_ms ms)"
echo "every ping answered within $longest_allowed_ms ms"
