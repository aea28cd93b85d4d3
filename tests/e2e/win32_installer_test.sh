#!/usr/bin/env bash
# The per-user setup program under Wine, in a fresh prefix: a silent install puts the program,
# its note and the uninstaller into %LOCALAPPDATA%\Programs\VRK Auto Backup, a Start-menu
# shortcut and the "Apps & Features" entry in place; the installed program shows its window;
# while it runs, neither a new install nor the uninstaller changes anything; once it is closed
# the silent uninstaller removes what was installed and this copy's Startup shortcuts, keeps
# the settings and logs (beside the program and in the user's folder) and never touches
# backups; with /REMOVEDATA=1 the settings and logs go too; without any, the folder goes.
#
# Usage: win32_installer_test.sh path/to/VRK_Auto_Backup-X.Y.Z-win64-setup.exe \
#          path/to/the/VRK_Auto_Backup.exe/it/holds
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 SETUP.exe VRK_Auto_Backup.exe"
setup=$(realpath "$1")
program=$(realpath "$2")
[ -f "$setup" ] || fail "no setup program at $1"
[ -f "$program" ] || fail "no executable at $2"
version=$(basename "$setup" | sed -n 's/^VRK_Auto_Backup-\([0-9.]*\)-win64-setup\.exe$/\1/p')
[ -n "$version" ] || fail "$setup is not named VRK_Auto_Backup-VERSION-win64-setup.exe"
for tool in Xvfb wine wineserver winepath makensis xdotool python3 cmp; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done

if [ -z "${VRK_TEST_UNDER_XVFB:-}" ]; then
  VRK_TEST_UNDER_XVFB=1 exec bash "$(dirname "$0")/xvfb.sh" -s "-screen 0 1280x1024x24" bash "$0" \
    "$setup" "$program"
fi

source "$(dirname "$0")/wine_session.sh"
# Shortcuts made in the prefix would otherwise become menu entries of the Linux user.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

# A folder of the prefix's user, by its variable, as Windows and as Linux paths.
windows_folder() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(windows_folder LOCALAPPDATA)
appdata=$(windows_folder APPDATA)
[ -n "$local_appdata" ] && [ -n "$appdata" ] || fail "Wine names no LOCALAPPDATA or APPDATA"
install_dir="$local_appdata\\Programs\\VRK Auto Backup"
install=$(unix_path "$install_dir")
user_files=$(unix_path "$local_appdata\\VRK Auto Backup")
programs=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VRK Auto Backup'

# The value of the uninstall entry's value $1 as `reg query` prints it; fails when missing.
reg_value() {
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z]* *//p" | grep .
}
# Every file and folder under $1, relative, sorted.
listing() { (cd "$1" && find . -mindepth 1 | sort); }
run_setup() {
  local status=0
  wine "$setup" /S >>"$work/setup.log" 2>&1 || status=$?
  return "$status"
}
# The uninstaller copies itself to the temporary folder, starts that copy and ends at once:
# the copy is done when the prefix's last process has ended.
run_uninstaller() {
  wine "$install/Uninstall.exe" /S "$@" >>"$work/setup.log" 2>&1 || fail "the uninstaller did not start"
  wineserver -w
}

echo "== silent install into a fresh prefix"
run_setup || { cat "$work/setup.log" >&2; fail "setup /S ended with an error"; }
cmp -s "$program" "$install/VRK_Auto_Backup.exe" || fail "the installed program is not the built one"
head -1 "$install/Read Me.txt" | tr -d '\r' | grep -qx "VRK Auto Backup $version" ||
  fail "Read Me.txt does not start with the program's name and version"
[ -f "$install/Uninstall.exe" ] || fail "no uninstaller"
[ "$(listing "$install")" = "$(printf '%s\n' ./Read\ Me.txt ./Uninstall.exe ./VRK_Auto_Backup.exe)" ] ||
  fail "the install folder holds: $(listing "$install")"
[ -f "$programs/VRK Auto Backup.lnk" ] || fail "no Start-menu shortcut in $programs"
iconv -f UTF-16LE -t UTF-8 <"$programs/VRK Auto Backup.lnk" 2>/dev/null | grep -aq 'VRK_Auto_Backup.exe' ||
  grep -aq 'VRK_Auto_Backup.exe' "$programs/VRK Auto Backup.lnk" ||
  fail "the Start-menu shortcut does not name the program"
