"""Fault-matrix cases about the link and the disk: the server down at start, the server gone while
online, the link broken while activities are written, a malformed frame from the server, and a
full disk. Each case drives the real programs through the harness and returns its row: every
activity finished by the window script must be stored on the server once.

A link failure restarts the tray program. The activity in front at that moment is finished by the
stopping process and kept; the new process starts a new activity with the window in front. A
case therefore keeps one window in front while it waits for a restart, and `Story` models each
process as one part of the script.

The program keeps the last monitored-applications list the server sent and loads it before its
first sample, so a process started after one that had the list (a restart, a start while the
server is away) tracks with it from its first sample, offline stretches included. Only the first
process of a case, in a fresh data folder, has no list until the server sends it; a window that
process sees before that is tracked as unmonitored: sent stripped, merged with its unmonitored
neighbours. So a case puts an unmonitored window in front when its first process starts, notes
when that process received the list, and switches windows only well before or after that moment.
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import private_disk  # noqa: E402
from private_desktop import wait_for  # noqa: E402

STARTED = "Initial candidate activity"
# Logged before a process connects: a restarted one may have the list before its first sample.
PROCESS_START = "Starting Trellivo"
ONLINE = "Reconnected to server."
LIST = "Updated monitored app categories: "
WRITE_REFUSED = "Failed to write activity to file"
PROMOTED = "Candidate is now considered current activity"
PACED = re.compile(r"Restarted less than a minute after the previous start: waiting (\d+) s")
# Lines that would mean the program crashed or stopped on an error of its own.
CRASH_SIGNS = ("[FATAL]", "Segmentation fault", "Aborted", "terminate called")
RESTART_LIMIT_S = 60
# The link's idle limit, after which a client notices a server that vanished without a word.
IDLE_LIMIT_S = 100


def monitored_by_server(window):
    return window.app in ("Visual Studio Code", "Mozilla Firefox") or window.cat == 12


def open_windows(lab):
    open_window = lab.windows.open
    return (open_window("calc-tool", "Home"),
            open_window("code", "plan.md - Visual Studio Code", "Visual Studio Code", 5, "plan.md"),
            open_window("firefox", "Tickets - Mozilla Firefox", "Mozilla Firefox", 1, "Tickets"),
            open_window("putty", "deploy@host: ~", "PuTTY", 12))


class Sighted:
    """A window as one process first saw it: monitored only when that process had the list."""

    def __init__(self, window, at, monitored):
        self.window, self.at, self.monitored = window, at, monitored

    def __getattr__(self, name):
        return getattr(self.window, name)

    def same_as(self, other):
        return self.window.same_as(getattr(other, "window", other))

    def __repr__(self):
        return repr(self.window)


class Story:
    """The window script across the processes of one run: each process is a part with the window
    in front at its first sample, its switches, when it received the monitored list, and how it
    ended."""

    def __init__(self, lab, first_window, run, online):
        self.lab = lab
        self.offset = run.offset
        self.front = first_window
        self.parts = [{"first": first_window, "sample": run.first_sample, "switches": [], "stop": None,
                       "list_at": time.time() if online else None}]

    def log(self):
        return self.lab.tray.log_text(since=self.offset)

    def starts(self):
        return self.log().count(STARTED)

    def script(self, steps):
        switches = self.lab.windows.run_script(steps)
        self.parts[-1]["switches"].extend(switches)
        if switches:
            self.front = switches[-1].window
        return switches

    def wait_restart(self, limit=RESTART_LIMIT_S, since=None):
        """Waits for the next process; the one before finished its activity in progress between
        `since` (default: now) and the new process's first sample."""
        since = time.time() if since is None else since
        count = len(self.parts)
        wait_for("trellivo to restart (process %d)" % (count + 1), lambda: self.starts() > count, limit=limit,
                 period=0.1)
        seen = time.time()
        self.parts[-1]["stop"] = harness.Stop("term", since, seen, None)
        self.parts.append({"first": self.front, "sample": (since, seen), "switches": [], "stop": None,
                           "list_at": since if self.list_kept() else None})
        return seen

    def list_kept(self):
        """Whether an earlier process received the list: a new one loads it before its first sample."""
        return any(part["list_at"] is not None for part in self.parts)

    def add_process(self, run, stop_before, online=True):
        """A process started by the test after the previous one ended with `stop_before`."""
        self.parts[-1]["stop"] = stop_before
        list_at = run.started if self.list_kept() else (time.time() if online else None)
        self.parts.append({"first": self.front, "sample": run.first_sample, "switches": [], "stop": None,
                           "list_at": list_at})

    def wait_list(self, limit=60):
        """Waits until the running process is online and has the server's monitored list, then
        lets a moment pass so that no switch comes near it."""
        def received():
            log = self.log()
            log = log[log.rfind(PROCESS_START):]
            online = log.find(ONLINE)
            return online >= 0 and LIST in log[online:]
        wait_for("the monitored list in process %d" % len(self.parts), received, limit=limit, period=0.1)
        if self.parts[-1]["list_at"] is None:
            self.parts[-1]["list_at"] = time.time()
        time.sleep(1.5)

    def expected(self):
        out = []
        for part in self.parts:
            list_at = part["list_at"]

            def sighted(window, at):
                return Sighted(window, at, monitored_by_server(window) and list_at is not None and at > list_at)
            first = sighted(part["first"], part["sample"][1])
            switches = [s._replace(window=sighted(s.window, s.at)) for s in part["switches"]]
            run = harness.Run(self.offset, part["sample"][0], part["sample"])
            out += harness.expected_activities((first, run), switches, lambda w: w.monitored, part["stop"])
        return out

    def result(self, case, extra=(), notes="", adjust=None):
        """Waits until every expected activity is stored and nothing moves, then tallies.
        `adjust` may rewrite the expected activities (a case that moves the program's clock)."""
        expected = list(extra) + self.expected()
        if adjust:
            expected = adjust(expected)
        try:
            events = harness.settled_events(self.lab, len([e for e in expected if not e.optional]), limit=90)
        except AssertionError as e:
            events = self.lab.server.events()
            notes = "; ".join(filter(None, [notes, str(e)]))
        crashed = [sign for sign in CRASH_SIGNS if sign in self.log()]
        if crashed:
            notes = "; ".join(filter(None, ["error: the log shows " + ", ".join(crashed), notes]))
        row = harness.tally(case, expected, events, notes)
        if row.lost or row.duplicated or row.unexpected or row.notes.startswith("error"):
            for event in events:
                sys.stderr.write("stored: %r\n" % (event,))
            sys.stderr.write("expected: %r\n" % (expected,))
            self.lab.dump_logs()
        return row


