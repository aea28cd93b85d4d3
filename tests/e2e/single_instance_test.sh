#!/usr/bin/env bash
# One scheduler per settings folder, with the real program under Xvfb (the Windows one under
# Wine): a second start from the folder of a running copy ends at once with status 0 and brings
# the running window to the front, unminimized and active, also when its environment differs
# (Linux: without XDG_RUNTIME_DIR, or with it; Windows: another TEMP) or it spells the folder
# otherwise (Windows: another drive letter, other case); so does a program folder longer than
# 260 characters; a start from another folder runs beside it; after the first copy is killed
# with SIGKILL, which leaves its lock file behind, the next start from its folder runs. Linux,
# as root: a start by another user (nobody) on a program folder that both can write runs beside
# the first user's and says why; a second start of either user then ends, answered by its own.
#
# Usage: single_instance_test.sh qt path/to/vrk-auto-backup
#        single_instance_test.sh win32 path/to/VRK_Auto_Backup.exe path/to/vrk_window_probe.exe
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

kind=${1:-}
case "$kind" in
  qt) [ $# -eq 2 ] || fail "usage: $0 qt vrk-auto-backup" ;;
  win32) [ $# -eq 3 ] || fail "usage: $0 win32 VRK_Auto_Backup.exe vrk_window_probe.exe" ;;
  *) fail "the first argument is qt or win32, not '$kind'" ;;
esac
exe=$(realpath "$2")
probe=$([ "$kind" = win32 ] && realpath "$3" || true)
tools="Xvfb xdotool xprop python3 timeout"
[ "$kind" = win32 ] && tools="$tools wine wineserver"
for tool in $tools; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done

# Everything below talks to the X server, so it runs under an X server of its own (xvfb.sh).
if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

work=$(mktemp -d)
# The Linux program listens in the user's runtime folder: one of the test's own.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
if [ "$kind" = win32 ]; then
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  program_file=VRK_Auto_Backup.exe
  lock_file="VRK Auto Backup.lock"
else
  program_file=vrk-auto-backup
  lock_file=.vrk-auto-backup.lock
fi
caption='^VRK Auto Backup v1\.0\.0$'

