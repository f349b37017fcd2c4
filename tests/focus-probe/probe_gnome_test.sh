#!/usr/bin/env bash
# The probe in a GNOME Shell Wayland session (run inside tests/support/gnome-shell-session, which
# installs and enables Trellivo's Shell extension before the Shell starts): windows with known
# titles and app ids take turns in front, switched with Alt+Tab given through Mutter's remote
# desktop interface, and the real probe reports each.
# Usage: probe_gnome_test.sh FOCUS_PROBE TEST_WINDOW_GTK
set -euo pipefail
probe=$1 test_window=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/probe_checks.sh"
coproc INPUT { exec "$here/../support/mutter-input"; }
pids+=("$INPUT_PID")
read -r -t 60 answer <&"${INPUT[0]}" || answer="(nothing)"
expect "remote desktop session" "$answer" "ready"
alt_tab() {
  echo "keys Alt_L Tab" >&"${INPUT[1]}"
  read -r -t 30 answer <&"${INPUT[0]}" || answer="(nothing)"
  [[ $answer == ok ]] || echo "Alt+Tab: $answer"
}
# in_front NAME EXPECTED: a new window takes the focus unless GNOME's focus-stealing prevention
# holds it back (it does so now and then); then Alt+Tab brings it, as it would for the user.
in_front() {
  local out=
  for attempt in 1 2 3 4; do
    for _ in $(seq 30); do
      out=$("$probe" 2>&1) || true
      [[ $out == "$2" ]] && break 2
      sleep 0.1
    done
    alt_tab
  done
  expect "$1" "$out" "$2"
}
window_pid=
open_window() {  # open_window APP_ID TITLE
  "$test_window" "$1" "$2" >"$work/shown" &
  window_pid=$!
  pids+=("$window_pid")
  for _ in $(seq 300); do [[ -s $work/shown ]] && break; sleep 0.1; done
  rm -f "$work/shown"
}
uuid=active-window@trellivo.invalid

await_record "no window has the focus" "$(record "" 0 Unknown "" 0 "" "")"

mkdir -p "$XDG_DATA_HOME"
cat >"$XDG_DATA_HOME/recently-used.xbel" <<'XBEL'
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">
  <bookmark href="file:///home/ana/My%20Docs/notes.txt" modified="2024-05-01T10:00:00Z"/>
</xbel>
XBEL
window_path=$(realpath "$test_window")
window_name=$(basename "$window_path")

open_window com.visualstudio.code "notes.txt - Visual Studio Code"
code_pid=$window_pid
code_record=$(record "notes.txt - Visual Studio Code" "$code_pid" "Visual Studio Code" "$window_path" 5 \
  notes.txt "/home/ana/My Docs/notes.txt")
in_front "app id names the application, recent document found" "$code_record"

open_window org.example.Plain 'say "hi" \ to C:\x'
other_pid=$window_pid
other_record=$(record 'say  hi  / to C:/x' "$other_pid" "$window_name" "$window_path" 0 'say  hi  / to C:/x' "")
in_front "new window in front; quote and backslash; unknown app id" "$other_record"

alt_tab
await_record "switched back with Alt+Tab" "$code_record"
alt_tab
await_record "switched again" "$other_record"

# The extension turned off (as GNOME's Extensions application does): the probe says what to do.
gsettings set org.gnome.shell enabled-extensions "[]"
out=
for _ in $(seq 300); do
  out=$("$probe" 2>&1) && status=0 || status=$?
  ((status != 0)) && break
  sleep 0.1
done
expect "extension off: exit status" "$status" 1
expect "extension off: the one line" "$out" \
  "Unable to see the foreground window: GNOME: the Trellivo GNOME Shell extension is not running (after installing, log out and in again)"
gsettings set org.gnome.shell enabled-extensions "['$uuid']"
await_record "extension on again" "$other_record"

kill "$other_pid"
await_record "window closed" "$code_record"

out=$("$probe" 2>"$work/err")
expect "standard error stays empty" "$(cat "$work/err")" ""
((failures == 0))
