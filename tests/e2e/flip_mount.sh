# Sourced by the end-to-end tests of kept copies that the disk gives back damaged or not at all.
# Most serve a folder through vrk_flip_fs (flip_fs.cpp), which flips one byte of the reads of
# files whose name matches a pattern, or fails them. `fail` must be defined.
#
#   flip_can_run                       ends the test as skipped (77) where FUSE cannot be used
#   mount_flip BACKING MOUNT ARGS...   serves BACKING at MOUNT; ARGS go to vrk_flip_fs
#                                      (--pattern=..., --from=..., --offset=...); each flip is a
#                                      line in $flip_log
#   unmount_flip                       for the exit trap: unmounts and ends the file system
#   end_flip_session                   the exit trap of a test under desktop_session.sh: ends
#                                      the program first (its files on the mount would hold
#                                      it), then the mount, then the session
#   flips                              the number of reads flipped so far
#
# The set-up and probes these tests share under desktop_session.sh (after it is sourced):
#
#   make_kept_copies BACKING FOLDER... kept copies of earlier nights, each with its digest
#   kept_files BACKING                 their files with SHA-256, but the check's read-again note
#   install_program SIZE               the program, a database of SIZE random bytes, settings
#   start_desktop_services             the notification service and the icons' watcher
#   start_faked_program VAR=VALUE...   the program under libfaketime; `program`, `item`
#   failed_lines, notice_of, tooltip_has   what the program told (see each)

flip_can_run() {
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root to mount through FUSE"; exit 77; fi
  if [ ! -c /dev/fuse ]; then echo "SKIP: no /dev/fuse"; exit 77; fi
  local tool
  for tool in mountpoint umount; do
    command -v "$tool" >/dev/null || fail "missing $tool"
  done
}

end_flip_session() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  unmount_flip
  cleanup
}

flip_mount=
flip_daemon=
flip_log=

mount_flip() {  # backing folder, mount point, vrk_flip_fs arguments
  local backing=$1 mount=$2
  shift 2
  flip_log=$(mktemp)
  mkdir -p "$mount"
  # In the foreground of a background job, so that the exit trap knows its process; one
  # thread (-s), so that the reads are flipped in the order they come, and no thread of
  # libfuse's own is left for the ThreadSanitizer build to report.
  "$flip_fs" "$backing" "$mount" -f -s "$@" --log="$flip_log" >"$flip_log.out" 2>&1 &
  flip_daemon=$!
  flip_mount=$mount
  local _
  for _ in $(seq 1 100); do
    mountpoint -q "$mount" && return 0
    kill -0 "$flip_daemon" 2>/dev/null || break
    sleep 0.1
  done
  cat "$flip_log.out"
  # A machine whose kernel or container refuses FUSE mounts cannot make this fault.
  if grep -qi 'permission denied\|fuse: device not found\|operation not permitted' \
    "$flip_log.out"; then
    echo "SKIP: cannot mount through FUSE here"
    exit 77
  fi
  fail "vrk_flip_fs did not mount $backing at $mount"
}

unmount_flip() {
  if [ -n "$flip_mount" ] && mountpoint -q "$flip_mount"; then
    umount "$flip_mount" 2>/dev/null || umount -l "$flip_mount" || true
  fi
  if [ -n "$flip_daemon" ]; then
    local _
    for _ in $(seq 1 100); do
      flip_daemon_ended && break
      sleep 0.1
    done
    kill -KILL "$flip_daemon" 2>/dev/null || true
    wait "$flip_daemon" 2>/dev/null || true
  fi
  [ -z "$flip_log" ] || rm -f "$flip_log" "$flip_log.out"
  flip_mount=
  flip_daemon=
  flip_log=
}

flips() { wc -l <"$flip_log"; }

# Gone, or only its exit status left for `wait`.
flip_daemon_ended() {
  local stat
  stat=$(cat "/proc/$flip_daemon/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

flip_mount_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Kept copies of earlier nights, as a run leaves them: in BACKING, a folder of each name given
# with a database.vrk of random bytes and its digest file beside it.
make_kept_copies() {  # backing folder, backup folder names
  local backing=$1 folder
  shift
  mkdir -p "$backing"
  for folder in "$@"; do
    mkdir "$backing/$folder"
    head -c 200000 /dev/urandom >"$backing/$folder/database.vrk"
    (cd "$backing/$folder" && sha256sum database.vrk >database.vrk.sha256)
  done
}

# The files of the kept copies under BACKING with their SHA-256, for comparing before and after
# a run: all but the nightly check's note of a copy read back (database.vrk.read-again), which
# it may be writing as they are looked at, its temporary file
# (database.vrk.read-again.<process>-<hex>.tmp) too.
kept_files() {  # backing folder
  (cd "$1" && find . -type f ! -name database.vrk.read-again \
    ! -name 'database.vrk.read-again.*.tmp' -exec sha256sum {} + | sort)
}

# The program in a folder of its own, a database of $1 random bytes, both folders set.
install_program() {  # database size in bytes
  head -c "$1" /dev/urandom >"$work/data/database.vrk"
  cp "$exe" "$work/program/"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$work/backups" "$work/data" \
    >"$work/program/settings.ini"
}

# The desktop's notification service, writing the notices to $work/notices.jsonl, and a watcher
# writing the icons that register to $work/items; returns once both are ready.
start_desktop_services() {
  "$py" "$flip_mount_here/notification_server.py" "$work/notices.jsonl" "$work/notices.ready" \
    >"$work/server.log" 2>&1 &
  pids+=($!)
  "$py" "$flip_mount_here/status_notifier.py" watch "$work/items" "$work/watcher.ready" \
    >"$work/watcher.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -e "$work/notices.ready" || { cat "$work/server.log"; fail "no notification service"; }
  wait_for 10 test -e "$work/watcher.ready" || { cat "$work/watcher.log"; fail "no watcher"; }
}

# The installed program in UTC with libfaketime preloaded, its clock set by the FAKETIME...
# words given; `program` is its process and `item` its icon, once registered.
start_faked_program() {  # VAR=value...
  env TZ=UTC LD_PRELOAD="$libfaketime" "$@" "$work/program/vrk-auto-backup" \
    >"$work/output.log" 2>&1 &
  program=$!
  pids+=("$program")
  wait_for 20 test -s "$work/items" || { cat "$work/output.log"; fail "the icon never registered"; }
  item=$(head -1 "$work/items")
}

# What the program told: lines of pattern $1 in file $2 (0 while there is none), its failed
# runs in errorlog.txt, a notice whose text begins with $1, its tooltip (the test's own
# `tooltip`) holding $1.
count() { if [ -e "$2" ]; then grep -c "$1" "$2" || true; else echo 0; fi; }
failed_lines() { count '^Auto Backup Failed!' "$work/program/errorlog.txt"; }
notice_of() { grep -F "\"body\": \"$1" "$work/notices.jsonl" >/dev/null 2>&1; }
tooltip_has() { tooltip | grep -F "$1" >/dev/null; }