declare -A pid_of=()
cleanup() {
  for copy in "${!pid_of[@]}"; do kill -KILL -- "-${pid_of[$copy]}" 2>/dev/null || true; done
  for copy in "${!pid_of[@]}"; do wait "${pid_of[$copy]}" 2>/dev/null || true; done
  if [ "$kind" = win32 ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work" || true
}
trap cleanup EXIT

# Program folders a, b and long, each with its own copy of the program, settings and folders;
# long's program folder is more than 260 characters long.
declare -A folder_of=([a]="$work/a/program" [b]="$work/b/program")
long_folder="$work/long"
for part in 1 2 3 4 5 6 7 8 9 10; do long_folder+="/part $part of a program folder far too long"; done
folder_of[long]=$long_folder
for copy in a b long; do
  mkdir -p "${folder_of[$copy]}" "$work/$copy/data" "$work/$copy/backups"
  cp "$exe" "${folder_of[$copy]}/$program_file"
  echo "database $copy" >"$work/$copy/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$work/$copy/backups" \
    "$work/$copy/data" >"${folder_of[$copy]}/settings.ini"
done
[ "${#long_folder}" -gt 260 ] || fail "the long program folder has ${#long_folder} characters"

# Wine starts the Windows program; the Linux one starts by itself.
launcher=()
[ "$kind" = win32 ] && launcher=(wine)

windows() { xdotool search --name "$caption" 2>/dev/null | sort || true; }
window_count() { windows | grep -c . || true; }

# The folder (a or b) whose window is in front, restored and active; "none" when neither is.
front() {
  local copy
  if [ "$kind" = win32 ]; then
    # Wine leaves the X focus to a window manager, which Xvfb lacks: Windows itself says which
    # window is in front, and whose it is.
    local answer
    answer=$(wine "$probe" foreground 2>/dev/null | tr -d '\r') || true
    # Wine names a program by the drive it finds its file on: Z:, or W: once that is mapped.
    local in_work
    for copy in "${!folder_of[@]}"; do
      in_work=${folder_of[$copy]#"$work"}
      for spelled in "$(windows_path "${folder_of[$copy]}")" "W:${in_work//\//\\}"; do
        [ "$answer" = "$(printf '%s\\%s\tnormal' "$spelled" "$program_file")" ] &&
          { echo "$copy"; return; }
      done
    done
  else
    local focus
    focus=$(python3 "$(dirname "$0")/x11_window.py" 0 focused)
    for copy in "${!window_of[@]}"; do
      [ "$focus" = "${window_of[$copy]}" ] && { echo "$copy"; return; }
    done
  fi
  echo none
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# start COPY [ENV...]: starts the copy in folder COPY, its environment changed as env(1) takes
# it, and waits for its window.
declare -A window_of=()
start() {
  local before new= copy=$1
  shift
  before=$(windows)
  setsid env "$@" "${launcher[@]}" "${folder_of[$copy]}/$program_file" >>"$work/$copy.log" 2>&1 &
  set -- "$copy"
  pid_of[$1]=$!
  for _ in $(seq 1 240); do
    new=$(comm -13 <(echo "$before") <(windows) | grep . | head -1) || true
    [ -n "$new" ] && break
    kill -0 "${pid_of[$1]}" 2>/dev/null || { cat "$work/$1.log" >&2; fail "copy $1 ended at start"; }
    sleep 0.5
  done
  [ -n "$new" ] || { cat "$work/$1.log" >&2; fail "copy $1 showed no window in 120 s"; }
  window_of[$1]=$new
  # The program is up once it takes later starts: give it a moment past its window.
  sleep 1
}

# second_start COPY [ENV...]: a start from folder COPY, whose copy runs, by the path in
# $spelling when set, its environment changed as env(1) takes it: it must end within 15 s with
# status 0 and leave the running copy's window restored and active, with no second window.
second_start() {
  local count status=0 began=$SECONDS copy=$1
  shift
  local path=${spelling:-${folder_of[$copy]}/$program_file} how="$*"
  count=$(window_count)
  [ "$(front)" != "$copy" ] || fail "the window of $copy was in front before the second start"
  timeout 15 env "$@" "${launcher[@]}" "$path" >>"$work/$copy.second.log" 2>&1 || status=$?
  set -- "$copy"
  [ "$status" -ne 124 ] || fail "a second start from folder $1 ($path${how:+, env $how}) still ran after 15 s"
  [ "$status" -eq 0 ] || { cat "$work/$1.second.log" >&2; fail "a second start from $1 ended with $status"; }
  echo "a second start from folder $1 ended with status 0 after $((SECONDS - began)) s"
  sleep 1
  [ "$(window_count)" -eq "$count" ] || fail "$(window_count) windows after the second start, not $count"
  [ "$(front)" = "$1" ] || fail "after the second start from $1, $(front) is in front, not $1"
  xprop -id "${window_of[$1]}" WM_HINTS | grep 'Initial state is Normal State' >/dev/null ||
    fail "the window of $1 was not restored"
  echo "the running window of $1 was brought to the front"
}

start a
[ "$(window_count)" -eq 1 ] || fail "$(window_count) windows for one start"
xprop -id "${window_of[a]}" WM_HINTS | grep 'Initial state is Iconic State' >/dev/null ||
  fail "the window of a did not start minimized"
second_start a
kill -0 "${pid_of[a]}" || fail "the first copy of a ended"

start b
[ "${window_of[a]}" != "${window_of[b]}" ] || fail "a and b share a window"
[ "$(window_count)" -eq 2 ] || fail "$(window_count) windows for two folders"
echo "folders a and b run side by side"
second_start b

# Another environment: the settings folder alone decides.
if [ "$kind" = qt ]; then
  second_start a -u XDG_RUNTIME_DIR
else
  mkdir -p "$work/other-temp"
  second_start a TEMP="$(windows_path "$work/other-temp")" TMP="$(windows_path "$work/other-temp")"
fi
second_start b

# Another spelling of the same folder. Linux: through a link to it; Windows: another drive
# letter for the same folder, and other case.
if [ "$kind" = qt ]; then
  ln -s "$work/a" "$work/a-linked"
  spelling="$work/a-linked/program/$program_file" second_start a
  long_spelling="$work/long-linked${long_folder#"$work/long"}/$program_file"
  ln -s "$work/long" "$work/long-linked"
else
  ln -sfn "$work" "$WINEPREFIX/dosdevices/w:"
  spelling="w:\\A\\PROGRAM\\VRK_AUTO_BACKUP.EXE" second_start a
  long_spelling="W:${long_folder#"$work"}/$program_file"
  long_spelling=${long_spelling//\//\\}
fi
second_start b

start long
[ "$(window_count)" -eq 3 ] || fail "$(window_count) windows for three folders"
spelling=$long_spelling second_start long
second_start b
second_start long
echo "the program folder of ${#long_folder} characters runs once, however it is spelled"

kill -KILL -- "-${pid_of[a]}"
wait "${pid_of[a]}" 2>/dev/null || true
unset 'pid_of[a]'
for _ in $(seq 1 20); do
  [ "$(window_count)" -eq 2 ] && break
  sleep 0.5
done
[ "$(window_count)" -eq 2 ] || fail "the window of the killed copy stayed"
[ -f "${folder_of[a]}/$lock_file" ] || fail "the killed copy left no lock file to take over"
echo "copy a killed with SIGKILL"

# The start after the kill, in the other environment; a start as before still finds it.
if [ "$kind" = qt ]; then
  start a -u XDG_RUNTIME_DIR
else
  start a TEMP="$(windows_path "$work/other-temp")" TMP="$(windows_path "$work/other-temp")"
fi
sleep 2
kill -0 "${pid_of[a]}" 2>/dev/null || fail "the start after the kill did not keep running"
[ "$(window_count)" -eq 3 ] || fail "$(window_count) windows after the restart, not 3"
echo "the start after the kill runs"
second_start a

# Two users, one program folder that both can write. The second user's start meets the first
# user's lock and ends; once the first user's copy is gone, it runs itself.
if [ "$kind" = qt ] && [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
  shared="$work/shared"
  mkdir -p "$shared/program" "$shared/data" "$shared/backups" "$work/runtime-nobody"
  chmod 755 "$work"
  chmod 777 "$shared/program" "$shared/backups"
  chmod 755 "$shared" "$shared/data"
  chown nobody "$work/runtime-nobody"
  chmod 700 "$work/runtime-nobody"
  cp "$exe" "$shared/program/$program_file"
  echo "database shared" >"$shared/data/database.vrk"
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' "$shared/backups" \
    "$shared/data" >"$shared/program/settings.ini"
  chmod 644 "$shared/program/settings.ini" "$shared/data/database.vrk"
  folder_of[shared]="$shared/program"
  # The other user's program needs no display: it runs on Qt's offscreen platform.
  as_nobody=(runuser -u nobody -- env QT_QPA_PLATFORM=offscreen
             XDG_RUNTIME_DIR="$work/runtime-nobody" HOME="$work/runtime-nobody")

  start shared
  # The other user's start is not kept out by a lock of the first user's: it runs beside it,
  # says so, and answers later starts of its own user.
  setsid "${as_nobody[@]}" "$shared/program/$program_file" >>"$work/nobody.log" 2>&1 &
  pid_of[nobody]=$!
  for _ in $(seq 1 240); do
    compgen -G "$work/runtime-nobody/*.socket" >/dev/null && break
    kill -0 "${pid_of[nobody]}" 2>/dev/null || { cat "$work/nobody.log" >&2; fail "the other user's start ended"; }
    sleep 0.5
  done
  compgen -G "$work/runtime-nobody/*.socket" >/dev/null ||
    { cat "$work/nobody.log" >&2; fail "the other user's start does not listen beside the first user's"; }
  grep -q "another user's program holds it" "$work/nobody.log" ||
    { cat "$work/nobody.log" >&2; fail "the other user's start did not say why it runs beside"; }
  kill -0 "${pid_of[shared]}" || fail "the first user's copy ended"
  echo "another user's start on the same program folder runs beside it: $(grep -m1 'holds it' "$work/nobody.log")"
  for who in nobody first; do
    status=0
    if [ "$who" = nobody ]; then
      timeout 15 "${as_nobody[@]}" "$shared/program/$program_file" >>"$work/nobody.second.log" 2>&1 ||
        status=$?
    else
      timeout 15 "$shared/program/$program_file" >>"$work/shared.second.log" 2>&1 || status=$?
    fi
    [ "$status" -eq 0 ] || fail "a second start of the $who user ended with $status, not 0 at once"
  done
  kill -0 "${pid_of[nobody]}" || fail "the other user's copy ended"
  echo "a second start of either user ends at once, answered by its own user's program"
fi
