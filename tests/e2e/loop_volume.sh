# Sourced by a test after desktop_session.sh: a file system of the test's $type in a sparse
# image of the given size, loop-mounted at $volume, with the database folder $data and the
# backup root $root on it. At the test's exit its writer ($writer_pid, when set) and its other
# processes are killed, the volume unmounted and the loop device detached.
# Usage: source loop_volume.sh SIZE (as truncate takes it)
volume="$work/volume"
loop=
writer_pid=
end_all() {
  [ -z "$writer_pid" ] || kill -KILL "$writer_pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  if mountpoint -q "$volume"; then umount "$volume" 2>/dev/null || umount -l "$volume" || true; fi
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
  cleanup
}
trap end_all EXIT

truncate -s "$1" "$work/volume.img"
mkfs_options=(-q)
[ "$type" != ext4 ] || mkfs_options+=(-F)
"mkfs.$type" "${mkfs_options[@]}" "$work/volume.img" >/dev/null 2>&1 || fail "mkfs.$type failed"
loop=$(losetup -f --show "$work/volume.img") || skip "cannot attach a loop device"
mkdir -p "$volume"
mount "$loop" "$volume" || skip "cannot mount $type here"
data="$volume/data"
root="$volume/backups"
mkdir -p "$data" "$root"