def paces(story):
    return [int(n) for n in PACED.findall(story.log())]


def file_settled(path, quiet_s=2.0):
    last = {"size": None, "since": time.monotonic()}

    def settled():
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if size != last["size"]:
            last.update(size=size, since=time.monotonic())
        return size > 0 and time.monotonic() - last["since"] >= quiet_s
    return settled


def require(condition, what):
    if not condition:
        raise AssertionError(what)


def first_status(lab):
    """Notes when the process the test started (which ended by restarting) did not exit 0."""
    status = lab.tray.first.poll()
    return "" if status == 0 else "error: the first process ended with %s" % status


def backlog(lab, count):
    """`count` monitored activities, a minute apart and all in the past, kept in "activities.bin"
    as a program that could not send them would have left them."""
    base = int(time.time()) - 60 * count - 600
    expected = []
    with open(lab.tray.activities_bin, "wb") as f:
        for i in range(count):
            window = harness.planned_window("kept-%d.txt - Visual Studio Code" % i, "Visual Studio Code", 5,
                                            "kept-%d.txt" % i)
            start, duration = base + 60 * i, 30 + i % 20
            f.write(harness.window_record(start, duration, window, True))
            expected.append(harness.Expected(window, True, (start, start), (start + duration, start + duration),
                                             duration))
    return expected


# ---- 1: the server down at start, up two minutes later -----------------------------------------

def server_down_at_start(lab):
    kept = backlog(lab, 20)
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    lab.server.stop()  # its port is known; nothing listens on it
    story = Story(lab, home, lab.tray.start(online=False), online=False)
    began = time.time()
    while time.time() - began < 120:
        story.script([(code, 15), (browser, 15), (shell, 15), (home, 15)])
    lab.server.start()
    # The tracker asks for a connection at every tenth second of an unchanged activity.
    story.wait_list()
    story.script([(code, 8), (browser, 8), (home, 8)])
    require(story.starts() == 1, "the program restarted")
    return story.result("", kept)


# ---- 2: the server gone while online ------------------------------------------------------------

