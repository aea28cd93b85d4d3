# Sourced by the end-to-end tests of a backup drive that hangs. The drive is a stick: an exFAT
# image on a loop device, mounted through FUSE (mount.exfat-fuse). Stopping its file system
# process (SIGSTOP) makes every later call on the stick wait, as on a USB drive or a network
# share that stops answering; SIGCONT lets them go on.
#
#   hung_drive_can_run        ends the test as skipped (77) where this machine cannot mount
#   mount_stick IMAGE DIR     makes and mounts the stick at DIR (sets stick, stick_daemon)
#   stop_stick, continue_stick
#   unmount_stick             for the exit trap: continues, unmounts and detaches what is left
#   waits_on_stick PID        true while a thread of PID waits in the kernel for the stick
#   program_ended PID         true once no thread of PID runs the program's code any more
#   start_pinging WINDOW, stop_pinging NAME   wm_ping around a step, judged against 100 ms
#   now_ms, wait_ms MS COMMAND...
# A test sets `wm_ping` to the ping tool and `fail` before it uses the pings.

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

# One field of /proc/PID/stat, counting the state as 1 (the name before it may hold spaces).
stat_field() {
  local stat
  stat=$(cat "$1" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[$(($2 - 1))]}"
}

stop_stick() {
  kill -STOP "$stick_daemon"
  stopped() { [ "$(stat_field "/proc/$stick_daemon/stat" 1)" = T ]; }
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
    printf '  thread %s%s state %s wchan %s\n' "${task##*/}" "$role" \
      "$(stat_field "$task/stat" 1)" "$(cat "$task/wchan" 2>/dev/null)"
    sed 's/^/    /' "$task/stack" 2>/dev/null | head -8
  done
}

# A process has ended once each of its threads has exited, is exiting, or was killed while it
# waits on the hung stick: such a call ends only when the drive answers (a FUSE request the
# file system process has read, or the flush of a file's close, waits uninterruptibly), and
# nothing of the program's runs after it.
program_ended() {
  local task state flags
  [ -d "/proc/$1" ] || return 0
  for task in /proc/"$1"/task/*; do
    state=$(stat_field "$task/stat" 1) || continue
    flags=$(stat_field "$task/stat" 7) || continue
    case "$state" in Z | X | x) continue ;; esac
    ((flags & 0x4)) && continue  # PF_EXITING
    # SIGKILL (9) pending for the thread: it dies as soon as its call returns.
    local pending
    pending=$(sed -n 's/^SigPnd:\t//p' "$task/status" 2>/dev/null)
    [ -n "$pending" ] && (((0x$pending >> 8) & 1)) && continue
    return 1
  done
  return 0
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

wait_ms() {  # milliseconds, then a command that succeeds once the thing is there
  local until=$(($(now_ms) + $1))
  shift
  while true; do
    "$@" && return 0
    [ "$(now_ms)" -lt "$until" ] || return 1
    sleep 0.02
  done
}

ping_log=
pinger=
start_pinging() {  # window
  ping_log=$(mktemp)
  rm -f "$ping_log.stop"
  "$wm_ping" "$1" "$ping_log.stop" >"$ping_log" 2>&1 &
  pinger=$!
}

# Ends the pings begun by start_pinging and prints their figures; returns 1 if a reply took
# more than 100 ms or none came.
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
  awk -v l="$longest" -v n="$pings" 'BEGIN { exit !(n > 0 && l <= 100) }'
}
