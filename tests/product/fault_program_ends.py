"""Fault cases 4, 5, 6 and 10: the tray program ends (Quit from its tray menu, SIGKILL, SIGTERM
as at log-off, its display ending as at the end of a desktop session) while online and is started
again. Every activity finished before the end reaches the server once; all but SIGKILL also finish
the activity in progress (a pending glance is part of it), which the next start sends; after
SIGKILL the activity in progress may be lost."""
import harness



def monitored(window):
    return window.app == "Visual Studio Code"


def open_windows(lab):
    home = lab.windows.open("calc-tool", "Home")
    code = [lab.windows.open("code", "%s.txt - Visual Studio Code" % name, "Visual Studio Code", 5, "%s.txt" % name)
            for name in ("first", "second", "third", "fourth")]
    return home, code


def end_and_start_again(lab, end):
    home, (first, second, third, fourth) = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    run = lab.tray.start()
    if end == "kill":
        # Killed right after an activity finished: it was written ahead, perhaps not yet sent.
        switches = lab.windows.run_script([(first, 8)])
        at = lab.windows.activate(second)
        lab.tray.wait_log("Send act first.txt")
        stop = lab.tray.kill()
        switches.append(harness.Switch(second, at, None))
    else:
        # A glance pending at the end: its seconds belong to the activity in progress.
        switches = lab.windows.run_script([(first, 8), (second, 8), (third, 1.5)])
        ends = {"quit": lab.tray.quit_from_menu, "term": lab.tray.terminate, "display": lab.end_display}
        stop = ends[end]()
    expected = harness.expected_activities((home, run), switches, monitored, stop)

    if end == "display":
        # The next session's display, with no window yet: the program sends what the previous
        # one kept.
        lab.new_display()
        lab.tray.start()
    else:
        lab.windows.activate(home)
        again = lab.tray.start()
        if end == "kill":
            # Tracking goes on after a kill: the next activity finishes and arrives too.
            switches = lab.windows.run_script([(fourth, 8)])
            expected += harness.expected_activities((home, again), switches, monitored)
    events = harness.settled_events(lab, sum(1 for e in expected if not e.optional))
    notes = []
    if stop.kind != "kill" and stop.status != 0:
        notes.append("error: exit status %s" % stop.status)
    if lab.tray.log_text(since=0).count("Starting Trellivo") != 2:
        notes.append("error: the program restarted on its own")
    return harness.tally("", expected, events, "; ".join(notes))


CASES = [
    harness.Case(4, "quit from the tray menu, started again", lambda lab: end_and_start_again(lab, "quit")),
    harness.Case(5, "SIGKILL, started again", lambda lab: end_and_start_again(lab, "kill")),
    harness.Case(6, "SIGTERM (log-off), started again", lambda lab: end_and_start_again(lab, "term")),
    harness.Case(10, "the display ends (log-off), started again", lambda lab: end_and_start_again(lab, "display")),
]
