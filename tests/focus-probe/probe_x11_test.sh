#!/usr/bin/env bash
# Runs the probe against real windows on a private X server with an EWMH window manager.
# Usage: probe_x11_test.sh FOCUS_PROBE TEST_WINDOW
set -euo pipefail
probe=$1 test_window=$2
source "$(dirname "$0")/probe_checks.sh"

unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP SWAYSOCK
out=$("$probe" 2>"$work/err") && status=0 || status=$?
expect "no display: exit status" "$status" 1
expect "no display: standard output" "$out" ""
expect "no display: standard error" "$(cat "$work/err")" \
  "Unable to open the desktop: no adapter for no desktop session (WAYLAND_DISPLAY and DISPLAY are not set); supported: KDE Plasma, GNOME, sway, X11"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/bin"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

window_pid=
open_window() {  # open_window PROGRAM ARGS...; sets window_id and window_pid, activates the window
  "$@" >"$work/window-id" &
  window_pid=$!
  pids+=("$window_pid")
  for _ in $(seq 600); do [[ -s $work/window-id ]] && break; sleep 0.05; done
  window_id=$(cat "$work/window-id")
  xdotool windowactivate --sync "$window_id"
}

expect "desktop only" "$("$probe")" "$(record "" 0 Unknown "" 0 "" "")"

cat >"$XDG_DATA_HOME/recently-used.xbel" <<'XBEL'
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">
  <bookmark href="file:///home/ana/My%20Docs/notes.txt" added="2024-05-01T10:00:00Z" modified="2024-05-01T10:00:00Z" visited="2024-05-01T10:00:00Z"/>
  <bookmark href="file:///home/ana/say%22hi%22%5Cdir/quoted.txt" modified="2024-05-01T10:00:00Z"/>
</xbel>
XBEL
cp "$test_window" "$work/bin/code"

open_window "$work/bin/code" "notes.txt - Visual Studio Code"
code_id=$window_id code_pid=$window_pid
code_record=$(record "notes.txt - Visual Studio Code" "$code_pid" "Visual Studio Code" "$work/bin/code" 5 \
  notes.txt "/home/ana/My Docs/notes.txt")
# The first activation cannot be awaited with --sync: until a window has had the focus, openbox
# publishes no active window, and xdotool gives up waiting at once (seen on a loaded machine).
await_record "catalogue name, recent document found" "$code_record"

open_window "$test_window" $'say "hi" \\ to C:\\x\tend\xff'
other_record=$(record 'say  hi  / to C:/x\u0009end�' "$window_pid" "$(basename "$test_window")" \
  "$(realpath "$test_window")" 0 'say  hi  / to C:/x\u0009end�' "")
expect "quote, backslash, control and invalid bytes" "$("$probe")" "$other_record"

xdotool windowactivate --sync "$code_id"
expect "switched back" "$("$probe")" "$code_record"

# On Linux a name or a path may hold any byte but NUL and "/".
odd_program="$work/bin/"$'we"ird\\na\nme'
cp "$test_window" "$odd_program"
open_window "$odd_program" "plain"
expect "quote, backslash and line feed in the program's name" "$("$probe")" \
  "$(record "plain" "$window_pid" 'we ird/na\u000ame' "$work/bin/we ird/na\u000ame" 0 "plain" "")"

open_window "$work/bin/code" "quoted.txt - Visual Studio Code"
expect "quote and backslash in a recent document's path" "$("$probe")" \
  "$(record "quoted.txt - Visual Studio Code" "$window_pid" "Visual Studio Code" "$work/bin/code" 5 quoted.txt \
    "/home/ana/say hi /dir/quoted.txt")"

open_window "$work/bin/code" "missing.txt - Visual Studio Code"
expect "recent document not found" "$("$probe")" \
  "$(record "missing.txt - Visual Studio Code" "$window_pid" "Visual Studio Code" "$work/bin/code" 5 missing.txt "")"

open_window "$test_window" --latin1 $'caf\xe9'
expect "legacy Latin-1 title" "$("$probe")" \
  "$(record "café" "$window_pid" "$(basename "$test_window")" "$(realpath "$test_window")" 0 "café" "")"

long_title=$(printf 'x%.0s' $(seq 1100))
open_window "$test_window" "$long_title"
out=$("$probe")
expect "long title cut to 1023 units" "${out:11:1024}" "${long_title:0:1023}\""

out=$("$probe" 2>"$work/err")
expect "standard error stays empty" "$(cat "$work/err")" ""
((failures == 0))