def server_gone_while_online(lab, how):
    """The server stopped (SIGTERM: it closes its connections) or killed (SIGKILL: the client
    notices at its idle limit) while online; the program restarts, tracks offline, reconnects
    once the server is back and sends what it kept."""
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(), online=True)
    story.script([(code, 8), (home, 8)])
    gone = time.time()
    if how == "stopped":
        lab.server.stop()
        story.wait_restart(since=gone)
    else:
        lab.server.kill()
        # Activities finished now go into a connection nobody reads: the server's watermark
        # decides what is sent again.
        story.script([(shell, 10), (home, 10)])
        story.wait_restart(limit=IDLE_LIMIT_S + RESTART_LIMIT_S, since=gone)
    # Offline: the restarted process tracks and keeps.
    story.script([(shell, 8), (home, 8)])
    lab.server.start()
    story.wait_list()
    story.script([(browser, 8), (shell, 8)])
    notes = first_status(lab)
    if how == "stopped" and paces(story)[:1] != [5]:
        # The predecessor could dial less than a minute before: the first pace.
        notes = "error: the restart was not paced 5 s: %s" % paces(story)
    return story.result("", notes=notes)


# ---- 11, 12: started while the server is away, with the list an earlier process kept -------------

def away_with_kept_list(lab, how):
    """The first process receives the monitored list and ends; the server is away (stopped, or
    killed without a word while the program was online) when the next process starts. That
    process tracks the monitored windows with their details from its first sample on, offline,
    and sends them in full once the server is back."""
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(), online=True)
    story.script([(code, 8), (home, 8)])
    if how == "killed":
        # Activities finished now go into a connection nobody reads; the log-off comes before the
        # program notices at its idle limit.
        lab.server.kill()
        story.script([(browser, 10), (home, 10)])
        stop = lab.tray.terminate()
    else:
        stop = lab.tray.terminate()
        lab.server.stop()
    lab.windows.activate(code)  # a monitored window at the first sample: details from the kept list
    story.front = code
    story.add_process(lab.tray.start(online=False), stop, online=False)
    story.script([(browser, 8), (shell, 8), (home, 8), (code, 8)])
    lab.server.start()
    story.wait_list()
    story.script([(browser, 8), (home, 8)])
    notes = "" if "Monitored applications list loaded" in story.log() else "error: the kept list was not loaded"
    return story.result("", notes=notes)


# ---- 14: the clock stepped back and forward -------------------------------------------------------

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
STEP_S = 600


def clock_stepped(lab):
    """The program's wall clock (only its own: libfaketime, steady clocks left alone) is set back
    ten minutes in the middle of an activity and forward again in the middle of a later one, while
    online; then the program is ended and started again. Activities started during the backward
    stretch lie below the server's watermark: they must arrive all the same, once each; none may
    arrive with a negative length; the restart sends nothing twice."""
    if not os.path.exists(FAKETIME):
        return harness.Tally("", 0, 0, 0, 0, 0, "skipped: libfaketime is not installed")
    offset_file = lab.path("clock-offset")

    def set_offset(seconds):
        with open(offset_file + ".new", "w") as f:
            f.write("%+d\n" % seconds)
        os.replace(offset_file + ".new", offset_file)
        return time.time()
    set_offset(0)
    env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": offset_file, "FAKETIME_NO_CACHE": "1",
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(extra_env=env), online=True)
    story.script([(code, 8), (browser, 8)])
    # Each step comes while one window stays in front: the tracker ends the activity in progress
    # at the poll before the step and starts it afresh at the next one, on the new clock.
    back = set_offset(-STEP_S)
    story.script([(browser, 8), (shell, 8), (code, 8), (browser, 8)])
    forward = set_offset(0)
    story.script([(browser, 8), (shell, 8), (code, 8)])
    afresh = [harness.Expected(browser, True, (at, at + 1.5), (at, at), None)
              for at in (back - STEP_S, forward)]
    stop = lab.tray.terminate()
    story.add_process(lab.tray.start(extra_env=env), stop)
    story.script([(browser, 8)])

    def on_the_programs_clock(expected):
        for want in expected[len(afresh):]:
            if back <= want.start[0] and want.start[1] < forward:
                want.start = (want.start[0] - STEP_S, want.start[1] - STEP_S)
        return expected
    row = story.result("", extra=afresh, adjust=on_the_programs_clock)
    events = lab.server.events()
    newest = [max(e.start for e in events[:i + 1]) for i in range(len(events))]
    if not any(e.start < newest[i - 1] - STEP_S // 2 for i, e in enumerate(events) if i):
        row = row._replace(notes="; ".join(filter(None, ["error: no activity arrived below the watermark: "
                                                         "the program's clock did not step", row.notes])))
    negative = [e for e in events if e.duration < 0 or e.end != e.start + e.duration]
    if negative:
        row = row._replace(notes="; ".join(filter(None, ["error: negative or inconsistent lengths stored: %r"
                                                         % [tuple(e) for e in negative], row.notes])))
    return row


# ---- 3: the link broken while activities are written -------------------------------------------

# Enough that sending them takes longer than the program needs to notice the break.
BACKLOG = 600


def link_broken_mid_write(lab, switches):
    """Activities kept from before are being sent when the server breaks the link; the restarted
    program sends what the server's watermark says it lacks."""
    kept = backlog(lab, BACKLOG)
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    lab.server.stop()
    story = Story(lab, home, lab.tray.start(online=False), online=False)
    broken = time.time()
    lab.server.start(*switches)
    if "--drop-after-ms" in switches:
        # The connection vanishes; the program finds out at its idle limit. Meanwhile more
        # activities go into the void.
        story.wait_list()
        story.script([(code, 10), (home, 10)])
        stored = len(lab.server.events())  # the connection has vanished by now
        lab.server.restart()  # without the fault: the restarted program connects cleanly
        story.wait_restart(limit=IDLE_LIMIT_S + RESTART_LIMIT_S, since=broken)
    else:
        story.wait_restart(since=broken)
        stored = len(lab.server.events())
        lab.server.restart()
    story.wait_list()
    story.script([(browser, 8), (shell, 8)])
    return story.result("", kept,
                        notes=first_status(lab) or "%d of the %d kept stored before the break" % (stored, BACKLOG))


# ---- 7: a malformed frame from the server ---------------------------------------------------------

def malformed_frame(lab):
    """A frame that does not decode on a content stream: the program restarts (no crash), paced
    5 s and then 10 s, and once the server behaves it sends everything once."""
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(), online=True)
    story.script([(code, 8), (home, 8)])
    faulty = time.time()
    lab.server.restart("--malformed-frame", "apps")
    # The stop closed the connection: the program restarts, meets the fault and restarts again.
    story.wait_restart(since=faulty)
    story.wait_restart()
    lab.server.restart()
    # The third process dials after its 10 s pace and meets a server that behaves.
    story.wait_list()
    story.script([(browser, 8), (shell, 8)])
    notes = first_status(lab)
    if paces(story) != [5, 10] or story.starts() != 3:
        notes = "error: %d processes, paced %s; 3 processes paced 5 s, then 10 s expected" % (story.starts(),
                                                                                               paces(story))
    return story.result("", notes=notes)


