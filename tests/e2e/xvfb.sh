#!/usr/bin/env bash
# Runs a command under an X server of its own, as `xvfb-run -a` does, but lets Xvfb choose a
# free display itself (-displayfd): tests that start at the same moment never pick the same
# display number, which under a parallel test run made one of them find no X server.
# Usage: xvfb.sh [-s "SERVER ARGUMENTS"] COMMAND [ARGUMENTS...]
set -euo pipefail
server_args=(-screen 0 1280x1024x24)
if [ "${1:-}" = "-s" ]; then
  read -r -a server_args <<<"$2"
  shift 2
fi
command -v Xvfb >/dev/null || { echo "missing Xvfb"; exit 1; }
ready=$(mktemp)
server_log=$(mktemp)
# -noreset: otherwise the server resets itself each time its last client leaves (the test's
# own tools connect and leave; a screen reader's library asks the root window for its bus and
# hangs up), and refuses or drops a client that connects meanwhile, as a program still
# starting does.
Xvfb -displayfd 3 -nolisten tcp -noreset "${server_args[@]}" 3>"$ready" 2>"$server_log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true
      rm -f "$ready" "$server_log"' EXIT
# Xvfb writes the display's number once it takes connections.
for _ in $(seq 1 300); do
  [ -s "$ready" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start:"; cat "$server_log"; exit 1; }
  sleep 0.1
done
[ -s "$ready" ] || { echo "Xvfb did not start within 30 s"; exit 1; }
export DISPLAY=":$(head -n 1 "$ready")"
unset XAUTHORITY
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then  # 77: skipped
  # What the server said, and whether it still ran, belong to a failure's report.
  kill -0 "$server" 2>/dev/null || echo "Xvfb on $DISPLAY had ended"
  [ ! -s "$server_log" ] || { echo "Xvfb said:"; tail -n 20 "$server_log"; }
fi
exit "$status"
