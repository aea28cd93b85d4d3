#!/usr/bin/env bash
# Builds OUTDIR/winsqlite3.dll, a stand-in for the SQLite that Windows 10 and later keep in
# System32 and that Wine lacks: Debian bookworm's sqlite3 source, cross-compiled with mingw-w64.
# Usage: scripts/winsqlite3-standin.sh OUTDIR
set -euo pipefail
out=${1:?usage: $0 OUTDIR}
script=$(readlink -f "$0")
dll="$out/winsqlite3.dll"
# The test command runs often: a DLL built since this script last changed is kept.
if [ "$dll" -nt "$script" ]; then
  exit 0
fi
bash "$(dirname "$script")/deps.sh" dpkg-dev tcl make gcc g++-mingw-w64-x86-64-posix xz-utils

mkdir -p "$out"
out=$(cd "$out" && pwd) # the steps below change folders
work=$(mktemp -d "$out/build.XXXXXX")
log="$work/build.log"
# Kept on a failure, for its log.
on_exit() {
  local status=$?
  if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "left $work" >&2; fi
}
trap on_exit EXIT
# Runs a step with its output in the log, shown only if it fails.
quiet() {
  "$@" >"$log" 2>&1 || {
    echo "FAIL: $*" >&2
    tail -n 40 "$log" | cut -c 1-300 >&2
    exit 1
  }
}

# The mirror this machine's apt uses for the plain release (not -security, not -updates).
mirror="" signed=""
if [ -r /etc/apt/sources.list.d/debian.sources ]; then
  read -r mirror signed < <(awk '
    function flush(  n, s, i, u) {
      if (!found && types ~ /(^| )deb( |$)/) {
        n = split(suites, s, " ")
        for (i = 1; i <= n; i++) if (s[i] !~ /-/) found = 1
        if (found) {
          split(uris, u, " ")
          print u[1], (signed ~ /^ *\// ? signed : "")
        }
      }
      types = uris = suites = signed = ""
    }
    /^[[:space:]]*$/ { flush(); next }
    /^#/ { next }
    { key = tolower($1); $1 = "" }
    key == "types:" { types = $0 }
    key == "uris:" { uris = $0 }
    key == "suites:" { suites = $0 }
    key == "signed-by:" { signed = $0 }
    END { flush() }' /etc/apt/sources.list.d/debian.sources) || true
fi
if [ -z "$mirror" ] && [ -r /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" { sub(/^deb +(\[[^]]*\] +)?/, ""); if ($2 !~ /-/) { print $1; exit } }' \
    /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
  echo "FAIL: no Debian mirror found in /etc/apt/sources.list.d/debian.sources or sources.list" >&2
  exit 1
fi

# A private apt: its own sources list, lists and cache, so the machine's apt is left as it was.
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
option=""
[ -n "$signed" ] && option="[signed-by=$signed] "
echo "deb-src ${option}$mirror bookworm main" >"$work/sources.list"
apt=(apt-get -q -o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
# As root apt hands downloads to its _apt user, who may not enter this folder.
[ "$(id -u)" -ne 0 ] || apt+=(-o APT::Sandbox::User=root)
quiet "${apt[@]}" update
(cd "$work/src" && quiet "${apt[@]}" source sqlite3)
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
[ -n "$src" ] || { echo "FAIL: apt-get source sqlite3 unpacked nothing" >&2; exit 1; }
version=$(cd "$src" && dpkg-parsechangelog -S Version)

# The orig tarball has no amalgamation; SQLite's own makefile makes one (it needs tclsh).
mkdir "$work/amalgamation"
(cd "$work/amalgamation" && quiet "$src/configure" --disable-tcl &&
  quiet make -j "$(nproc)" sqlite3.c)

# SQLite's default options, so the program relies on nothing that Windows' own build may lack.
# Only the SQLITE_API functions are exported; libgcc is linked in, leaving Windows' own DLLs.
quiet x86_64-w64-mingw32-gcc -O2 -shared -s -static-libgcc '-DSQLITE_API=__declspec(dllexport)' \
  -o "$work/winsqlite3.dll" "$work/amalgamation/sqlite3.c"

x86_64-w64-mingw32-objdump -p "$work/winsqlite3.dll" >"$work/objdump.txt"
imports=$(awk '/DLL Name:/ { print $3 }' "$work/objdump.txt" | sort -u | xargs)
for name in $imports; do
  case "${name,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) echo "FAIL: winsqlite3.dll imports $name (all: $imports)" >&2; exit 1 ;;
  esac
done
grep -q 'Magic.*PE32+' "$work/objdump.txt" || { echo "FAIL: winsqlite3.dll is not 64-bit" >&2; exit 1; }
for name in sqlite3_open_v2 sqlite3_close sqlite3_errmsg sqlite3_extended_errcode sqlite3_exec \
  sqlite3_free sqlite3_backup_init sqlite3_backup_step sqlite3_backup_remaining \
  sqlite3_backup_pagecount sqlite3_backup_finish sqlite3_prepare_v2 sqlite3_step \
  sqlite3_column_text sqlite3_finalize sqlite3_libversion; do
  grep -qE "\] $name\$" "$work/objdump.txt" ||
    { echo "FAIL: winsqlite3.dll does not export $name" >&2; exit 1; }
done
mv -f "$work/winsqlite3.dll" "$dll"
echo "$dll: SQLite $version from Debian's source, imports $imports"
