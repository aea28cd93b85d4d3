#!/usr/bin/env bash
# The real main window under Xvfb as a screen reader sees it: on an accessibility bus of its
# own (AT-SPI, started on the test's session bus as a desktop starts it), the folder boxes and
# the buttons named as the layout table names them, each box labelled by its label.
#
# Usage: accessibility_test.sh path/to/vrk-auto-backup path/to/vrk_print_layout
set -euo pipefail
exe=$(realpath "$1")
print_layout=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=(xdotool)
source "$here/desktop_session.sh"
"$py" -c 'import pyatspi' 2>/dev/null || fail "missing python3-pyatspi"
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || fail "missing at-spi2-core"

"$print_layout" 96 >"$work/layout.txt"
# The accessibility bus; its registry daemon is started on it when first asked for.
"$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)
# A desktop with a screen reader running tells its programs so on the bus; this says it to
# Qt directly.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_program
# The window first: a program that could not start is reported as such, with its output,
# rather than as missing from the bus.
wait_for 60 find_main_window || { cat "$work/output.log"; fail "no main window"; }
"$py" "$here/accessible_tree.py" "$work/layout.txt" ||
  { cat "$work/output.log" "$work/bus.log"; fail "the window is not as a screen reader needs it"; }
