#!/usr/bin/python3
"""The day view of the installed program in Debian's chromium, after a short scripted morning on a
private desktop against the reference server: window switches with known documents, an away
stretch (no input past the limit, then input) and a pause flipped with the page's own switch. The
page shows one lane per application and the totals and documents the server's events add up to
(the server is the truth), the away stretch and the pause; it updates itself while open when a new
activity finishes; nothing goes wrong in its console and nothing is asked of another host. A page
of another origin cannot flip the switch, and a rebound Host gets 403. The screenshot is kept.

usage: day_view_e2e.py --trellivo P ... --source DIR --artefacts DIR
"""
import argparse
import collections
import http.client
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from away_e2e import Typist  # noqa: E402
from private_desktop import die_with_parent, wait_for  # noqa: E402

AWAY_S = 5
PORT = 18357
ORIGIN = "http://127.0.0.1:%d" % PORT
# Whole seconds on the server against the record's own times, per activity; a poll a second late.
TOLERANCE_S = 1.5
NOT_MONITORED = "Not monitored"


class Browser:
    """tests/frontend/browser/day_view_driver.mjs, one request at a time."""

    def __init__(self, source):
        script = os.path.join(source, "tests", "frontend", "browser", "day_view_driver.mjs")
        self.process = subprocess.Popen(["node", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        preexec_fn=die_with_parent)

    def ask(self, op, **fields):
        self.process.stdin.write(json.dumps(dict(fields, op=op)) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("the browser driver ended (%s) during %s" % (self.process.poll(), op))
            if line.startswith("reply "):
                reply = json.loads(line[len("reply "):])
                if "error" in reply:
                    raise AssertionError("%s: %s" % (op, reply["error"]))
                return reply

    def close(self):
        if self.process.poll() is None:
            try:
                self.ask("close")
                self.process.wait(timeout=30)
            except Exception:
                self.process.kill()
                self.process.wait()


def seconds(clock):
    h, m, s = (int(part) for part in clock.split(":"))
    return h * 3600 + m * 60 + s


def clock_of(t):
    local = time.localtime(t)
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec


def near(value, target, slack, what):
    print("%s: %s against %s" % (what, value, target))
    assert abs(value - target) <= slack, "%s: %s, expected %s (±%s)" % (what, value, target, slack)


def lane_of(event):
    return event.app or NOT_MONITORED


def expected_totals(events):
    """{lane: (seconds, activities)} and {(document, lane): seconds} from the server's events."""
    totals = collections.defaultdict(lambda: [0, 0])
    documents = collections.defaultdict(int)
    for e in events:
        totals[lane_of(e)][0] += e.duration
        totals[lane_of(e)][1] += 1
        if e.app:
            documents[(e.doc, e.app)] += e.duration
    return totals, documents


def page_matches(state, events):
    """The page's lanes, totals and documents against the server's events, or why not."""
    totals, documents = expected_totals(events)
    if sorted(state["lanes"]) != sorted(totals):
        return "lanes %s, expected %s" % (state["lanes"], sorted(totals))
    shown = {row[0]: row for row in state["totals"]}
    for lane, (length, count) in totals.items():
        row = shown.get(lane)
        if row is None or int(row[3]) != count or abs(seconds(row[2]) - length) > TOLERANCE_S * count:
            return "%s: %s, expected %ds in %d activities" % (lane, row, length, count)
    shown_docs = {(row[0], row[1]): seconds(row[3]) for row in state["documents"] if row[1] != NOT_MONITORED}
    if set(shown_docs) != set(documents):
        return "documents %s, expected %s" % (sorted(shown_docs), sorted(documents))
    for key, length in documents.items():
        if abs(shown_docs[key] - length) > 2 * TOLERANCE_S:
            return "document %s: %ds, expected %ds" % (key, shown_docs[key], length)
    return None


def wait_page(browser, events, what):
    problem = [None]

    def matches():
        state = browser.ask("state")
        problem[0] = page_matches(state, events)
        return state if problem[0] is None else None
    try:
        state = wait_for(what, matches, limit=30, period=0.5)
    except AssertionError:
        raise AssertionError("%s: %s" % (what, problem[0]))
    print("ok: %s (%s)" % (what, state["totals"]))
    return state


def settled(lab, predicate, what):
    """The server's events once `predicate` holds for them and nothing more arrives."""
    seen = wait_for(what, lambda: (lambda events: events if predicate(events) else None)(lab.server.events()),
                    limit=40, period=0.2)
    time.sleep(1)  # the record and the server are written from the same finished activity
    return lab.server.events() if len(lab.server.events()) != len(seen) else seen


def refused_host():
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        connection.request("GET", "/", headers={"Host": "attacker.example:%d" % PORT})
        response = connection.getresponse()
        return response.status, response.read().decode(errors="replace")
    finally:
        connection.close()


def morning(programs, artefacts):
    with harness.Lab(programs, "day view") as lab:
        typist = Typist(lab)
        browser = None
        try:
            home = lab.windows.open("calc-tool", "Home")
            code = lab.windows.open("code", "main.cpp - Visual Studio Code", "Visual Studio Code", 5, "main.cpp")
            notes = lab.windows.open("code", "plan.md - Visual Studio Code", "Visual Studio Code", 5, "plan.md")
            plan = lab.windows.open("firefox", "Release plan - Mozilla Firefox", "Mozilla Firefox", 1, "Release plan")
            # Monitored through its category.
            terminal = lab.windows.open("putty", "deploy@web1", "PuTTY", 12, "deploy@web1")
            lab.windows.activate(home)
            typist.start()
            lab.server.start()
            lab.tray.start(extra_env={"TRELLIVO_AWAY_SECONDS": str(AWAY_S)})

            # The morning: the editor, the browser, the editor on another document, then away.
            for window in (code, plan, notes):
                lab.windows.activate(window)
                time.sleep(9)
            last_input = typist.stop()
            lab.tray.wait_log("Away: no input since", limit=AWAY_S + 20)
            time.sleep(8)
            typist.start()
            back = typist.last_input
            lab.tray.wait_log("Back at", limit=20)
            time.sleep(8)

            # The pause, through the page's own switch.
            browser = Browser(programs.source)
            opened = browser.ask("open", url=ORIGIN + "/")
            assert opened["status"] == 200 and opened["policy"].startswith("default-src 'none'"), opened
            browser.ask("click", selector="#pause-switch")
            paused_at = time.time()
            lab.tray.wait_log("Tracking paused")
            wait_for("the page to say paused",
                     lambda: (browser.ask("state")["paused"] or "").startswith("Tracking paused since"))
            time.sleep(8)
            browser.ask("click", selector="#pause-switch")
            resumed_at = time.time()
            lab.tray.wait_log("Tracking resumed")
            wait_for("the page to say tracking", lambda: browser.ask("state")["paused"] == "Tracking")
            time.sleep(8)
            lab.windows.activate(plan)
            events = settled(lab, lambda es: sum(e.app == "Visual Studio Code" for e in es) >= 4,
                             "the editor's four activities on the server")
            print("server events:\n  " + "\n  ".join(map(str, events)))

            state = wait_page(browser, events, "one lane per application with the server's totals and documents")
            breaks = [row for row in state["breaks"]]
            away = [row for row in breaks if row[0] == "Away"]
            paused = [row for row in breaks if row[0] == "Paused"]
            assert len(away) == 1 and len(paused) == 1, breaks
            near(seconds(away[0][1]), clock_of(last_input), 2 * TOLERANCE_S, "the away stretch's start")
            near(seconds(away[0][3]), back - last_input, 2 * TOLERANCE_S, "the away stretch's length")
            near(seconds(paused[0][1]), clock_of(paused_at), 2 * TOLERANCE_S, "the pause's start")
            near(seconds(paused[0][3]), resumed_at - paused_at, 2 * TOLERANCE_S, "the pause's length")
            assert state["awayBands"] == 1 and state["pausedBands"] == 1, state
            assert state["heading"] == "Your day, " + time.strftime("%Y-%m-%d"), state["heading"]
            # What the server holds is not shown as waiting to be sent.
            wait_for("the page to say nothing waits",
                     lambda: browser.ask("state")["waiting"] == "Every activity has been sent", limit=30, period=0.5)
            browser.ask("screenshot", path=os.path.join(artefacts, "day-view-installed.png"))

            # A new activity finishes with the page open: it appears without a reload.
            browser.ask("mark")
            lab.windows.activate(terminal)
            time.sleep(8)
            lab.windows.activate(plan)
            events = settled(lab, lambda es: any(e.app == "PuTTY" for e in es),
                             "the terminal's activity on the server")
            state = wait_page(browser, events, "the new lane and total appear in the open page")
            assert "PuTTY" in state["lanes"], state["lanes"]
            assert browser.ask("marked")["marked"], "the page was reloaded"
            browser.ask("screenshot", path=os.path.join(artefacts, "day-view-installed-updated.png"))

            # Another origin cannot flip the switch; a rebound host name gets nothing.
            log_before = lab.tray.log_text()
            outcomes = browser.ask("foreign", target=ORIGIN + "/pause")["outcomes"]
            time.sleep(1)  # a request that got through is handled at once
            assert "Tracking paused" not in lab.tray.log_text()[len(log_before):], outcomes
            assert browser.ask("state")["paused"] == "Tracking", outcomes
            print("ok: a page of another origin cannot flip the switch (%s)" % outcomes)
            rebound = browser.ask("rebound", port=PORT)
            assert rebound["status"] == 403 and "PuTTY" not in rebound["body"], rebound
            status, body = refused_host()
            assert status == 403 and "Visual Studio Code" not in body, (status, body)
            print("ok: a rebound host name gets 403")

            report = browser.ask("problems")
            assert not report["problems"], report["problems"]
            elsewhere = [r for r in report["requests"] if not r.startswith(ORIGIN + "/")]
            assert not elsewhere, elsewhere
            print("ok: no console error, nothing asked of another host (%d requests)" % len(report["requests"]))
        finally:
            if browser is not None:
                browser.close()
            typist.close()


def main():
    parser = argparse.ArgumentParser()
    harness.Programs.add_arguments(parser)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    morning(harness.Programs.from_args(args), args.artefacts)
    print("day view of the installed program: passed")


if __name__ == "__main__":
    main()