# ---- 9: the disk full while activities are written, then space again -----------------------------

DISK_KIB = 1024


def disk_full(lab, variant="online"):
    prefix = private_disk.namespace_prefix()
    if prefix is None:
        return harness.Tally("", 0, 0, 0, 0, 0, "skipped: this machine allows no private mount namespace")
    programs = lab.programs
    argv = prefix + [sys.executable, os.path.abspath(__file__), "disk-full", variant]
    for name in harness.Programs.NAMES + ("source",):
        argv += ["--" + name.replace("_", "-"), getattr(programs, name)]
    done = subprocess.run(argv, stdout=subprocess.PIPE, timeout=600)
    lines = done.stdout.decode(errors="replace").splitlines()
    if done.returncode != 0 or not lines:
        return harness.Tally("", 0, 0, 0, 0, 0, "error: the namespaced run ended with %d" % done.returncode)
    return harness.Tally(*json.loads(lines[-1]))


def disk_full_inside(lab):
    """In a private mount namespace: the program's data folder is a small tmpfs, filled up while
    activities finish online, then freed; a SIGKILL and a new start find a sound file."""
    disk = private_disk.Small_disk(lab.tray.data, DISK_KIB)
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(), online=True)
    disk.fill()
    story.script([(code, 8), (browser, 8), (home, 8)])
    refused = story.log().count(WRITE_REFUSED)
    notes = "" if refused >= 3 else "error: the full disk refused %d writes" % refused
    disk.free()
    promoted = story.log().count(PROMOTED)
    story.script([(code, 8)])
    lab.tray.wait_log(PROMOTED, count=promoted + 1, since=story.offset)
    wait_for("activities.bin to settle", file_settled(lab.tray.activities_bin), limit=20, period=0.2)
    stop = lab.tray.kill()
    lab.windows.activate(home)
    story.front = home
    story.add_process(lab.tray.start(), stop)
    story.script([(browser, 8)])
    if "Failed to unmarshal" in story.log():
        notes = "error: activities.bin was damaged"
    return story.result("", notes=notes)


