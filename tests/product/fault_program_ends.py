"""Fault cases 4, 5 and 6: the tray program ends (Quit from its tray menu, SIGKILL, SIGTERM as at
log-off) while online and is started again. Every activity finished before the end reaches the
server once; Quit and SIGTERM also finish the activity in progress (a pending glance is part of
it), which the next start sends; after SIGKILL the activity in progress may be lost."""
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
        stop = lab.tray.quit_from_menu() if end == "quit" else lab.tray.terminate()
        assert stop.status == 0, stop
    expected = harness.expected_activities((home, run), switches, monitored, stop)

    lab.windows.activate(home)
    again = lab.tray.start()
    switches = lab.windows.run_script([(fourth, 8)])
    expected += harness.expected_activities((home, again), switches, monitored)
    events = harness.settled_events(lab, sum(1 for e in expected if not e.optional))
    notes = ""
    if lab.tray.log_text(since=0).count("Starting Trellivo") != 2:
        notes = "error: the program restarted on its own"
    return harness.tally("", expected, events, notes)


CASES = [
    harness.Case(4, "quit from the tray menu, started again", lambda lab: end_and_start_again(lab, "quit")),
    harness.Case(5, "SIGKILL, started again", lambda lab: end_and_start_again(lab, "kill")),
    harness.Case(6, "SIGTERM (log-off), started again", lambda lab: end_and_start_again(lab, "term")),
]