echo "installed into $install_dir"

# The entry of "Apps & Features".
size=0
for file in VRK_Auto_Backup.exe "Read Me.txt" Uninstall.exe; do
  size=$((size + $(stat -c %s "$install/$file")))
done
check_value() {
  local value
  value=$(reg_value "$1") || fail "the uninstall entry has no $1"
  [ "$value" = "$2" ] || fail "$1 is '$value', not '$2'"
}
check_value DisplayName "VRK Auto Backup"
check_value DisplayVersion "$version"
check_value Publisher "VRK Auto Backup"
check_value DisplayIcon "$install_dir\\VRK_Auto_Backup.exe"
check_value InstallLocation "$install_dir"
check_value UninstallString "\"$install_dir\\Uninstall.exe\""
check_value QuietUninstallString "\"$install_dir\\Uninstall.exe\" /S"
check_value EstimatedSize "$(printf '0x%x' $(((size + 1023) / 1024)))"
check_value NoModify 0x1
check_value NoRepair 0x1
echo "the uninstall entry names the program, its version, folder and size ($(((size + 1023) / 1024)) KB)"

# What the user has: settings and logs in both places the program may keep them, backups
# beside the program and elsewhere, a Startup shortcut to this copy under each of the
# program's names and one to another copy.
mkdir -p "$work/data" "$work/backups/AutoBackup_01-02-2026_12-00-00-AM" "$user_files" \
  "$install/Backups/AutoBackup_01-01-2026_12-00-00-AM" "$work/other"
head -c 100000 /dev/urandom >"$work/data/database.vrk"
for backup in "$work/backups/AutoBackup_01-02-2026_12-00-00-AM" \
  "$install/Backups/AutoBackup_01-01-2026_12-00-00-AM"; do
  cp "$work/data/database.vrk" "$backup/database.vrk"
done
cp "$program" "$work/other/VRK_Auto_Backup.exe"
seed_user_files() {
  printf '[main]\r\nbackuplocation=%s\r\ndatabaselocation=%s\r\n' \
    "$install_dir\\Backups" "$(windows_path "$work/data")" >"$install/settings.ini"
  printf 'an earlier error\r\n' >"$install/errorlog.txt"
  printf '[main]\r\nbackuplocation=%s\r\n' "$(windows_path "$work/backups")" >"$user_files/settings.ini"
  printf 'an error of a copy in Program Files\r\n' >"$user_files/errorlog.txt"
}
seed_user_files
cat >"$work/shortcuts.nsi" <<EOF
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "$work/shortcuts.exe"
Section
  SetShellVarContext current
  CreateShortCut "\$SMSTARTUP\\VRK Auto Backup.lnk" "$(windows_path "$work/other/VRK_Auto_Backup.exe")"
  CreateShortCut "\$SMSTARTUP\\VRK Auto Backup (VRK Auto Backup).lnk" "$install_dir\\VRK_Auto_Backup.exe"
  CreateShortCut "\$SMSTARTUP\\VRK Auto Backup (VRK Auto Backup 2).lnk" "$install_dir\\VRK_Auto_Backup.exe"
SectionEnd
EOF
makensis -V1 "$work/shortcuts.nsi" >/dev/null || fail "the helper that makes Startup shortcuts did not build"
wine "$work/shortcuts.exe" >/dev/null 2>&1 || fail "the Startup shortcuts could not be made"
# The Startup folder as the shell names it, now that the shell has made it.
startup=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' \
  /v Startup 2>/dev/null | tr -d '\r' | sed -n 's/^ *Startup *REG_SZ *//p')
[ -n "$startup" ] || fail "the shell names no Startup folder"
startup=$(unix_path "$startup")
[ "$(ls "$startup" | grep -c '^VRK Auto Backup.*\.lnk$')" -eq 3 ] || fail "Startup holds: $(ls "$startup")"

