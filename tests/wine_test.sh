#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest: the emulator of the Windows build's tests.
# Usage: wine_test.sh PROGRAM.exe [ARGUMENTS...]
#
# A Wine client whose server goes away while it starts (the server killed, or leaving as its
# linger time ends) ends at once with exit code 1 and writes nothing: CTest then shows a test
# that "failed" in 0.00 s with no output. So before the program starts, its prefix is made
# ready once, under a lock, and a server is there for it; and when the program ends in failure
# without having written anything, this says what Wine did: the exit code or signal, the time,
# what Wine wrote on standard error, and whether the prefix's server ran before and after. A
# start that fails at once with nothing written is made once more (see below).
set -u
program=$1
prefix=${WINEPREFIX:-$HOME/.wine}

say() { echo "wine_test: $*" >&2; }

# The process ids of the live wine servers of the prefix: a server works in the folder named
# after the prefix's device and inode ("server-DEV-INO", in hexadecimal).
servers() {
  [ -d "$prefix" ] || return 0
  local id dir pid dev ino
  read -r dev ino < <(stat -L -c '%d %i' "$prefix")
  id=$(printf 'server-%x-%x' "$dev" "$ino")
  for pid in $(pgrep -r R,S,D '^wineserver'); do
    dir=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
    [ "${dir##*/}" = "$id" ] && echo "$pid"
  done
}

# A prefix is made, or brought up to this Wine's version, by the first program that starts in
# it; tests started at once would each try. It is done here, one at a time, and a server is
# started that outlives every gap between the tests (the test script starts one that stays for
# its whole run).
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  inf=/usr/share/wine/wine.inf
  stamp=$(tr -dc "0-9a-z" <"$prefix/.update-timestamp" 2>/dev/null)
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || say "wineboot -i ended with $?"
  elif [ -f "$inf" ] && [ "$stamp" != disable ] && [ "$stamp" != "$(stat -c %Y "$inf")" ]; then
    wineboot -u </dev/null >/dev/null 2>&1 9>&- || say "wineboot -u ended with $?"
  fi
  [ -n "$(servers)" ] || wineserver -p600 </dev/null >/dev/null 2>&1 9>&- || true
  # Wine's own services start with the first program a server runs, and keep its standard
  # output and error for as long as the server stays: a test's output would never end. They
  # are started here, once for each server, with none (and without the lock, which they
  # would hold as long).
  server=$(servers | head -n 1)
  if [ -n "$server" ] && [ "$(cat "$prefix.booted" 2>/dev/null)" != "$server" ]; then
    wineboot </dev/null >/dev/null 2>&1 9>&- || say "wineboot ended with $?"
    echo "$server" >"$prefix.booted"
  fi
} 9>>"$prefix.lock"

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# Runs the program once under Wine: sets status, elapsed (ms) and the servers before and after.
launch() {
  : >"$out"
  : >"$err"
  before=$(servers | tr '\n' ' ')
  local start tee_out tee_err
  start=$(date +%s%N)
  # Copies of what the program writes, passed on as it writes them.
  exec 3> >(tee -a "$out")
  tee_out=$!
  exec 4> >(tee -a "$err" >&2)
  tee_err=$!
  # Wine is ended with this script, also when CTest kills it at a timeout.
  setpriv --pdeathsig KILL wine "$@" >&3 2>&4 3>&- 4>&- &
  wine_pid=$!
  exec 3>&- 4>&-
  trap 'kill -TERM "$wine_pid" 2>/dev/null' TERM INT
  wait "$wine_pid"
  status=$?
  # The copies are complete once both tee processes have ended. A service the program started
  # keeps their input open: after a while they are ended, so that CTest, which reads until
  # their output ends, does not wait for the service.
  for _ in $(seq 1 200); do
    kill -0 "$tee_out" 2>/dev/null || kill -0 "$tee_err" 2>/dev/null || break
    sleep 0.01
  done
  kill "$tee_out" "$tee_err" 2>/dev/null
  elapsed=$((($(date +%s%N) - start) / 1000000))
  after=$(servers | tr '\n' ' ')
}

launch "$@"
# Now and then, on a loaded machine, Wine ends with exit code 1 within a few milliseconds and
# writes nothing, its server running before and after: Wine's own start failed, before the
# program ran (no program starts that fast). Such a start is tried once more, and told in the
# test's output and in a log beside the prefix that the test command shows.
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$elapsed" -lt 1000 ]; then
  say "Wine ended with exit code $status after $elapsed ms and wrote nothing: its start failed before $(basename "$program") ran; starting it once more"
  echo "$(date '+%F %T') $(basename "$program") ${*:2}: exit code $status after $elapsed ms; servers before: ${before:-none}, after: ${after:-none}; load $(cut -d' ' -f1-3 /proc/loadavg)" \
    >>"$prefix.restarts"
  launch "$@"
fi

# A failure that the program did not tell as a failed test (nothing written, or its output
# ending before a test's result) is told with how Wine ended.
if [ "$status" -ne 0 ] && ! grep -q '^\[  FAILED  \]' "$out"; then
  how="exit code $status"
  if [ "$status" -gt 128 ]; then
    how="$how (signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128))))"
  fi
  if [ -s "$out" ]; then
    say "$(basename "$program") ended with $how after $elapsed ms, its output ending before a test's result"
  else
    say "$(basename "$program") ended with $how after $elapsed ms, before it wrote anything"
  fi
  if [ -s "$err" ]; then
    say "Wine's standard error is above"
  else
    say "Wine wrote nothing on standard error"
  fi
  say "prefix $prefix: wine server before the start: ${before:-none}; after the end: ${after:-none}"
  if [ -n "$before" ] && [ "$before" != "$after" ]; then
    say "the prefix's wine server changed while the test ran: killed, or left as this wine connected"
  fi
  say "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
exit "$status"
