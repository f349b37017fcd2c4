#!/usr/bin/env bash
# The probe in a KDE Plasma Wayland session (run inside tests/support/kwin-session): the tray
# program's feed loads its KWin script, windows with known titles and app ids take turns in front,
# switched by a KWin script of the test's, and the real probe reports each.
# Usage: probe_kde_test.sh FOCUS_PROBE TEST_WINDOW_GTK WINDOW_FEED_HOST
set -euo pipefail
probe=$1 test_window=$2 feed_host=$3
source "$(dirname "$0")/probe_checks.sh"
kwin_script() {  # kwin_script NAME FILE: runs a script inside KWin once
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.loadScript "$2" "$1" >/dev/null
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.start >/dev/null
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.unloadScript "$1" >/dev/null
}
activations=0
activate() {  # activate PID: KWin's own activation of that program's window, as a click would do it
  activations=$((activations + 1))
  cat >"$work/activate.js" <<JS
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
  if (clients[i].pid === $1) workspace.activeClient = clients[i];
}
JS
  kwin_script "trellivo-test-activate-$activations" "$work/activate.js"
}
window_pid=
open_window() {  # open_window APP_ID TITLE
  "$test_window" "$1" "$2" >"$work/shown" &
  window_pid=$!
  pids+=("$window_pid")
  for _ in $(seq 300); do [[ -s $work/shown ]] && break; sleep 0.1; done
  rm -f "$work/shown"
}
report=$XDG_RUNTIME_DIR/trellivo-active-window

out=$("$probe" 2>"$work/err") && status=0 || status=$?
expect "no feed: exit status" "$status" 1
expect "no feed: standard output" "$out" ""
expect "no feed: standard error" "$(cat "$work/err")" \
  "Unable to see the foreground window: KDE Plasma: KWin has not reported it ($report: No such file or directory); the Trellivo tray program relays it while it runs"

mkdir "$report"
out=$("$probe" 2>"$work/err") && status=0 || status=$?
expect "a folder in the report's place: exit status" "$status" 1
expect "a folder in the report's place: standard error" "$(cat "$work/err")" \
  "Unable to see the foreground window: KDE Plasma: $report is not a file"
rmdir "$report"

coproc FEED { exec "$feed_host"; }
feed_pid=$FEED_PID
pids+=("$feed_pid")
read -r -t 60 source <&"${FEED[0]}" || source="(nothing)"
expect "feed started" "$source" "a KWin script, relayed to $report"

await_record "no window active" "$(record "" 0 Unknown "" 0 "" "")"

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
code_record=$(record "notes.txt - Visual Studio Code" "$window_pid" "Visual Studio Code" "$window_path" 5 \
  notes.txt "/home/ana/My Docs/notes.txt")
await_record "app id names the application, recent document found" "$code_record"

open_window org.example.Plain 'say "hi" \ to C:\x'
other_pid=$window_pid
other_record=$(record 'say  hi  / to C:/x' "$other_pid" "$window_name" "$window_path" 0 'say  hi  / to C:/x' "")
await_record "new window in front; quote and backslash; unknown app id" "$other_record"

activate "$code_pid"
await_record "switched back by KWin" "$code_record"

activate "$other_pid"
await_record "switched again" "$other_record"

# Only KWin's own connection may report: another program of the session is refused.
relay=$(sed -n 's/^var relay = "\(.*\)";$/\1/p' "$XDG_RUNTIME_DIR/trellivo-active-window.js")
forged=$(gdbus call --session -d "$relay" -o /ActiveWindow -m io.trellivo.ActiveWindow.Report 1 x x forged 2>&1) || true
expect "a forged report is refused" "${forged%%:*}" "Error"
expect "the record is still KWin's" "$("$probe")" "$other_record"

# The tray program restarts itself after a lost link: the new copy's script replaces the old
# one's, whose connection is gone with it, and the reports go on.
mkfifo "$work/second-feed-in"
"$feed_host" <"$work/second-feed-in" >"$work/second-feed-out" &
pids+=($!)
exec {second_feed_in}>"$work/second-feed-in"
for _ in $(seq 600); do [[ -s $work/second-feed-out ]] && break; sleep 0.1; done
expect "second feed started" "$(head -1 "$work/second-feed-out")" "a KWin script, relayed to $report"
kill -0 "$feed_pid" 2>/dev/null || echo "the first feed had ended"
kill "$feed_pid"
wait "$feed_pid" 2>/dev/null || true
await_record "second feed: the window in front" "$other_record"
activate "$code_pid"
await_record "second feed: switched" "$code_record"
activate "$other_pid"
await_record "second feed: switched again" "$other_record"

kill "$other_pid"
await_record "window closed" "$code_record"

out=$("$probe" 2>"$work/err")
expect "standard error stays empty" "$(cat "$work/err")" ""
((failures == 0))
