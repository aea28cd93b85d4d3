# Sourced by the end-to-end tests of a backup drive that hangs, once they run under an X server
# of their own. The drive is a stick: an exFAT image on a loop device, mounted through FUSE
# (mount.exfat-fuse). Stopping its file system process (SIGSTOP) makes every later call on
# the stick wait, as on a USB drive or a network share that stops answering; SIGCONT lets
# them go on. Two cases, run_cases during-run at-start:
#  during-run  "Run Now" of a large database, the drive stopped a moment into the copy: the
#              window answers every ping within ping_limit_ms, its folder picker opens, and a close
#              ends the program within a second; once the drive answers again, the next
#              start's Run Now makes a complete, byte-identical backup and leaves no temporary
#              copy;
#  at-start    the program started while the drive hangs: its window comes up, answers every
#              ping within ping_limit_ms, and a close ends it within a second.
# The test gives: `fail`, `wm_ping` (the ping tool), `work` with layout.txt (the layout table
# in the window's pixels), `root` and `database` (the backup folder on the stick and the
# database, as Linux paths), `picker_caption` (the folder picker's caption, a pattern), and
# start_program, which starts the program and sets `pid` and `window` once it is shown, and
# `window_stays_until_drive_answers` (1 where the window may outlive the close while a thread
# of the ended process is held by the drive, as under Wine).
# describe_threads PID says where a process waits, for failures; a test may say more.
#
#   hung_drive_can_run        ends the test as skipped (77) where this machine cannot mount
#   mount_stick IMAGE DIR     makes and mounts the stick at DIR (sets stick, stick_daemon)
#   stop_stick, continue_stick
#   unmount_stick             for the exit trap: continues, unmounts and detaches what is left
#   waits_on_stick PID        true while a thread of PID waits in the kernel for the stick
#   program_ended PID         true once no thread of PID runs the program's code any more
#   program_gone PID          true once PID is gone or a zombie
#   close_within_a_second WINDOW PID, reap PID
#   start_pinging WINDOW, stop_pinging WHAT   wm_ping around a step, judged against ping_limit_ms
#   click CONTROL             clicks a control of the window where the layout table puts it
#   now_ms, wait_ms MS COMMAND...

hung_drive_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
  echo "SKIP: $*"
  exit 77
}

hung_drive_can_run() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to attach a loop device and mount it"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  [ -c /dev/loop-control ] || skip "no loop devices"
  local tool
  for tool in losetup mkfs.exfat mount.exfat-fuse mountpoint umount; do
    command -v "$tool" >/dev/null || skip "missing $tool"
  done
}

stick=
stick_loop=
stick_daemon=

# The stick's file system process: mount.exfat-fuse, which forks into the background, by its
# executable and its mount point.
daemon_of() {
  local server proc
  server=$(readlink -f "$(command -v mount.exfat-fuse)")
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$server" ] || continue
    tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qxF "$1" && echo "${proc#/proc/}"
  done
  return 0
}

mount_stick() {  # image file, mount point
  # Room for the temporary copy the hung run leaves and a full copy besides; sparse, so only
  # what is written takes space.
  truncate -s 3G "$1"
  mkfs.exfat "$1" >/dev/null
  stick_loop=$(losetup -f --show "$1") || skip "cannot attach a loop device"
  mkdir -p "$2"
  mount.exfat-fuse "$stick_loop" "$2" >/dev/null 2>&1 || skip "cannot mount exFAT through FUSE"
  stick=$2
  stick_daemon=$(daemon_of "$2")
  [ -n "$stick_daemon" ] || fail "no file system process serves $2"
  echo "stick: $stick_loop on $stick, served by process $stick_daemon"
}

# Reads a /proc stat file into `stat_fields`, the state first (the name before it may hold
# spaces). Builtins only: a test polls it for every thread while it times the program.
read_stat() {
  local line
  { read -r line <"$1"; } 2>/dev/null || return 1
  read -r -a stat_fields <<<"${line##*) }"
}

stop_stick() {
  kill -STOP "$stick_daemon"
  stopped() { read_stat "/proc/$stick_daemon/stat" && [ "${stat_fields[0]}" = T ]; }
  wait_ms 10000 stopped || fail "the stick's file system process did not stop"
}

continue_stick() {
  kill -CONT "$stick_daemon"
}

unmount_stick() {
  # Continued first: nothing on a stopped stick can end, not even the unmount.
  if [ -n "$stick_daemon" ]; then kill -CONT "$stick_daemon" 2>/dev/null || true; fi
  if [ -n "$stick" ] && mountpoint -q "$stick"; then
    umount "$stick" 2>/dev/null || umount -l "$stick" || true
  fi
  # The file system process ends once its stick is unmounted and lets the loop device go.
  if [ -n "$stick_daemon" ]; then
    gone() { [ ! -e "/proc/$stick_daemon" ]; }
    wait_ms 20000 gone || kill -KILL "$stick_daemon" 2>/dev/null || true
  fi
  if [ -n "$stick_loop" ]; then losetup -d "$stick_loop" 2>/dev/null || true; fi
  stick=
  stick_daemon=
  stick_loop=
}

