#!/usr/bin/env bash
# The real program under Xvfb backs up a SQLite ledger (sqlite_ledger.py) that a writer changes
# without pause, on an ext4, XFS or btrfs loop mount holding the database folder and the backup
# root. For each journal mode (delete, wal) and writer (small transactions; large ones that
# spill uncommitted pages into the database file and stay open 0.2 s), each Run Now's copy must
# hold one committed state with every transaction committed before the click (integrity_check,
# balances summing to zero and agreeing with the transfers), check against its digest file, be
# marked database.vrk.checked, have no -journal, -wal or -shm beside it, and the log no "Auto
# Backup Failed!"; once the writer has stopped, no companion file is left beside the database.
# Then, in each mode, a writer killed (SIGKILL) inside a large transaction leaves a hot journal
# or a WAL, and the newest backup is restored through the restore window: the restored database
# must be consistent as SQLite opens it there, no companion of the old database left beside it,
# and the old database kept with its companions, which together hold every committed
# transaction. One line per mode and writer sums up the copies and the writer's longest commit
# with and without a backup running.
#
# Usage: sqlite_backup_test.sh vrk-auto-backup ext4|xfs|btrfs
# VRK_SQLITE_ROUNDS (4): Run Nows per mode and writer; VRK_SQLITE_MB (16): the database's size.
set -euo pipefail
exe=$(realpath "$1")
type=$2
here=$(cd "$(dirname "$0")" && pwd)
rounds=${VRK_SQLITE_ROUNDS:-4}
mb=${VRK_SQLITE_MB:-16}
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to attach a loop device and mount it"
[ -c /dev/loop-control ] || skip "no loop devices"
for tool in "mkfs.$type" losetup mountpoint sha256sum; do
  command -v "$tool" >/dev/null || skip "missing $tool"
done
tools=(xdotool)
source "$here/desktop_session.sh" "$exe" "$type"
ledger() { "$py" "$here/sqlite_ledger.py" "$@"; }
ledger now >/dev/null || fail "no Python with sqlite3"

# Room for a database grown by the writers, a copy, a half-made one, a clone and the copies a
# restore keeps; checked folders are removed as the test goes. Sparse.
source "$here/loop_volume.sh" $(((mb * 8 + 1536) << 20))
db="$data/database.vrk"

"$py" "$here/status_notifier.py" watch "$work/items" "$work/watcher.ready" \
  >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 test -e "$work/watcher.ready" || { cat "$work/watcher.log"; fail "no watcher"; }

cp "$exe" "$work/program/"
printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$root" "$data" \
  >"$work/program/settings.ini"
"$work/program/vrk-auto-backup" >>"$work/output.log" 2>&1 &
program=$!
pids+=("$program")
wait_for 20 test -s "$work/items" || { cat "$work/output.log"; fail "the icon never registered"; }
item=$(head -1 "$work/items")
sni() { "$py" "$here/status_notifier.py" "$item" "$@"; }

errorlog="$work/program/errorlog.txt"
log_lines() { if [ -e "$errorlog" ]; then wc -l <"$errorlog"; else echo 0; fi; }
failed_runs() { if [ -e "$errorlog" ]; then grep -c '^Auto Backup Failed!' "$errorlog" || true; else echo 0; fi; }
copies() { find "$root" -mindepth 2 -maxdepth 2 -name database.vrk | sort; }
companions_of() { # FILE: its SQLite companions that exist
  local suffix found=()
  for suffix in -journal -wal -shm; do [ ! -e "$1$suffix" ] || found+=("$(basename "$1$suffix")"); done
  echo "${found[*]}"
}
idle() { ! sni tooltip | grep '^Backup in progress' >/dev/null; }

problems=()
problem() { echo "FAULT: $*"; problems+=("$type $*"); }

# Run Now from the icon's menu; `made` is the copy it made (empty if none), and the run's span
# goes into the writer's windows file.
run_now() {
  local before failed_before log_before
  before=$(copies)
  failed_before=$(failed_runs)
  log_before=$(log_lines)
  ran() { [ "$(copies)" != "$before" ] || [ "$(failed_runs)" -gt "$failed_before" ]; }
  started=$(ledger now)
  sni click "Run Now"
  wait_for $((120 + mb)) ran || fail "Run Now neither made a copy nor failed: $(sni tooltip)"
  wait_for $((60 + mb)) idle || fail "the run did not end: $(sni tooltip)"
  echo "$started $(ledger now)" >>"$windows"
  made=$(comm -13 <(echo "$before") <(copies) | head -1)
  if [ "$(failed_runs)" -gt "$failed_before" ]; then
    problem "$label: Auto Backup Failed!: $(tail -n +"$((log_before + 1))" "$errorlog" | head -5)"
  fi
}

