#!/usr/bin/python3
"""The user's pause, clicked in the real tray menu over com.canonical.dbusmenu on a private desktop
against the reference server: the activity in progress ends at the pause, windows switched while
paused reach neither the tracker nor the server, the tray's title says paused, and after
"Resume tracking" the window in front is a new activity from the resume on. A lost connection
while paused restarts the program, and the copy it starts of itself stays paused until resumed.

usage: pause_e2e.py --trellivo P --focus-probe P --machine-tag P --server P --test-window P --source DIR
"""
import argparse
import json
import os
import sys
import time

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from private_desktop import click, menu_layout, registered_item, wait_for  # noqa: E402

# The server's times are whole seconds; a poll comes at most a second after what it sees.
TOLERANCE_S = 1.5


def near(value, target, what):
    print("%s: %s against %.1f" % (what, value, target))
    assert abs(value - target) <= TOLERANCE_S, "%s: %s, expected %.1f (±%.1f)" % (what, value, target, TOLERANCE_S)


class Tray_menu:
    """The menu of the process that runs now (a restarted copy registers an item of its own)."""

    def __init__(self, lab):
        self.lab = lab
        self.desktop = lab.desktop
        self.find()

    def find(self):
        self.name, self.item_path = wait_for("the tray item to register",
                                             lambda: registered_item(self.desktop, self.lab.tray.pids()))

    def title(self):
        return self.desktop.call(self.name, self.item_path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), "(v)")[0]

    def entry(self, label):
        def found():
            menu_path, entries = menu_layout(self.desktop, self.name, self.item_path)
            matching = [e for e in entries if e["label"] == label and e["enabled"]]
            return (menu_path, matching[0]["id"]) if matching else None
        return wait_for("%r in the tray menu" % label, found)

    def click(self, label):
        """Clicks the item; returns the time the click was sent."""
        menu_path, item_id = self.entry(label)
        at = time.time()
        click(self.desktop, self.name, menu_path, item_id)
        return at


def code_events(lab, count):
    def found():
        events = [e for e in lab.server.events() if e.app == "Visual Studio Code"]
        return events if len(events) >= count else None
    return wait_for("%d editor events on the server" % count, found, limit=40, period=0.2)


def pause_and_resume(programs, en):
    with harness.Lab(programs, "pause") as lab:
        home = lab.windows.open("calc-tool", "Home")
        code = lab.windows.open("code", "main.cpp - Visual Studio Code", "Visual Studio Code", 5, "main.cpp")
        plan = lab.windows.open("firefox", "Release plan - Mozilla Firefox", "Mozilla Firefox", 1, "Release plan")
        lab.windows.activate(home)
        lab.server.start()
        lab.tray.start()
        menu = Tray_menu(lab)
        assert menu.title() == "Trellivo", menu.title()
        code_at = lab.windows.activate(code)
        time.sleep(9)  # the editor is the activity in progress

        paused_at = menu.click(en["Pause tracking"])
        lab.tray.wait_log("Tracking paused")
        wait_for("the paused title", lambda: menu.title() == "Trellivo - " + en["Tracking paused"])
        menu.entry(en["Resume tracking"])
        (first,) = code_events(lab, 1)[:1]
        near(first.start, code_at, "the editor's start")
        near(first.end, paused_at, "the editor's end at the pause")
        pause_log = len(lab.tray.log_text(since=0))
        stored = len(lab.server.events())

        # Switched while paused: each long enough to become an activity if it were seen.
        for window in (plan, code, plan):
            lab.windows.activate(window)
            time.sleep(7)
        quiet = lab.tray.log_text(since=pause_log)
        assert "candidate activity" not in quiet and harness.SENT_EVENT not in quiet, quiet
        assert len(lab.server.events()) == stored, lab.server.events()

        resumed_at = menu.click(en["Resume tracking"])
        lab.tray.wait_log("Tracking resumed")
        wait_for("the title without the pause", lambda: menu.title() == "Trellivo")
        menu.entry(en["Pause tracking"])
        # The next sample is the first one: the plan, in front at the resume, is current at once.
        lab.tray.wait_log("Initial candidate activity", count=2)
        time.sleep(8)
        switched = lab.windows.activate(code)
        time.sleep(7)  # promoted: the plan's activity is finished

        plans = wait_for("the plan's event", lambda: [e for e in lab.server.events() if e.app == "Mozilla Firefox"],
                         limit=40, period=0.2)
        assert len(plans) == 1, plans
        near(plans[0].start, resumed_at, "the plan's start at the resume")
        near(plans[0].end, switched, "the plan's end")
        inside = [e for e in lab.server.events() if e.start < resumed_at - TOLERANCE_S and e.end > paused_at + TOLERANCE_S]
        assert not inside, "events cover the pause: %r" % inside
        log = lab.tray.log_text()
        assert log.count("Tracking paused") == 1 and log.count("Tracking resumed") == 1, log
        print("pause and resume: passed")


def restarted_while_paused(programs, en):
    with harness.Lab(programs, "restarted") as lab:
        home = lab.windows.open("calc-tool", "Home")
        code = lab.windows.open("code", "main.cpp - Visual Studio Code", "Visual Studio Code", 5, "main.cpp")
        plan = lab.windows.open("firefox", "Release plan - Mozilla Firefox", "Mozilla Firefox", 1, "Release plan")
        lab.windows.activate(home)
        lab.server.start()
        lab.tray.start()
        menu = Tray_menu(lab)
        code_at = lab.windows.activate(code)
        time.sleep(8)
        paused_at = menu.click(en["Pause tracking"])
        lab.tray.wait_log("Tracking paused")
        (first,) = code_events(lab, 1)[:1]
        near(first.end, paused_at, "the editor's end at the pause")
        assert first.start >= code_at - TOLERANCE_S, first
        stored = len(lab.server.events())

        # The server goes away: the link fails and the program starts a fresh copy of itself.
        lab.server.stop()
        lab.tray.wait_log("Tracking stays paused, as it was before the restart", limit=60)
        restarted_log = lab.tray.log_text().rfind("Starting Trellivo")
        assert restarted_log > 0, "no restarted copy"
        lab.server.start()
        lab.tray.wait_log("Reconnected to server.", count=2, limit=90)
        menu.find()
        wait_for("the paused title", lambda: menu.title() == "Trellivo - " + en["Tracking paused"])
        for window in (plan, code):
            lab.windows.activate(window)
            time.sleep(7)
        copy_log = lab.tray.log_text()[restarted_log:]
        # The copy takes start-up's one sample and drops it; after that nothing is seen.
        assert copy_log.count("candidate activity") == 1, copy_log
        assert len(lab.server.events()) == stored, lab.server.events()

        resumed_at = menu.click(en["Resume tracking"])
        lab.tray.wait_log("Tracking resumed")
        time.sleep(8)
        switched = lab.windows.activate(plan)
        time.sleep(7)
        second = code_events(lab, 2)[1]
        near(second.start, resumed_at, "the editor's start at the resume")
        near(second.end, switched, "the editor's end")
        print("restarted while paused: passed")


def main():
    parser = argparse.ArgumentParser()
    harness.Programs.add_arguments(parser)
    programs = harness.Programs.from_args(parser.parse_args())
    with open(os.path.join(programs.source, "data", "Translations.json"), encoding="utf-8") as f:
        en = json.load(f)["en"]
    pause_and_resume(programs, en)
    restarted_while_paused(programs, en)


if __name__ == "__main__":
    main()