# The kernel's own account of where each thread waits: a call on the stick waits for the
# FUSE request's answer.
waits_on_stick() {
  local task
  for task in /proc/"$1"/task/*; do
    if grep -q 'fuse\|request_wait_answer' "$task/stack" "$task/wchan" 2>/dev/null; then
      return 0
    fi
  done
  return 1
}

# Describes each thread of PID: its id, state and where it waits.
threads_of() {
  local task
  for task in /proc/"$1"/task/*; do
    local role=
    [ "${task##*/}" = "$1" ] && role=" (the main thread)"
    read_stat "$task/stat" || continue
    printf '  thread %s%s state %s wchan %s\n' "${task##*/}" "$role" "${stat_fields[0]}" \
      "$(cat "$task/wchan" 2>/dev/null)"
    sed 's/^/    /' "$task/stack" 2>/dev/null | head -8
  done
}

# A process has ended once each of its threads has exited, is exiting, or was killed while it
# waits on the hung stick: such a call ends only when the drive answers (a FUSE request the
# file system process has read, or the flush of a file's close, waits uninterruptibly), and
# nothing of the program's runs after it.
program_ended() {
  local task key value
  [ -d "/proc/$1" ] || return 0
  for task in /proc/"$1"/task/*; do
    read_stat "$task/stat" || continue
    case "${stat_fields[0]}" in Z | X | x) continue ;; esac
    ((stat_fields[6] & 0x4)) && continue  # PF_EXITING
    # SIGKILL (9) pending for the thread: it dies as soon as its call returns.
    value=0
    { while read -r key value; do [ "$key" = SigPnd: ] && break; done <"$task/status"; } \
      2>/dev/null || continue
    (((0x$value >> 8) & 1)) && continue
    return 1
  done
  return 0
}

# True once process $1 is gone, or only its exit status is left: every thread has exited.
program_gone() {
  [ -d "/proc/$1" ] || return 0
  local tasks=(/proc/"$1"/task/*)
  ((${#tasks[@]} == 1)) && read_stat "/proc/$1/stat" && [ "${stat_fields[0]}" = Z ]
}

# What a failure shows of process $1; a test may say more.
describe_threads() { threads_of "$1"; }

# Sends window $1 the close button's message (x11_window.py); process $2 must have ended within
# a second of it reaching the X server.
close_within_a_second() {
  python3 "$hung_drive_dir/x11_window.py" "$1" close
  local sent
  sent=$(now_ms)
  if ! wait_ms 1000 program_ended "$2"; then
    describe_threads "$2"
    # How late it is, for the report.
    if wait_ms 30000 program_ended "$2"; then
      fail "the program ended $(($(now_ms) - sent)) ms after its window's close, not within 1 s"
    fi
    fail "the program did not end within 30 s of its window's close"
  fi
  echo "closed: the program ended $(($(now_ms) - sent)) ms after the close request"
}

# Once the stick answers, the ended program's last calls return and process $1 goes; it must
# have ended with status 0.
reap() {
  if ! wait_ms 60000 program_gone "$1"; then
    describe_threads "$1"
    fail "the process stayed a minute after the stick answered"
  fi
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

now_ms() { echo $((${EPOCHREALTIME//[.,]/} / 1000)); }

wait_ms() {  # milliseconds, then a command that succeeds once the thing is there
  local deadline=$((${EPOCHREALTIME//[.,]/} / 1000 + $1))
  shift
  until "$@"; do
    ((${EPOCHREALTIME//[.,]/} / 1000 < deadline)) || return 1
    sleep 0.02
  done
}

# A window whose thread waits on the stopped drive answers no ping for as long as the step keeps
# the drive stopped (more than a second); one that is merely slow to be scheduled on a loaded
# machine answers late by a few tens of milliseconds (162 ms seen at a load of 30). The limit
# lies between; how fast the window answers is the benchmark's to measure (bench/).
ping_limit_ms=500
ping_log=
pinger=
start_pinging() {  # window
  ping_log=$(mktemp)
  rm -f "$ping_log.stop"
  "$wm_ping" "$1" "$ping_log.stop" >"$ping_log" 2>&1 &
  pinger=$!
}

# Ends the pings begun by start_pinging and prints their figures; returns 1 if a reply took
# more than ping_limit_ms or none came.
stop_pinging() {  # what was pinged through
  touch "$ping_log.stop"
  wait "$pinger" || true
  local figures
  figures=$(cat "$ping_log")
  rm -f "$ping_log" "$ping_log.stop"
  local pings longest p99 unanswered
  read -r _ pings longest p99 unanswered <<<"$figures"
  echo "$1: $pings pings, longest reply ${longest:-?} ms, 99th percentile ${p99:-?} ms," \
    "${unanswered:-?} unanswered at the end"
  [[ "$figures" == ping\ * ]] || { echo "  the ping tool said: $figures"; return 1; }
  awk -v l="$longest" -v n="$pings" -v limit="$ping_limit_ms" 'BEGIN { exit !(n > 0 && l <= limit) }'
}

# Clicks a control of the window, at its centre in the layout table.
click() {  # control name
  local left top width height
  read -r left top width height <<<"$(sed -n "s/^control $1 //p" "$work/layout.txt")"
  [ -n "$height" ] || fail "no control $1 in the layout table"
  xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2)) click 1
}

picker=
find_picker() {
  picker=$(xdotool search --name "$picker_caption" 2>/dev/null | head -1) || true
  [ -n "$picker" ]
}
no_picker() { ! find_picker; }
window_gone() { ! xwininfo -id "$window" >/dev/null 2>&1; }
partial_copy() { find "$root" -name '*.partial' -size +1M | grep -q .; }
made=
complete_copy() {
  made=$(find "$root" -mindepth 2 -maxdepth 2 -name database.vrk | head -1)
  [ -n "$made" ]
}

# The window's close button; the process ends with status 0 once the stick answers.
close_and_reap() {
  close_within_a_second "$window" "$pid"
  if wait_ms 1000 window_gone; then
    echo "its window is gone"
  else
    echo "its window is still on the screen; the process:"
    threads_of "$pid"
    [ "$window_stays_until_drive_answers" = 1 ] || fail "the window stayed after the close"
  fi
  continue_stick
  reap "$pid"
  pid=
}

# Opens the folder picker and cancels it; fails if it does not open within 5 s.
open_and_cancel_picker() {
  wait_ms 5000 find_picker || return 1
  python3 "$hung_drive_dir/x11_window.py" "$picker" shown
  sleep "$1"
  python3 "$hung_drive_dir/x11_window.py" "$picker" close
  wait_ms 5000 no_picker || fail "the folder picker did not close"
}

hung_during_run() {
  echo "== The drive hangs during Run Now"
  start_program
  # The first picker of a process loads the toolkit's dialog code: once before the hang.
  click Command4
  open_and_cancel_picker 0 || fail "the folder picker did not open"
  start_pinging "$window"
  click Command2
  # Generous: the start of a run on a loaded machine.
  wait_ms 60000 partial_copy || fail "no copy of the database was seen on the stick"
  stop_stick
  wait_ms 10000 waits_on_stick "$pid" ||
    { describe_threads "$pid"; fail "the program does not wait on the stopped stick"; }
  echo "the copy waits on the stopped stick:"
  threads_of "$pid" | grep -A3 'request_wait_answer$' | head -8 || true
  # A while with the drive hung.
  local problems=()
  sleep 1
  stop_pinging "from Run Now on, the drive hanging" ||
    problems+=("the window did not answer every ping within $ping_limit_ms ms while the copy hangs")
  # The folder picker, opened and cancelled. Its making is the toolkit's own work on the
  # window's thread, some 60 ms with any drive; it is timed, not pinged.
  local clicked
  clicked=$(now_ms)
  click Command4
  if wait_ms 5000 find_picker; then
    echo "the folder picker opened $(($(now_ms) - clicked)) ms after the click"
    start_pinging "$window"
    open_and_cancel_picker 1
    sleep 1
    stop_pinging "with the folder picker open and cancelled, the drive hanging" ||
      problems+=("the window did not answer every ping within $ping_limit_ms ms with the picker")
  else
    problems+=("the folder picker did not open within 5 s while the drive hangs")
  fi
  if ((${#problems[@]})); then
    describe_threads "$pid"
    fail "$(printf '%s; ' "${problems[@]}")"
  fi
  close_and_reap
  echo "with the stick answering again, the process went"

  echo "== The next start, the stick answering"
  start_program
  click Command2
  # Generous: 1 GiB through FUSE, flushed and read back, on a loaded machine.
  wait_ms 300000 complete_copy || {
    find "$root"
    cat "$work/program/errorlog.txt" 2>/dev/null || true
    fail "Run Now made no backup"
  }
  cmp "$database" "$made" || fail "the backup differs from the database"
  close_and_reap
  local left
  left=$(find "$root" -name '*.partial')
  [ -z "$left" ] || fail "the temporary copy of the hung run is still there: $left"
  echo "Run Now made $(basename "$(dirname "$made")"), byte-identical; under the backup folder:" \
    "$(find "$root" -mindepth 1 -printf '%P ')"
  # The next run's cleanup takes the hung run's temporary copy, and its folder with it.
  local empty
  empty=$(find "$root" -mindepth 1 -maxdepth 1 -type d -empty -printf '%P ')
  [ -z "$empty" ] || fail "empty backup folders left: $empty"
}

hung_at_start() {
  echo "== Started with the drive hung"
  stop_stick
  start_program
  start_pinging "$window"
  wait_ms 10000 waits_on_stick "$pid" ||
    { describe_threads "$pid"; fail "the program does not wait on the stopped stick at start"; }
  sleep 2
  if ! stop_pinging "started on the hung drive"; then
    describe_threads "$pid"
    fail "the window did not answer every ping within $ping_limit_ms ms"
  fi
  close_and_reap
  echo "started with the drive hung: the window answered, the close ended the program"
}

run_cases() {
  local name
  for name in "$@"; do
    case "$name" in
      during-run) hung_during_run ;;
      at-start) hung_at_start ;;
      *) fail "no case $name" ;;
    esac
  done
}
