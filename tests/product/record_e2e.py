#!/usr/bin/python3
"""The local record with the installed program: it holds each activity the server received, with
the same times and texts, waiting until a later connection confirms it and then sent; a SIGKILL
loses none of it. A record file that is not a database is set aside, and a folder in its place
turns the record off, while the activities still reach the server.

usage: record_e2e.py --trellivo P --focus-probe P --machine-tag P --server P --test-window P --source DIR
"""
import argparse
import glob
import os
import sqlite3
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from private_desktop import wait_for  # noqa: E402

EDITOR = "Visual Studio Code"


def record_path(lab):
    return os.path.join(lab.tray.data, "record.sqlite")


def record_rows(lab):
    db = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(record_path(lab)), uri=True, timeout=10)
    try:
        return db.execute("SELECT start_s, end_s, sent, waiting FROM activity ORDER BY seq").fetchall()
    finally:
        db.close()


def editor_events(lab, count):
    def found():
        events = [e for e in lab.server.events() if e.app == EDITOR]
        return events if len(events) >= count else None
    return wait_for("%d editor events on the server" % count, found, limit=40, period=0.2)


def work(lab):
    home = lab.windows.open("calc-tool", "Home")
    code = lab.windows.open("code", "main.cpp - " + EDITOR, EDITOR, 5, "main.cpp")
    plan = lab.windows.open("firefox", "Release plan - Mozilla Firefox", "Mozilla Firefox", 1, "Release plan")
    lab.windows.activate(home)
    return home, code, plan


def kept_as_sent_and_confirmed_later(programs):
    with harness.Lab(programs, "record") as lab:
        home, code, plan = work(lab)
        lab.server.start()
        lab.tray.start()
        lab.windows.run_script([(code, 8), (plan, 8), (code, 8), (home, 1)])
        events = editor_events(lab, 2)
        lab.tray.kill()

        rows = record_rows(lab)
        for event in events:
            matching = [r for r in rows if r[0] == event.start and r[1] == event.end]
            assert len(matching) == 1, (event, rows)
            start, end, sent, waiting = matching[0]
            assert EDITOR.encode() in sent and b"main.cpp" in sent, sent
            print("kept %s..%s, waiting=%d" % (start, end, waiting))
        server_starts = {(e.start, e.end) for e in lab.server.events()}
        assert server_starts <= {(r[0], r[1]) for r in rows}, (server_starts, rows)

        # The next connection's reply carries the server's newest start: what it has is sent.
        lab.tray.start()
        newest = max(e.start for e in lab.server.events())

        def confirmed():
            rows = record_rows(lab)
            return rows if all(not r[3] for r in rows if r[0] <= newest) else None
        wait_for("the record to mark what the server has as sent", confirmed, limit=30, period=0.2)
        lab.tray.terminate()


def damaged_or_blocked(programs, name, prepare, line):
    with harness.Lab(programs, name) as lab:
        home, code, plan = work(lab)
        prepare(record_path(lab))
        lab.server.start()
        lab.tray.start()
        lab.windows.run_script([(code, 8), (plan, 8), (home, 1)])
        editor_events(lab, 1)
        lab.tray.wait_log(line)
        lab.tray.terminate()
        return glob.glob(record_path(lab) + ".damaged-*")


def main():
    parser = argparse.ArgumentParser()
    harness.Programs.add_arguments(parser)
    programs = harness.Programs.from_args(parser.parse_args())
    kept_as_sent_and_confirmed_later(programs)

    def garbage(path):
        with open(path, "wb") as f:
            f.write(bytes(range(256)) * 64)
    aside = damaged_or_blocked(programs, "record-damaged", garbage, "set aside as")
    assert len(aside) == 1, aside
    damaged_or_blocked(programs, "record-folder", os.mkdir, "Local record is off: a folder stands where")
    print("record e2e: all passed")


if __name__ == "__main__":
    main()
