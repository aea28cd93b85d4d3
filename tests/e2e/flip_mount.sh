# Sourced by the end-to-end tests of a disk that damages what it gives back: a folder served
# through vrk_flip_fs (flip_fs.cpp), which flips one byte of the reads of files whose name
# matches a pattern. `fail` must be defined.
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