# Checks the copy `made` against the transaction committed before its Run Now; counts it.
check_copy() {
  local committed=$1 folder extra out status
  [ -n "$made" ] || { problem "$label: Run Now made no copy"; return 0; }
  backups=$((backups + 1))
  folder=$(dirname "$made")
  status=0
  out=$(ledger check "$made" --committed-before "$committed" 2>&1) || status=$?
  case $status in
    0) consistent=$((consistent + 1)) whole=$((whole + 1)) ;;
    3) consistent=$((consistent + 1)); problem "$label: $out" ;;
    *) problem "$label: $out" ;;
  esac
  (cd "$folder" && sha256sum -c --quiet database.vrk.sha256 >/dev/null 2>&1) ||
    problem "$label: $(basename "$folder"): the digest file does not check"
  [ -z "$(companions_of "$made")" ] ||
    problem "$label: $(basename "$folder") holds $(companions_of "$made")"
  [ -e "$folder/database.vrk.checked" ] ||
    problem "$label: $(basename "$folder") has no database.vrk.checked"
  extra=$(find "$folder" -mindepth 1 -maxdepth 1 ! -name database.vrk ! -name database.vrk.sha256 \
    ! -name database.vrk.checked -printf '%f ')
  [ -z "$extra" ] || problem "$label: $(basename "$folder") also holds $extra"
}

start_writer() { # kind, extra arguments
  # Not through ledger(): the process to signal is Python's own.
  "$py" "$here/sqlite_ledger.py" write "$db" --log "$writer_log" --kind "$@" >"$work/writer.out" 2>&1 &
  writer_pid=$!
  wait_for 30 test -s "$writer_log" || { cat "$work/writer.out"; fail "the writer committed nothing"; }
}
stop_writer() {
  kill -TERM "$writer_pid"
  wait "$writer_pid" || { cat "$work/writer.out"; fail "$label: the writer failed"; }
  writer_pid=
  grep -v '^holding' "$work/writer.out" | sed 's/^/  /'
}
fresh_database() { # mode
  rm -rf "$data" && mkdir -p "$data"
  ledger create "$db" --mode "$1" --mb "$mb" >/dev/null
  writer_log="$work/writer-${label/\//-}.log"
  windows="$work/windows-${label/\//-}"
  : >"$windows"
}

summary=()
for mode in delete wal; do
  for kind in small large; do
    label="$mode/$kind"
    echo "== $type, journal_mode=$mode, $kind transactions: $rounds Run Nows"
    fresh_database "$mode"
    start_writer "$kind"
    backups=0 consistent=0 whole=0
    for _ in $(seq 1 "$rounds"); do
      # Folder names go by the second; the writer also runs a while with no backup running.
      sleep 1.1
      committed=$(ledger last "$writer_log")
      run_now
      check_copy "$committed"
      # Only the newest copy is kept, for room.
      [ -z "$made" ] || echo "  $(basename "$(dirname "$made")"): txn >= $committed asked"
      copies | head -n -1 | xargs -r -n1 dirname | xargs -r rm -rf
    done
    stop_writer
    left=$(companions_of "$db")
    [ -z "$left" ] || problem "$label: left beside the database with the writer stopped: $left"
    read -r quiet busy <<<"$(ledger commit-times "$writer_log" "$windows")"
    summary+=("$(printf '%-6s %-6s %-5s backups %d/%d  consistent %d  with all commits %d  longest commit: %6.3f s without a backup running, %6.3f s during backups' \
      "$type" "$mode" "$kind" "$backups" "$rounds" "$consistent" "$whole" "$quiet" "$busy")")
    echo "${summary[-1]}"
  done
done

find_window() {
  restore_window=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null | head -1)
  [ -n "$restore_window" ]
}
# Opens the restore window, selects the newest backup (the first row) and confirms, as
# restore_test.sh does; the keys are sent again until the question comes.
restore_newest() {
  local question=
  sni click "Restore…"
  wait_for 20 find_window || fail "no restore window"
  find_question() {
    question=$(xdotool search --onlyvisible --name '^Restore a backup$' 2>/dev/null |
      grep -vx "$restore_window" | head -1)
    [ -n "$question" ]
  }
  for _ in 1 2 3 4; do
    xdotool windowfocus --sync "$restore_window" 2>/dev/null || xdotool windowfocus "$restore_window"
    sleep 0.5
    xdotool key --clearmodifiers End Home
    sleep 0.3
    xdotool key --clearmodifiers Return
    wait_for 5 find_question && break
  done
  # What was on the screen instead, for the report.
  [ -n "$question" ] || fail "no question before the restore; windows shown: $(
    xdotool search --onlyvisible --name '' getwindowname %@ 2>/dev/null | sort | uniq -c | tr '\n' ';')"
  xdotool windowfocus --sync "$question" 2>/dev/null || xdotool windowfocus "$question"
  sleep 0.3
  xdotool key --clearmodifiers alt+y
}

