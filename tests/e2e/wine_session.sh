# Sourced by the end-to-end tests of the Windows program under Wine, once they run under an X
# server of their own. Gives a work folder with a Wine prefix of its own (`work`), `pid` for the
# program's process group (started with setsid), `extra_cleanup` for a test's own processes,
# everything ended and removed at exit, `wait_for` and `windows_path`.
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pid=
extra_cleanup() { :; }
cleanup() {
  extra_cleanup
  # Wine and the program share the process group started by setsid; wineserver outlives them.
  if [ -n "$pid" ]; then
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work" || true
}
trap cleanup EXIT

wait_for() {  # seconds, then a command that succeeds once the thing is there
  local tries=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# A Linux path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
