#!/usr/bin/env bash
# Another real user who can write the program folder and the backup root (a group both are in)
# tries to have the real program, under Xvfb on a session bus of its own, work through names of
# theirs: errorlog.txt is a link to the victim's ~/.bashrc, settings.ini.tmp a link to another
# file of the victim's, a folder named 'AutoBackup_";cd;touch pwned;"' lies in the root for the
# cleanup to report, and they hold the lock file beside the settings with a note naming a
# socket of their own, which answers. The victim's start must still show its window, make the
# night's catch-up backup and check a kept copy (which writes settings.ini), leave the victim's
# files as they were and settings.ini a plain file, and tell the refusals in notices.
# With "names" as the second argument the other user holds no lock: the names alone.
# Needs root (useradd, runuser); skips otherwise.
#
# Usage: other_user_test.sh path/to/vrk-auto-backup [names]
set -euo pipefail
exe=$(realpath "$1")
with_lock=$([ "${2:-}" = names ] && echo no || echo yes)
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "SKIP: a second user needs root"; exit 77; }
for tool in useradd userdel groupadd groupdel runuser sha256sum date; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool"; exit 77; }
done
tools=(xdotool)
source "$here/desktop_session.sh"

other=vrk-other-$$
group=vrk-share-$$
groupadd "$group"
useradd -M -N -g "$group" -s /usr/sbin/nologin -d /nonexistent "$other"
trap 'cleanup; for p in $(pgrep -u "$other" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done; userdel "$other" 2>/dev/null || true; groupdel "$group" 2>/dev/null || true' EXIT
as_other() { runuser -u "$other" -- "$@"; }

chmod 755 "$work"
mkdir -p "$work/victim" "$work/other"
chown "$other" "$work/other"
chgrp "$group" "$work/program" "$work/backups"
chmod 2775 "$work/program" "$work/backups"
printf 'alias ls=ls\n' > "$work/victim/.bashrc"
printf 'the victim'"'"'s secret\n' > "$work/victim/secret"
before=$(sha256sum "$work/victim/.bashrc" "$work/victim/secret")

cp "$exe" "$work/program/"
printf 'VRK\0database' > "$work/data/database.vrk"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\ncatchupatstart=1\r\n' \
  "$work/backups" "$work/data" > "$work/program/settings.ini"
# A kept copy of three nights ago for the night's check to read.
kept="$work/backups/AutoBackup_$(date -d '3 days ago' +%m-%d-%Y)_12-01-00-AM"
mkdir "$kept"
printf 'VRK\0an older database' > "$kept/database.vrk"
(cd "$kept" && sha256sum database.vrk > database.vrk.sha256)

# The other user's names.
undated='AutoBackup_";cd;touch pwned;"'
as_other ln -s "$work/victim/.bashrc" "$work/program/errorlog.txt"
as_other ln -s "$work/victim/secret" "$work/program/settings.ini.tmp"
as_other mkdir "$work/backups/$undated"
# The lock, held by the other user, naming a socket of theirs that answers every connection.
[ "$with_lock" = no ] || as_other "$py" - "$work/program/.vrk-auto-backup.lock" "$work/other/socket" "$work/other/ready" \
  > "$work/other/log" 2>&1 <<'PY' &
import fcntl, os, socket, sys
lock = open(sys.argv[1], "a+")
fcntl.flock(lock, fcntl.LOCK_EX)
lock.truncate(0)
lock.write("socket=%s\nprocess=%d\n" % (sys.argv[2], os.getpid()))
lock.flush()
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[2])
server.listen(8)
open(sys.argv[3], "w").close()
while True:
    server.accept()[0].close()
PY
if [ "$with_lock" = yes ]; then
  pids+=("$!")
  wait_for 10 test -e "$work/other/ready" || { cat "$work/other/log"; fail "the other user holds no lock"; }
fi

"$py" "$here/notification_server.py" "$work/notices.jsonl" "$work/notices.ready" \
  >> "$work/server.log" 2>&1 &
pids+=("$!")
wait_for 10 test -e "$work/notices.ready" || fail "the notification service did not start"

began=$SECONDS
"$work/program/vrk-auto-backup" > "$work/output.log" 2>&1 &
program=$!
pids+=("$program")
shows_window() { find_main_window || ! kill -0 "$program" 2>/dev/null; }
wait_for 30 shows_window
kill -0 "$program" 2>/dev/null ||
  { cat "$work/output.log"; fail "the program ended after $((SECONDS - began)) s with no window (status $(wait "$program"; echo $?))"; }
find_main_window || fail "no window"
echo "the program runs beside the other user's lock: $(head -1 "$work/output.log")"

made() { compgen -G "$work/backups/AutoBackup_$(date +%m-%d-%Y)_*/database.vrk" >/dev/null; }
wait_for 60 made || { cat "$work/output.log"; fail "no catch-up backup was made"; }
checked() { grep -q '^checkedlast=' "$work/program/settings.ini" 2>/dev/null; }
wait_for 60 checked || fail "the night's check wrote no settings"
echo "backup made and settings written: $(grep '^checkedlast=' "$work/program/settings.ini" | tr -d '\r')"

[ "$(sha256sum "$work/victim/.bashrc" "$work/victim/secret")" = "$before" ] ||
  fail "a file of the victim's changed: $(cat "$work/victim/.bashrc" "$work/victim/secret")"
[ -f "$work/program/settings.ini" ] && [ ! -L "$work/program/settings.ini" ] ||
  fail "settings.ini is no longer a plain file: $(ls -l "$work/program/settings.ini")"
[ -L "$work/program/errorlog.txt" ] && [ -L "$work/program/settings.ini.tmp" ] ||
  fail "the other user's links were replaced: $(ls -la "$work/program")"
[ -z "$(find "$work" /root /tmp -maxdepth 3 -name pwned 2>/dev/null)" ] || fail "a command from a folder name ran"
notice_with() { grep -qF "$1" "$work/notices.jsonl" 2>/dev/null; }
texts=("other users can change the settings there" "The error log cannot be written"
       "never written through")
[ "$with_lock" = no ] || texts+=("another user's program holds it")
for text in "${texts[@]}"; do
  wait_for 20 notice_with "$text" ||
    { cat "$work/notices.jsonl" 2>/dev/null || true; fail "no notice says: $text"; }
done
echo "told: $(grep -o '"body": "[^"]*"' "$work/notices.jsonl" | head -3 | tr '\n' ' ')"

echo "the victim's files are unchanged, settings.ini is a plain file, every refusal was told"