for mode in delete wal; do
  label="$mode/restore"
  echo "== $type, journal_mode=$mode: restore after a writer killed inside a large transaction"
  fresh_database "$mode"
  rm -rf "$root"/AutoBackup_*
  start_writer large
  sleep 1.1
  committed=$(ledger last "$writer_log")
  run_now
  backups=0 consistent=0 whole=0
  check_copy "$committed"
  [ -n "$made" ] || { stop_writer >/dev/null; continue; }
  newest=$(dirname "$made")
  backup_committed=$committed
  # While the pause file is there, the writer keeps its large transaction open before COMMIT.
  stop_writer >/dev/null
  # In WAL mode the committed transactions stay in the WAL, not yet in the database file.
  no_checkpoint=()
  [ "$mode" != wal ] || no_checkpoint=(--no-checkpoint)
  start_writer large --pause-file "$work/pause" "${no_checkpoint[@]}"
  sleep 1
  touch "$work/pause"
  holding() { [ "$(tail -1 "$work/writer.out")" = "holding $(($(ledger last "$writer_log") + 1))" ]; }
  wait_for 10 holding || fail "the writer does not hold a transaction open: $(tail -3 "$work/writer.out")"
  sleep 0.5
  kill -KILL "$writer_pid"
  wait "$writer_pid" 2>/dev/null || true
  writer_pid=
  rm -f "$work/pause"
  killed_committed=$(ledger last "$writer_log")
  left=$(companions_of "$db")
  case $mode in
    delete) [ -s "$db-journal" ] || fail "the killed writer left no hot journal: $(ls "$data")" ;;
    wal) [ -s "$db-wal" ] || fail "the killed writer left no WAL: $(ls "$data")" ;;
  esac
  echo "  killed inside txn $((killed_committed + 1)); beside the database: $left"
  # Without its companion the file must be short of a commit or torn, or the restore below
  # would prove nothing about keeping the companions.
  alone_status=0
  alone=$(ledger check "$db" --committed-before "$killed_committed" 2>&1) || alone_status=$?
  echo "  the database file alone: $alone"
  [ "$alone_status" -ne 0 ] || fail "$label: the database file alone holds every commit"

  log_before=$(log_lines)
  restore_newest
  restored() { tail -n +"$((log_before + 1))" "$errorlog" 2>/dev/null |
    grep -qE '^(Database restored|Restore Failed!) - '; }
  wait_for $((60 + mb)) restored || fail "$label: no restore logged"
  xdotool key --clearmodifiers Escape
  if ! grep -q "^Database restored - .* - Restore From:$newest" <<<"$(tail -n +"$((log_before + 1))" "$errorlog")"; then
    problem "$label: not restored: $(tail -n +"$((log_before + 1))" "$errorlog" | head -5)"
    continue
  fi
  # As the database's program opens it: with whatever companion lies beside it.
  out=$(ledger check "$db" --committed-before "$backup_committed" --with-companions 2>&1) ||
    problem "$label: the restored database: $out"
  echo "  restored: $out"
  left=$(companions_of "$db")
  [ -z "$left" ] || problem "$label: the old database's $left left beside the restored one"
  kept=$(find "$data" -maxdepth 1 -name 'database.vrk.before-restore_*' \
    ! -name '*-journal' ! -name '*-wal' ! -name '*-shm' | head -1)
  if [ -z "$kept" ]; then
    problem "$label: no database.vrk.before-restore_* kept"
    continue
  fi
  set_dir="$work/kept-$mode"
  mkdir -p "$set_dir"
  cp "$kept" "$set_dir/database.vrk"
  for suffix in -journal -wal; do
    [ ! -e "$kept$suffix" ] || cp "$kept$suffix" "$set_dir/database.vrk$suffix"
  done
  echo "  kept: $(basename "$kept") $(cd "$data" && companions_of "$(basename "$kept")")"
  case $mode in
    delete) [ -e "$kept-journal" ] || problem "$label: the hot journal was not kept as $(basename "$kept")-journal" ;;
    wal) [ -e "$kept-wal" ] || problem "$label: the WAL was not kept as $(basename "$kept")-wal" ;;
  esac
  out=$(ledger check "$set_dir/database.vrk" --committed-before "$killed_committed" \
    --with-companions 2>&1) || problem "$label: the kept database: $out"
  echo "  kept set: $out"
done

kill -0 "$program" || fail "the program did not stay up"
echo "== summary"
printf '%s\n' "${summary[@]}"
if ((${#problems[@]})); then
  echo "${#problems[@]} faults:"
  printf '  %s\n' "${problems[@]}"
  exit 1
fi
echo "every copy consistent and whole; both restores clean"
