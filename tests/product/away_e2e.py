#!/usr/bin/python3
"""Time without the user is never work: on a private desktop with real keyboard and mouse input
(XTest through xdotool), the server holds the monitored activity up to the last input before the
user left, nothing for the away stretch and a new activity after the return; and with the program
stopped (SIGSTOP) for a minute, the activity ends at the last poll before the stop and nothing
counts the minute; and an idle inhibitor held on the session bus keeps the user present.

usage: away_e2e.py --trellivo P --focus-probe P --machine-tag P --server P --test-window P --source DIR
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from private_desktop import wait_for  # noqa: E402

AWAY_S = 6
# The server's times are whole seconds; a poll comes at most a second after what it sees.
TOLERANCE_S = 1.5
STOPPED_S = 60


class Typist:
    """Moves the pointer once a second while typing; `last_input` is when the last move returned."""

    def __init__(self, lab):
        self.env = lab.desktop.env
        self.last_input = None
        self._lock = threading.Lock()  # held during a move
        self._typing = threading.Event()
        self._ended = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _move(self):
        with self._lock:
            for x in (10, 11):
                subprocess.run(["xdotool", "mousemove", str(x), "10"], env=self.env, check=True, timeout=15)
            self.last_input = time.time()

    def _run(self):
        while not self._ended.wait(1.0):
            if self._typing.is_set():
                self._move()

    def start(self):
        self._move()
        self._typing.set()

    def stop(self):
        """Stops typing; returns the time of the last input."""
        self._typing.clear()
        with self._lock:  # a move under way is the last one
            return self.last_input

    def close(self):
        self._ended.set()
        self._thread.join(timeout=20)


def code_events(lab, count):
    def found():
        events = [e for e in lab.server.events() if e.app == "Visual Studio Code"]
        return events if len(events) >= count else None
    return wait_for("%d editor events on the server" % count, found, limit=40, period=0.2)


def no_event_covers(lab, since, until):
    inside = [e for e in lab.server.events() if e.start < until - TOLERANCE_S and e.end > since + TOLERANCE_S]
    assert not inside, "events cover the stretch %.1f..%.1f: %r" % (since, until, inside)


def near(value, target, what):
    print("%s: %s against %.1f" % (what, value, target))
    assert abs(value - target) <= TOLERANCE_S, "%s: %s, expected %.1f (±%.1f)" % (what, value, target, TOLERANCE_S)


def open_windows(lab):
    home = lab.windows.open("calc-tool", "Home")
    code = lab.windows.open("code", "main.cpp - Visual Studio Code", "Visual Studio Code", 5, "main.cpp")
    plan = lab.windows.open("firefox", "Release plan - Mozilla Firefox", "Mozilla Firefox", 1, "Release plan")
    return home, code, plan


def away_and_back(programs):
    with harness.Lab(programs, "away") as lab:
        typist = Typist(lab)
        try:
            home, code, plan = open_windows(lab)
            lab.windows.activate(home)
            typist.start()
            lab.server.start()
            lab.tray.start(extra_env={"TRELLIVO_AWAY_SECONDS": str(AWAY_S)})
            lab.windows.activate(code)
            time.sleep(10)  # working in the editor
            last_input = typist.stop()
            lab.tray.wait_log("Away: no input since", limit=AWAY_S + 20)
            time.sleep(10)  # the away stretch
            typist.start()
            back = typist.last_input
            lab.tray.wait_log("Back at", limit=20)
            time.sleep(8)  # the editor again, counted from the return
            switched = lab.windows.activate(plan)
            time.sleep(7)  # promoted: the second editor activity is finished

            first, second = code_events(lab, 2)[:2]
            near(first.end, last_input, "the editor's end before leaving")
            no_event_covers(lab, last_input, back)
            near(second.start, back, "the editor's start after the return")
            near(second.end, switched, "the editor's end after the return")
            log = lab.tray.log_text()
            assert log.count("Away: no input since") == 1 and log.count("Back at") == 1, log
        finally:
            typist.close()


def stopped_for_a_minute(programs):
    with harness.Lab(programs, "stopped") as lab:
        typist = Typist(lab)
        try:
            home, code, plan = open_windows(lab)
            lab.windows.activate(home)
            typist.start()  # the user works on while the program is stopped
            lab.server.start()
            lab.tray.start(extra_env={"TRELLIVO_AWAY_SECONDS": "300"})
            lab.windows.activate(code)
            time.sleep(8)
            stopped = time.time()
            os.killpg(lab.tray.group, signal.SIGSTOP)
            time.sleep(STOPPED_S)
            continued = time.time()
            os.killpg(lab.tray.group, signal.SIGCONT)
            lab.tray.wait_log("No poll between", limit=20)
            time.sleep(8)
            switched = lab.windows.activate(plan)
            time.sleep(7)

            first, second = code_events(lab, 2)[:2]
            print("the editor's end before the stop: %s, stopped at %.1f" % (first.end, stopped))
            # The last poll before the stop came within a second of it.
            assert stopped - 1 - TOLERANCE_S <= first.end <= stopped + TOLERANCE_S, (first, stopped)
            no_event_covers(lab, stopped, continued)
            near(second.start, continued, "the editor's start after the stop")
            near(second.end, switched, "the editor's end after the stop")
            assert "Away:" not in lab.tray.log_text()
        finally:
            typist.close()


def display_kept_on(programs):
    """A video player holds an inhibitor on the session bus, which the program serves itself on this
    desktop: no input for longer than the away limit is not away until the player lets go (here by
    leaving the bus without UnInhibit, as when it crashes)."""
    with harness.Lab(programs, "inhibited") as lab:
        typist = Typist(lab)
        player = None
        try:
            home, code, plan = open_windows(lab)
            lab.windows.activate(home)
            typist.start()
            lab.server.start()
            lab.tray.start(extra_env={"TRELLIVO_AWAY_SECONDS": str(AWAY_S)})
            lab.tray.wait_log("Inhibit calls on org.freedesktop.ScreenSaver, served here")
            lab.windows.activate(code)
            time.sleep(7)
            player = Gio.DBusConnection.new_for_address_sync(
                lab.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            player.call_sync("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                             "Inhibit", GLib.Variant("(ss)", ("player", "video")), GLib.VariantType("(u)"),
                             Gio.DBusCallFlags.NONE, 5000, None)
            typist.stop()
            time.sleep(3 * AWAY_S)  # the video plays on without input, past the away limit
            assert "Away:" not in lab.tray.log_text(), "away while the display was kept on"
            released = time.time()
            player.close_sync(None)
            player = None
            lab.tray.wait_log("Away: no input since", limit=20)
            (first,) = code_events(lab, 1)[:1]
            # Present up to the last poll that saw the inhibitor.
            assert released - 1 - TOLERANCE_S <= first.end <= released + TOLERANCE_S, (first, released)
        finally:
            if player is not None:
                player.close_sync(None)
            typist.close()


def main():
    parser = argparse.ArgumentParser()
    harness.Programs.add_arguments(parser)
    programs = harness.Programs.from_args(parser.parse_args())
    away_and_back(programs)
    stopped_for_a_minute(programs)
    display_kept_on(programs)


if __name__ == "__main__":
    main()