def disk_full_server_vanished(lab):
    """The disk full while the server vanishes without a word: activities finished meanwhile
    are written into a dead connection and refused by the disk; space comes back before the
    program notices at its idle limit, and its restart keeps them for the next process."""
    disk = private_disk.Small_disk(lab.tray.data, DISK_KIB)
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(), online=True)
    disk.fill()
    story.script([(code, 8)])
    gone = time.time()
    lab.server.kill()
    story.script([(browser, 10), (shell, 10), (home, 10)])
    refused = story.log().count(WRITE_REFUSED)
    disk.free()
    story.wait_restart(limit=IDLE_LIMIT_S + RESTART_LIMIT_S, since=gone)
    lab.server.start()
    story.wait_list()
    story.script([(code, 8), (browser, 8)])
    return story.result("", notes="" if refused >= 4 else "error: the full disk refused %d writes" % refused)


def disk_full_at_reconnection(lab):
    """The disk full when the server comes back: the session file cannot take the server's new
    watermark, yet the program goes online with the session in memory and sends everything."""
    disk = private_disk.Small_disk(lab.tray.data, DISK_KIB)
    home, code, browser, shell = open_windows(lab)
    lab.windows.activate(home)
    lab.server.start()
    story = Story(lab, home, lab.tray.start(), online=True)
    story.script([(code, 8), (home, 8)])
    gone = time.time()
    lab.server.stop()
    story.wait_restart(since=gone)
    story.script([(shell, 8), (home, 8)])
    disk.fill()
    lab.server.start()
    story.wait_list()
    story.script([(browser, 8), (shell, 8)])
    log = story.log()
    last = log[log.rfind(PROCESS_START):]
    notes = ""
    if "Issue writing session file" not in last:
        notes = "error: the full disk did not refuse the session file"
    elif last.find(ONLINE) < last.find("Issue writing session file"):
        notes = "error: not online after the refused session file"
    disk.free()
    return story.result("", notes=notes)


# Cases 102, 103 and 109 are the long forms of 2, 3 and 9: a server or a connection that vanishes
# without a word, which the program notices only at its idle limit.
CASES = [
    harness.Case(1, "server down at start, up two minutes later", server_down_at_start, long=True),
    harness.Case(2, "server stopped while online", lambda lab: server_gone_while_online(lab, "stopped")),
    harness.Case(3, "link closed mid-write", lambda lab: link_broken_mid_write(lab, ("--close-stream", "control:1"))),
    harness.Case(7, "malformed frame from the server", malformed_frame),
    harness.Case(9, "disk full while activities are written", disk_full),
    harness.Case(11, "started while the server is stopped: the kept list gives the details",
                 lambda lab: away_with_kept_list(lab, "stopped")),
    harness.Case(12, "server killed, program restarted while it is away: details kept",
                 lambda lab: away_with_kept_list(lab, "killed")),
    harness.Case(13, "disk full when the server comes back: online all the same",
                 lambda lab: disk_full(lab, "reconnection")),
    harness.Case(14, "clock stepped back and forward while online, then restarted", clock_stepped),
    harness.Case(102, "server killed while online (2, at the idle limit)",
                 lambda lab: server_gone_while_online(lab, "killed"), long=True),
    harness.Case(103, "link dropped mid-write (3, at the idle limit)",
                 lambda lab: link_broken_mid_write(lab, ("--drop-after-ms", "3000")), long=True),
    harness.Case(109, "disk full while the server vanishes (9, at the idle limit)",
                 lambda lab: disk_full(lab, "server-vanished"), long=True),
]


DISK_FULL_VARIANTS = {"online": disk_full_inside, "server-vanished": disk_full_server_vanished,
                      "reconnection": disk_full_at_reconnection}


def main():
    """`fault_cases_link.py disk-full PROGRAMS...`: case 9 inside the namespace the case made;
    prints its row as JSON on the last line."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["disk-full"])
    parser.add_argument("variant", choices=list(DISK_FULL_VARIANTS))
    harness.Programs.add_arguments(parser)
    args = parser.parse_args()
    programs = harness.Programs.from_args(args)
    with harness.Lab(programs, "disk-full") as lab:
        try:
            row = DISK_FULL_VARIANTS[args.variant](lab)
        except Exception as e:  # the row says what went wrong; the logs are printed
            lab.dump_logs()
            row = harness.Tally("", 0, 0, 0, 0, 0, "error: %s" % e)
        finally:
            # The tmpfs goes before the lab's folder does.
            lab.tray.close()
            subprocess.run(["umount", lab.tray.data], stderr=subprocess.DEVNULL)
    sys.stdout.write(json.dumps(list(row)) + "\n")


if __name__ == "__main__":
    main()
