#!/usr/bin/python3
"""The product on sway: the installed `trellivo` in a private headless sway session (its probe
reads sway's layout tree, its idle time comes from the compositor), against `trellivo-server`.
Windows are foot terminals under the names the catalogue knows, focus moves with swaymsg and input
is a pointer moved through sway's seat. Focus switches become the expected events, and an away
stretch ends the activity at the last input and starts a new one at the return.

usage: away_sway_e2e.py --trellivo P --focus-probe P --machine-tag P --server P --test-window P --source DIR
"""
import argparse
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from private_desktop import wait_for  # noqa: E402
from private_sway import Sway  # noqa: E402

AWAY_S = 5
# The server's times are whole seconds; a poll comes at most a second after what it sees.
TOLERANCE_S = 1.5


class Pointer:
    """Moves the pointer through sway's seat every half second while working; `last_input` is
    when the last move returned."""

    def __init__(self, sway):
        self.sway = sway
        self.last_input = None
        self._lock = threading.Lock()  # held during a move
        self._working = threading.Event()
        self._ended = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _move(self):
        with self._lock:
            self.sway.swaymsg("seat", "-", "cursor", "move", "1", "1")
            self.last_input = time.time()

    def _run(self):
        while not self._ended.wait(0.5):
            if self._working.is_set():
                self._move()

    def start(self):
        self._move()
        self._working.set()

    def stop(self):
        """Stops; returns the time of the last input."""
        self._working.clear()
        with self._lock:  # a move under way is the last one
            return self.last_input

    def close(self):
        self._ended.set()
        self._thread.join(timeout=20)


def events_of(lab, app, count):
    def found():
        events = [e for e in lab.server.events() if e.app == app]
        return events if len(events) >= count else None
    return wait_for("%d %s events on the server" % (count, app), found, limit=40, period=0.2)


def near(value, target, what):
    print("%s: %s against %.1f" % (what, value, target))
    assert abs(value - target) <= TOLERANCE_S, "%s: %s, expected %.1f (±%.1f)" % (what, value, target, TOLERANCE_S)


def focus(sway, window):
    sway.focus(window)
    return time.time()


def switches_and_away(programs):
    with Sway() as sway, harness.Lab(programs, "sway") as lab:
        pointer = Pointer(sway)
        try:
            foot = shutil.which("foot")
            for name in ("code", "firefox"):
                shutil.copy(foot, os.path.join(sway.folder, name))
            home = sway.open_terminal("home", "Home")
            code = sway.open_terminal("code", "main.cpp - Visual Studio Code", os.path.join(sway.folder, "code"))
            plan = sway.open_terminal("firefox", "Release plan - Mozilla Firefox", os.path.join(sway.folder, "firefox"))
            focus(sway, home)
            pointer.start()
            lab.server.start()
            # The tray's icon stays on the lab's X display and bus; the session is sway's.
            session = {key: sway.env[key] for key in ("SWAYSOCK",)}
            session["WAYLAND_DISPLAY"] = os.path.join(sway.runtime_dir, "wayland-1")
            session.update(GDK_BACKEND="x11", TRELLIVO_AWAY_SECONDS=str(AWAY_S))
            lab.tray.start(extra_env=session)
            lab.tray.wait_log("the compositor's idle notifications")
            to_code = focus(sway, code)
            time.sleep(9)  # working in the editor
            to_plan = focus(sway, plan)
            time.sleep(8)  # reading the plan
            last_input = pointer.stop()
            lab.tray.wait_log("Away: no input since", limit=AWAY_S + 20)
            time.sleep(6)  # the away stretch
            pointer.start()
            back = pointer.last_input
            lab.tray.wait_log("Back at", limit=20)
            time.sleep(8)  # the plan again, counted from the return
            to_home = focus(sway, home)
            time.sleep(7)  # promoted: the second reading is finished

            (editor,) = events_of(lab, "Visual Studio Code", 1)[:1]
            near(editor.start, to_code, "the editor's start")
            near(editor.end, to_plan, "the editor's end")
            assert editor.cat == 5 and editor.doc == "main.cpp", editor
            first, second = events_of(lab, "Mozilla Firefox", 2)[:2]
            near(first.start, to_plan, "the plan's start")
            near(first.end, last_input, "the plan's end before leaving")
            near(second.start, back, "the plan's start after the return")
            near(second.end, to_home, "the plan's end after the return")
            inside = [e for e in lab.server.events()
                      if e.start < back - TOLERANCE_S and e.end > last_input + TOLERANCE_S]
            assert not inside, "events cover the away stretch: %r" % inside
            log = lab.tray.log_text()
            assert log.count("Away: no input since") == 1 and log.count("Back at") == 1, log
        finally:
            pointer.close()


def main():
    parser = argparse.ArgumentParser()
    harness.Programs.add_arguments(parser)
    switches_and_away(harness.Programs.from_args(parser.parse_args()))


if __name__ == "__main__":
    main()