echo "== the installed program runs"
setsid wine "$install/VRK_Auto_Backup.exe" >"$work/wine.log" 2>&1 &
pid=$!
window=
for _ in $(seq 1 240); do
  window=$(xdotool search --name "^VRK Auto Backup v${version//./\\.}\$" 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/wine.log" >&2; fail "the installed program ended at start"; }
  sleep 0.5
done
[ -n "$window" ] || fail "no window captioned 'VRK Auto Backup v$version' in 120 s"
echo "window $window: $(xdotool getwindowname "$window")"

# While it runs: a new install and the uninstaller (waited for with _?=) refuse, changing nothing.
before=$(listing "$install")
status=0
run_setup || status=$?
[ "$status" -eq 2 ] || fail "setup /S over the running program ended with $status, not 2"
cmp -s "$program" "$install/VRK_Auto_Backup.exe" || fail "setup changed the running program's file"
status=0
# _?= comes last and unquoted, spaces and all: a command line only a batch file passes as is.
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$install_dir" "$install_dir" \
  >"$work/uninstall_in_place.cmd"
wine cmd /c "$(windows_path "$work/uninstall_in_place.cmd")" >>"$work/setup.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "the uninstaller beside the running program ended with $status, not 2"
[ "$(listing "$install")" = "$before" ] ||
  fail "a refused install or uninstall changed the folder: $(diff <(echo "$before") <(listing "$install"))"
reg_value DisplayName >/dev/null || fail "a refused uninstall removed the uninstall entry"
[ "$(ls "$startup" | grep -c '^VRK Auto Backup.*\.lnk$')" -eq 3 ] || fail "a refused uninstall removed Startup shortcuts"
echo "while the program runs, setup and the uninstaller end with 2 and change nothing"

python3 "$(dirname "$0")/x11_window.py" "$window" close
wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on a close request"
wait "$pid" || fail "the program ended with an error"
pid=
wineserver -w

echo "== silent uninstall keeps the settings, the logs and the backups"
run_uninstaller
expected=$(printf '%s\n' ./Backups ./Backups/AutoBackup_01-01-2026_12-00-00-AM \
  ./Backups/AutoBackup_01-01-2026_12-00-00-AM/database.vrk ./errorlog.txt ./settings.ini)
[ "$(listing "$install")" = "$expected" ] || fail "after uninstalling, the folder holds: $(listing "$install")"
[ "$(listing "$user_files")" = "$(printf '%s\n' ./errorlog.txt ./settings.ini)" ] ||
  fail "after uninstalling, the user's folder holds: $(listing "$user_files")"
grep -q 'an earlier error' "$install/errorlog.txt" || fail "the error log was changed"
[ ! -e "$programs/VRK Auto Backup.lnk" ] || fail "the Start-menu shortcut is still there"
[ "$(ls "$startup")" = "VRK Auto Backup.lnk" ] || fail "Startup holds: $(ls "$startup")"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
check_backups() {
  for backup in "$work/backups/AutoBackup_01-02-2026_12-00-00-AM" \
    "$install/Backups/AutoBackup_01-01-2026_12-00-00-AM"; do
    cmp -s "$work/data/database.vrk" "$backup/database.vrk" || fail "the backup in $backup was touched"
  done
}
check_backups
echo "left: settings and logs, the backups and the other copy's Startup shortcut"

echo "== silent uninstall with /REMOVEDATA=1"
run_setup || fail "setup /S over the kept files ended with an error"
grep -q 'an earlier error' "$install/errorlog.txt" || fail "installing again changed the error log"
run_uninstaller /REMOVEDATA=1
expected=$(printf '%s\n' ./Backups ./Backups/AutoBackup_01-01-2026_12-00-00-AM \
  ./Backups/AutoBackup_01-01-2026_12-00-00-AM/database.vrk)
[ "$(listing "$install")" = "$expected" ] || fail "after /REMOVEDATA=1, the folder holds: $(listing "$install")"
[ ! -e "$user_files" ] || fail "after /REMOVEDATA=1, the user's folder holds: $(listing "$user_files")"
check_backups
[ "$(ls "$startup")" = "VRK Auto Backup.lnk" ] || fail "Startup holds: $(ls "$startup")"
echo "left: the backups"

echo "== nothing of the user's: the folder goes"
rm -r "$install/Backups"
run_setup || fail "setup /S ended with an error"
run_uninstaller
[ ! -e "$install" ] || fail "the empty install folder is still there: $(listing "$install")"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
echo "the install folder and the entry are gone"
