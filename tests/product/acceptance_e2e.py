#!/usr/bin/python3
"""The whole product, all real: scripted window switches on a private desktop become exactly the
expected Events on the server. Monitored applications (by name and by category) arrive in full,
unmonitored ones stripped and merged, glances shorter than the promotion wait are absorbed, and
each length is within one second of the script.

usage: acceptance_e2e.py --trellivo P --focus-probe P --machine-tag P --server P --test-window P --source DIR
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from private_desktop import wait_for  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    harness.Programs.add_arguments(parser)
    programs = harness.Programs.from_args(parser.parse_args())
    with harness.Lab(programs, "acceptance") as lab:
        notes = lab.path("xdg-data", "notes.txt")
        lab.windows.recent_document(notes)
        open_window = lab.windows.open
        home = open_window("calc-tool", "Home")
        notes_code = open_window("code", "notes.txt - Visual Studio Code", "Visual Studio Code", 5, "notes.txt", notes)
        main_code = open_window("code", "main.cpp - Visual Studio Code", "Visual Studio Code", 5, "main.cpp")
        plan = open_window("firefox", "Release plan - Mozilla Firefox", "Mozilla Firefox", 1, "Release plan")
        shell = open_window("putty", "build@host: ~", "PuTTY", 12)  # monitored through its category
        news = open_window("chrome", "News - Google Chrome", "Google Chrome", 1, "News")
        music = open_window("spotify", "Song", "Spotify", 13)
        picture = open_window("gimp-tool", "picture.png")
        # The same title under another program's name is another window.
        lookalike = open_window("code-oss", "main.cpp - Visual Studio Code")
        monitored_names = {"Visual Studio Code", "Mozilla Firefox"}
        monitored_categories = {12}

        def monitored(window):
            return window.app in monitored_names or window.cat in monitored_categories

        lab.windows.activate(home)
        lab.server.start()
        run = lab.tray.start()
        switches = lab.windows.run_script([
            (notes_code, 8),
            (news, 2),          # a glance, then back: one activity of 18 s
            (notes_code, 8),
            (plan, 8),          # monitored after monitored
            (news, 8),          # unmonitored ...
            (music, 8),         # ... merged with the next unmonitored one
            (picture, 2),       # a glance inside the merged activity
            (shell, 8),
            (main_code, 3),     # a glance, never reported: the shell lasts until the next activity
            (picture, 8),
            (main_code, 8),
            (lookalike, 8),     # in progress when the script ends
        ])
        expected = harness.expected_activities((home, run), switches, monitored)
        assert len(expected) == 7, expected

        wait_for("%d events on the server" % len(expected), lambda: len(lab.server.events()) >= len(expected),
                 limit=30, period=0.2)
        # Everything the program wrote on the activity stream has been stored.
        wait_for("the server to store every event written",
                 lambda: len(lab.server.events()) == lab.tray.log_text().count(harness.SENT_EVENT), limit=10, period=0.2)
        events = lab.server.events()
        problems = harness.check_in_order(expected, events)
        if problems:
            for event in events:
                sys.stderr.write("stored: %r\n" % (event,))
            raise AssertionError("the server's events differ:\n  " + "\n  ".join(problems))

        log = lab.tray.log_text()
        assert log.count("Starting Trellivo") == 1, "the program restarted"
        assert "dropping activity" not in log
        assert any(n["method"] == "Notify" for n in lab.notifications()), lab.notifications()

        stop = lab.tray.quit_from_menu()
        assert stop.status == 0, stop
    print("acceptance: %d events as expected" % len(expected))


if __name__ == "__main__":
    main()
