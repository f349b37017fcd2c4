"""The product as a user runs it, for end-to-end tests: the real `trellivo` (installed in test
mode, with the real `focus-probe` and `machine-tag`), the real `trellivo-server` on loopback, a
private desktop (Xvfb, openbox, a private session bus with the StatusNotifier watcher and the
notification stub) and scripted windows. Python 3 standard library plus gi.

Everything lives in one temporary folder and every process is started here and stopped by its
process id (the tray program by its process group: it restarts itself as a new process in the
same group when its link fails). `Lab.close()` (or leaving the `with` block, also by an exception
or SIGTERM/SIGINT/SIGHUP) stops all of it and removes the folder; on a failure the logs are
printed first.

API
---
Programs.add_arguments(parser); Programs.from_args(args)
    --trellivo --focus-probe --machine-tag --server --test-window (built programs), --source DIR.

with Lab(programs, name="case", apps=MONITORED_APPS) as lab:
    lab.path(*parts)            a path inside the lab's folder
    lab.desktop                 private_desktop.Desktop (env, call, ...)
    lab.notifications()         the notification stub's lines, as dicts
    lab.server                  Server
    lab.tray                    Tray
    lab.windows                 Windows
    lab.end_display() -> Stop   ends the X server, as at the end of a desktop session, and waits
                                for trellivo to exit
    lab.new_display()           a new, empty X server for what starts next (as at the next login)

Server (data folder lab.path("server"): session 42, the monitored applications `apps`)
    run(*args) -> stdout        one `trellivo-server --data DIR ...` command (e.g. "apps", "set", ...)
    reserve_port() -> port      a free port, for a server that starts after the program
    start(*switches)            `serve --listen 127.0.0.1:PORT`; PORT is 0 the first time, then the
                                same port again; switches are serve's fault switches, for instance
                                "--drop-after-ms", "800", "--close-stream", "tasks:0",
                                "--malformed-frame", "apps", "--refuse"; waits for "Listening on"
    port, ca_file (made by the first start), log_text(), running
    stop()                      SIGTERM, waits;  kill(): SIGKILL, waits
    restart(*switches)          stop, then start on the same port
    events() -> [Event]         the events stored (SQLite, read-only), in arrival order; Event has
                                seq, session_id, received_at, start, duration, end, cat, app, url, doc

Tray (installed root lab.path("root"): bin/ data/ www/ work/, TRV.png, session file for session 42)
    start(online=True, extra_env=None, first_sample=True)
                                starts bin/trellivo in test mode against the server; waits for the
                                first sample ("Initial candidate activity", unless told there will
                                be none) and, when `online`, for
                                "Reconnected to server." and the monitored list; returns a Run
                                (first_sample = (earliest, latest) time of the first sample)
    quit_from_menu()            clicks Quit in the tray menu over com.canonical.dbusmenu, waits
    terminate()                 SIGTERM (log-off) to the process group, waits
    kill()                      SIGKILL to the process group, waits
                                each returns a Stop (kind, sent, exited, status: None when the
                                process that ended was a restarted copy)
    wait_exit(limit), running, pids()
    wait_log(pattern, limit=30, count=1, since=None)   text or compiled regex, in this run's log
    log_text(since=None), data, activities_bin, session_file

Windows
    open(executable, title, app=None, cat=0, doc=None, url="") -> Window
                                a top-level window of `focus-probe-test-window` copied under the
                                name `executable` (the X11 probe names the application after
                                /proc/<pid>/exe); app/cat/doc/url: what its Event carries when it
                                is monitored (defaults: the executable's name, 0, the title, "")
    activate(window) -> time    `xdotool windowactivate --sync`; the time it returned
    run_script([(window, seconds), ...]) -> [Switch]
                                activates each window in turn and keeps it in front for its
                                seconds; Switch(window, at, until) records when the switch really
                                happened and when the next one did (the last: when the script ended,
                                the window stays in front)
    recent_document(path)       adds a file to the desktop's recently-used list (the probe's URL)

The tracker's rules, for expected results (`expected_activities`):
    expected_activities(first, switches, monitored, stop=None) -> [Expected]
        first: (window, Run) the window in front when the program started; switches from
        run_script; monitored(window) -> bool; stop: the Stop that ended the run, or None while it
        runs. A switch shorter than GLANCE_MAX_S is a glance, one longer than SETTLED_MIN_S
        becomes an activity; anything between is refused (the poll timing decides it). A switch
        whose `until` is None is one the caller saw promoted (the program was stopped then).
        Keep an unmonitored window in front when the program starts: the first sample is taken
        around the time the monitored list arrives, so its details would depend on the race.
    Expected(window, monitored, start, end, length, optional=False)
                                one expected activity by hand (start, end: (earliest, latest))
    settled_events(lab, count) -> [Event]           once `count` are stored and nothing moves
    check_in_order(expected, events) -> [problems]   the acceptance test's exact comparison
    tally(case, expected, events, notes="") -> Tally (case, expected, received, lost, duplicated,
                                                     unexpected, notes) for the fault matrix; notes
                                                     holding "error:" fail the row too
    print_table([Tally]) -> bool (all good)
    window_record(start, duration, window, monitored) -> bytes   one record of "activities.bin"
    planned_window(title, app, cat, doc, url)                    a Window for such records

The fault matrix (fault_matrix.py) runs the Case objects listed as CASES in every
tests/product/fault_*.py: Case(number, title, run, long=False), where run(lab) -> Tally gets a
fresh Lab (server prepared, nothing started) and returns its row.
"""
import collections
import json
import os
import re
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_desktop import Desktop, click, die_with_parent, menu_layout, registered_item, wait_for  # noqa: E402

HOST = "127.0.0.1"
SESSION_ID = 42
# Named as the Linux probe reports them, and one whole category (12, "Sys. admin").
MONITORED_APPS = ("Visual Studio Code=5", "Mozilla Firefox=1", "*=12")
# A switch this short is never promoted (at most four polls see it); one this long always is
# (the fifth match after the first sighting comes at about 5 s).
GLANCE_MAX_S = 3.5
SETTLED_MIN_S = 7.0
# How long after a switch the first poll that sees it may come on a loaded machine.
SIGHTING_SLACK_S = 2.5


def _read(path, offset=0):
    """The text of a file from a byte offset (log offsets are file sizes)."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def _size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def _tail(text, lines=80):
    return "\n".join(text.splitlines()[-lines:])


def group_pids(group):
    """The live processes (zombies left out) of a process group."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if fields[0] != "Z" and int(fields[2]) == group:
            pids.append(int(entry))
    return pids


class Programs:
    NAMES = ("trellivo", "focus_probe", "machine_tag", "server", "test_window")

    def __init__(self, **paths):
        for name in self.NAMES + ("source",):
            setattr(self, name, os.path.abspath(paths[name]))

    @staticmethod
    def add_arguments(parser):
        for name in Programs.NAMES:
            parser.add_argument("--" + name.replace("_", "-"), required=True)
        parser.add_argument("--source", required=True, help="the source root (data/, www/)")

    @staticmethod
    def from_args(args):
        return Programs(**{name: getattr(args, name) for name in Programs.NAMES + ("source",)})


class Lab:
    def __init__(self, programs, name="case", apps=MONITORED_APPS):
        self.programs = programs
        self.name = name
        self.apps = apps
        self.folder = tempfile.mkdtemp(prefix="trellivo-product-")
        self.desktop = self.server = self.tray = self.windows = None
        self._old_handlers = {}
        try:
            for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                self._old_handlers[signum] = signal.signal(signum, self._interrupted)
            os.makedirs(self.path("logs"))
            os.makedirs(self.path("xdg-data"))
            self.desktop = Desktop(self.folder, notifications_file=self.path("logs", "notifications.jsonl"),
                                   log_folder=self.path("logs"))
            self.desktop.env.update(XDG_DATA_HOME=self.path("xdg-data"), XDG_CONFIG_HOME=self.path("xdg-config"))
            self.server = Server(self)
            self.server.prepare(apps)
            self.tray = Tray(self)
            self.windows = Windows(self)
        except BaseException:
            self.close(failed=True)
            raise

    @staticmethod
    def _interrupted(signum, _frame):
        raise SystemExit("stopped by signal %d" % signum)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def end_display(self):
        xvfb = self.desktop.xvfb
        sent = time.time()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        status = self.tray.wait_exit()
        return Stop("display", sent, time.time(), status)

    def new_display(self):
        """A new X server (no window manager, no window) for what starts next."""
        self.desktop.start_display()

    def notifications(self):
        return [json.loads(line) for line in _read(self.path("logs", "notifications.jsonl")).splitlines() if line]

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close(failed=kind is not None)
        return False

    def dump_logs(self):
        for title, path in (("trellivo", self.tray and self.tray.log), ("trellivo-server", self.server and self.server.log)):
            if path:
                sys.stderr.write("---- %s log (%s), last lines ----\n%s\n" % (title, self.name, _tail(_read(path))))

    def close(self, failed=False):
        if failed:
            self.dump_logs()
        for part in (self.tray, self.windows, self.server, self.desktop):
            if part is None:
                continue
            try:
                part.close() if hasattr(part, "close") else part.stop()
            except Exception as e:  # the rest must still go
                sys.stderr.write("cleanup: %r\n" % e)
        self.tray = self.windows = self.server = self.desktop = None
        for signum, handler in self._old_handlers.items():
            signal.signal(signum, handler)
        self._old_handlers = {}
        shutil.rmtree(self.folder, ignore_errors=True)


Event = collections.namedtuple("Event", "seq session_id received_at start duration end cat app url doc")


class Server:
    def __init__(self, lab):
        self.lab = lab
        self.data = lab.path("server")
        self.log = lab.path("logs", "server.log")
        self.port = 0
        self.process = None

    def run(self, *args):
        done = subprocess.run([self.lab.programs.server, "--data", self.data, *args], capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            raise AssertionError("trellivo-server %s: status %d: %s" % (" ".join(args), done.returncode, done.stderr))
        return done.stdout

    def prepare(self, apps):
        self.run("session", "create", "--id", str(SESSION_ID))
        self.run("apps", "set", *apps)

    @property
    def ca_file(self):
        return os.path.join(self.data, "ca.pem")

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    def log_text(self):
        return _read(self.log)

    def reserve_port(self):
        """A free UDP port for a server that starts later (the program can be pointed at it
        before it listens)."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind((HOST, 0))
            self.port = probe.getsockname()[1]
        return self.port

    def start(self, *switches):
        assert not self.running, "the server runs already"
        offset = _size(self.log)
        argv = [self.lab.programs.server, "--data", self.data, "serve", "--listen", "%s:%d" % (HOST, self.port),
                "--server-text", HOST, *switches]
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, process_group=0,
                                            preexec_fn=die_with_parent)
        pattern = re.compile(r"Listening on %s:(\d+)" % re.escape(HOST))

        def listening():
            found = pattern.search(_read(self.log, offset))
            if not found and self.process.poll() is not None:
                raise AssertionError("trellivo-server ended with %s:\n%s" % (self.process.returncode,
                                                                             _tail(_read(self.log, offset))))
            return found
        self.port = int(wait_for("trellivo-server to listen", listening, limit=30).group(1))

    def _end(self, signum, limit):
        if not self.running:
            return
        self.process.send_signal(signum)
        try:
            self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def stop(self):
        self._end(signal.SIGTERM, 10)

    def kill(self):
        self._end(signal.SIGKILL, 10)

    def restart(self, *switches):
        self.stop()
        self.start(*switches)

    def close(self):
        self.kill()

    def events(self):
        path = os.path.join(self.data, "server.db")
        db = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(path), uri=True, timeout=10)
        try:
            rows = db.execute("SELECT seq, session_id, received_at, timestamp_s, duration_s, end_s, app_cat_nb, "
                              "app_name, url, doc_name FROM events ORDER BY seq").fetchall()
        finally:
            db.close()
        return [Event(*row) for row in rows]


Run = collections.namedtuple("Run", "offset started first_sample")
Stop = collections.namedtuple("Stop", "kind sent exited status")


class Tray:
    def __init__(self, lab):
        self.lab = lab
        self.root = lab.path("root")
        self.log = lab.path("logs", "trellivo.log")
        self.first = None  # the process started here; its restarted copies are not our children
        self.group = None
        self.run = None
        self.install()

    @property
    def data(self):
        return os.path.join(self.root, "data")

    @property
    def activities_bin(self):
        return os.path.join(self.data, "activities.bin")

    @property
    def session_file(self):
        return os.path.join(self.data, "session_%s.bin" % HOST)

    def install(self):
        programs = self.lab.programs
        for sub in ("bin", "data", "www", "work"):
            os.makedirs(os.path.join(self.root, sub))
        for name, path in (("trellivo", programs.trellivo), ("focus-probe", programs.focus_probe),
                           ("machine-tag", programs.machine_tag)):
            shutil.copy2(path, os.path.join(self.root, "bin", name))
        shutil.copy(os.path.join(programs.source, "data", "Translations.json"), self.data)
        shutil.copytree(os.path.join(programs.source, "www"), os.path.join(self.root, "www"), dirs_exist_ok=True)
        shutil.copy(os.path.join(programs.source, "trellivo", "notify", "TRV.png"), self.root)
        # Session 42, as the web application would have handed it over: the Colfer encoding of a
        # Session that holds only its Id.
        with open(self.session_file, "wb") as f:
            f.write(bytes([0x00, SESSION_ID, 0x7F]))

    def env(self, extra=None):
        # Scripted windows change without keyboard or mouse input: away detection is off unless asked for.
        env = dict(self.lab.desktop.env, TRV_server=HOST, TRV_port=str(self.lab.server.port),
                   TRELLIVO_EXTRA_CA_FILE=self.lab.server.ca_file, TRELLIVO_AWAY_SECONDS="0")
        env.update(extra or {})
        return env

    def pids(self):
        if self.first is not None:
            self.first.poll()  # reaps it once it has ended
        return group_pids(self.group) if self.group else []

    @property
    def running(self):
        return bool(self.pids())

    def log_text(self, since=None):
        return _read(self.log, self.run.offset if since is None and self.run else since or 0)

    def wait_log(self, pattern, limit=30, count=1, since=None):
        def seen():
            text = self.log_text(since)
            found = pattern.findall(text) if hasattr(pattern, "findall") else [None] * text.count(pattern)
            return len(found) >= count
        what = pattern.pattern if hasattr(pattern, "pattern") else pattern
        wait_for("%r in the trellivo log" % what, seen, limit=limit, period=0.1)

    def start(self, online=True, extra_env=None, first_sample=True):
        assert not self.running, "trellivo runs already"
        offset = _size(self.log)
        started = time.time()
        with open(self.log, "ab") as log:
            self.first = subprocess.Popen([os.path.join(self.root, "bin", "trellivo")], cwd=os.path.join(self.root, "work"),
                                          env=self.env(extra_env), stdout=log, stderr=subprocess.STDOUT, process_group=0,
                                          preexec_fn=die_with_parent)
        self.group = self.first.pid
        self.run = Run(offset, started, None)
        if first_sample:
            self.wait_log("Initial candidate activity")
            self.run = Run(offset, started, (started, time.time()))
        if online:
            self.wait_log("Reconnected to server.")
            self.wait_log("Updated monitored app categories: ")
        return self.run

    def wait_exit(self, limit=20):
        wait_for("trellivo to exit", lambda: not self.pids(), limit=limit)
        # The status is ours to know only when the process that ended is the one started here
        # (a restarted copy is not our child).
        return self.first.wait(timeout=10) if self.first is not None else None

    def _stop(self, kind, action, limit=20):
        sent = time.time()
        action()
        status = self.wait_exit(limit)
        return Stop(kind, sent, time.time(), status)

    def _signal_group(self, signum):
        try:
            os.killpg(self.group, signum)
        except ProcessLookupError:
            pass

    def terminate(self):
        return self._stop("term", lambda: self._signal_group(signal.SIGTERM))

    def kill(self):
        return self._stop("kill", lambda: self._signal_group(signal.SIGKILL))

    def quit_from_menu(self):
        desktop = self.lab.desktop
        with open(os.path.join(self.lab.programs.source, "data", "Translations.json"), encoding="utf-8") as f:
            quit_label = json.load(f)["en"]["Quit"]
        name, item_path = wait_for("the tray item to register", lambda: registered_item(desktop, self.pids()))

        def quit_entry():
            menu_path, entries = menu_layout(desktop, name, item_path)
            found = [e for e in entries if e["label"] == quit_label and e["enabled"]]
            return (menu_path, found[0]["id"]) if found else None
        menu_path, quit_id = wait_for("Quit in the tray menu", quit_entry)
        return self._stop("quit", lambda: click(desktop, name, menu_path, quit_id))

    def close(self):
        if self.running:
            self._signal_group(signal.SIGKILL)
            try:
                wait_for("trellivo to end", lambda: not self.pids(), limit=10)
            except AssertionError as e:
                sys.stderr.write("cleanup: %s\n" % e)


class Window:
    def __init__(self, executable, title, app, cat, doc, url, process, window_id):
        self.executable, self.title = executable, title
        self.app, self.cat, self.doc, self.url = app, cat, doc, url
        self.process, self.id = process, window_id

    def same_as(self, other):
        """The tracker's identity: the title and the owner's name."""
        return self.title == other.title and self.app == other.app

    def __repr__(self):
        return "Window(%r, %r)" % (self.executable, self.title)


Switch = collections.namedtuple("Switch", "window at until")


class Windows:
    def __init__(self, lab):
        self.lab = lab
        self.bin = lab.path("apps")
        os.makedirs(self.bin)
        self.windows = []

    def open(self, executable, title, app=None, cat=0, doc=None, url=""):
        program = os.path.join(self.bin, executable)
        if not os.path.exists(program):
            shutil.copy2(self.lab.programs.test_window, program)
        process = subprocess.Popen([program, title], env=self.lab.desktop.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, process_group=0, preexec_fn=die_with_parent)
        window = Window(executable, title, app if app is not None else executable, cat,
                        doc if doc is not None else title, url, process, None)
        self.windows.append(window)
        ready, _, _ = select.select([process.stdout], [], [], 20)
        line = process.stdout.readline().decode().strip() if ready else ""
        if not line.isdigit():
            raise AssertionError("the test window %r gave no window id (status %s)" % (title, process.poll()))
        window.id = int(line)
        return window

    def activate(self, window):
        for attempt in range(3):
            try:
                done = subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id)], env=self.lab.desktop.env,
                                      capture_output=True, timeout=15)
                if done.returncode == 0:
                    return time.time()
            except subprocess.TimeoutExpired:
                pass
        raise AssertionError("could not activate %r" % (window,))

    def run_script(self, steps):
        switches = []
        for window, seconds in steps:
            at = self.activate(window)
            if switches:
                switches[-1] = switches[-1]._replace(until=at)
            switches.append(Switch(window, at, None))
            # A script is about time itself: each window keeps the front for its seconds.
            time.sleep(max(0.0, at + seconds - time.time()))
        if switches:
            switches[-1] = switches[-1]._replace(until=time.time())
        return switches

    def recent_document(self, path):
        """The file as the desktop's recently-used list would hold it, for the probe's URL."""
        xbel = os.path.join(self.lab.path("xdg-data"), "recently-used.xbel")
        entries = _read(xbel).split("</xbel>")[0] if os.path.exists(xbel) else (
            '<?xml version="1.0" encoding="UTF-8"?>\n<xbel version="1.0" '
            'xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">\n')
        entries += ('  <bookmark href="file://%s" added="2026-01-01T10:00:00Z" modified="2026-01-01T10:00:00Z" '
                    'visited="2026-01-01T10:00:00Z"/>\n' % urllib.parse.quote(path))
        with open(xbel, "w") as f:
            f.write(entries + "</xbel>\n")

    def close(self):
        for window in self.windows:
            if window.process.poll() is None:
                window.process.kill()
            window.process.wait()
            window.process.stdout.close()
        self.windows = []


# ---- what the tracker must make of a script ----------------------------------------------------

class Expected:
    """One activity the server must store: what its Event carries and when it began and ended,
    each as a range of times. `length` is the script's length when both ends are switches."""

    def __init__(self, window, monitored, start, end, length, optional=False):
        self.window, self.monitored = window, monitored
        self.start, self.end, self.length, self.optional = start, end, length, optional
        if monitored:
            self.app, self.cat, self.doc, self.url = window.app, window.cat, window.doc, window.url
        else:
            self.app, self.cat, self.doc, self.url = "", 0, "", ""

    def fields(self):
        return (self.app, self.cat, self.doc, self.url)

    def timing_problems(self, event):
        problems = []
        if not self.start[0] - 1 <= event.start <= self.start[1] + SIGHTING_SLACK_S:
            problems.append("starts at %d, not in [%.1f, %.1f]" % (event.start, self.start[0], self.start[1]))
        end = event.start + event.duration
        if not self.end[0] - 1 <= end <= self.end[1] + SIGHTING_SLACK_S:
            problems.append("ends at %d, not in [%.1f, %.1f]" % (end, self.end[0], self.end[1]))
        # Whole seconds on both sides: within one second of the script's length, rounded.
        if self.length is not None and abs(event.duration - round(self.length)) > 1:
            problems.append("lasts %d s, the script %.1f s" % (event.duration, self.length))
        if event.end != end:
            problems.append("End_s %d is not start + duration %d" % (event.end, end))
        return problems

    def __repr__(self):
        what = "%s/%s" % (self.app, self.doc) if self.monitored else "stripped"
        return "<%s %s from %.0f%s>" % (what, self.window.title, self.start[0], " optional" if self.optional else "")


def expected_activities(first, switches, monitored, stop=None):
    """The activities the tracker's rules make of a run: the first sample is current at once; a
    window becomes an activity after five further polls, so glances are absorbed into what
    surrounds them; a finished activity lasts until the next activity's first sighting;
    consecutive unmonitored activities merge into one that began when the first began, and are
    sent without details. A stop by Quit or SIGTERM finishes the activity in progress; after
    SIGKILL it may be lost; any other stop finishes it too."""
    first_window, run = first
    out = []
    current = {"window": first_window, "start": run.first_sample, "script_start": None}
    for i, switch in enumerate(switches):
        until = switch.until
        if stop is not None and i == len(switches) - 1 and until is not None:
            until = max(until, stop.sent)  # the last window stays in front until the stop
        seconds = float("inf") if until is None else until - switch.at
        if seconds <= GLANCE_MAX_S:
            continue
        if seconds < SETTLED_MIN_S:
            raise ValueError("%r stayed %.1f s: neither a glance nor an activity for certain" % (switch.window, seconds))
        if switch.window.same_as(current["window"]):
            continue
        successor = {"window": switch.window, "start": (switch.at, switch.at), "script_start": switch.at}
        if not monitored(current["window"]) and not monitored(switch.window):
            successor["start"], successor["script_start"] = current["start"], current["script_start"]
        else:
            length = switch.at - current["script_start"] if current["script_start"] is not None else None
            out.append(Expected(current["window"], monitored(current["window"]), current["start"],
                                (switch.at, switch.at), length))
        current = successor
    if stop is not None:
        out.append(Expected(current["window"], monitored(current["window"]), current["start"],
                            (stop.sent, stop.exited), None, optional=stop.kind == "kill"))
    return out


# Logged by the program once for every Event it writes on the control stream.
SENT_EVENT = "Writing object size to act stream"


def settled_events(lab, count, quiet_s=2.0, limit=40):
    """The server's events once at least `count` are stored (or `limit` has passed: the tally
    then shows what is missing) and neither the server nor the program's log has changed for
    `quiet_s` (a write the server never stored is not waited for)."""
    try:
        wait_for("%d events on the server" % count, lambda: len(lab.server.events()) >= count, limit=limit,
                 period=0.2)
    except AssertionError as e:
        sys.stderr.write("%s\n" % e)
    last = {"state": None, "since": time.monotonic()}

    def quiet():
        state = (len(lab.server.events()), lab.tray.log_text(since=0).count(SENT_EVENT))
        if state != last["state"]:
            last.update(state=state, since=time.monotonic())
        return time.monotonic() - last["since"] >= quiet_s
    wait_for("the events to settle", quiet, limit=limit, period=0.2)
    return lab.server.events()


def check_in_order(expected, events):
    """Exactly the expected Events, in order, with their fields and times."""
    problems = []
    if len(events) != len(expected):
        problems.append("%d events stored, %d expected" % (len(events), len(expected)))
    for i, (want, got) in enumerate(zip(expected, events)):
        fields = (got.app, got.cat, got.doc, got.url)
        if fields != want.fields():
            problems.append("event %d: %r, expected %r (%r)" % (i, fields, want.fields(), want))
        problems += ["event %d (%r): %s" % (i, want, p) for p in want.timing_problems(got)]
    return problems


def window_record(start, duration, window, monitored):
    """One activity as "activities.bin" holds it: the Colfer encoding of a Window_info (fields
    0 Timestamp, 1 Duration, 3 Title, 4 Curated_title, 5 Doc, 6 URL, 8 Owner {0 Name}, 9 App_cat_nb,
    11 Is_monitored), for a file written before the program starts."""
    def varint(n):
        out = bytearray()
        while n >= 0x80:
            out.append(n & 0x7F | 0x80)
            n >>= 7
        out.append(n)
        return bytes(out)

    def text(index, value):
        data = value.encode()
        return bytes([index]) + varint(len(data)) + data if data else b""

    def number(index, value):
        return bytes([index]) + varint(value) if value else b""
    assert start >= 0 and duration >= 0
    owner = text(0, window.app) + b"\x7f"
    return (number(0, start) + number(1, duration) + text(3, window.title) + text(4, window.doc) +
            text(5, window.doc) + text(6, window.url) + b"\x08" + owner + number(9, window.cat) +
            (b"\x0b" if monitored else b"") + b"\x7f")


def planned_window(title, app, cat=0, doc=None, url=""):
    """A window that exists only in records written by the test (no process)."""
    return Window(None, title, app, cat, doc if doc is not None else title, url, None, None)


Case = collections.namedtuple("Case", "number title run long", defaults=(False,))
Tally = collections.namedtuple("Tally", "case expected received lost duplicated unexpected notes")


def tally(case, expected, events, notes=""):
    """Each stored event matched to the expected activity with its fields whose start range it
    fits; a second match is a duplicate, no match an unexpected event."""
    matched = [0] * len(expected)
    unexpected = []
    for event in events:
        fields = (event.app, event.cat, event.doc, event.url)
        fits = [i for i, want in enumerate(expected)
                if want.fields() == fields and want.start[0] - 1 <= event.start <= want.start[1] + SIGHTING_SLACK_S]
        if not fits:
            unexpected.append(event)
            continue
        fits.sort(key=lambda i: matched[i])
        matched[fits[0]] += 1
    lost = [want for want, n in zip(expected, matched) if n == 0 and not want.optional]
    duplicated = sum(n - 1 for n in matched if n > 1)
    details = []
    if lost:
        details.append("lost: %r" % lost)
    if unexpected:
        details.append("unexpected: %r" % [tuple(e) for e in unexpected])
    return Tally(case, sum(1 for want in expected if not want.optional), len(events), len(lost), duplicated,
                 len(unexpected), "; ".join(filter(None, [notes] + details)))


def print_table(rows, out=sys.stdout):
    """The fault matrix as a table; true when no row lost, duplicated or invented an activity."""
    header = ("case", "activities expected", "received", "lost", "duplicated", "result")
    lines = []
    good = True
    for row in rows:
        ok = row.lost == 0 and row.duplicated == 0 and row.unexpected == 0 and "error:" not in row.notes
        good = good and ok
        result = "ok" if ok else "FAILED"
        if row.unexpected:
            result += " (%d unexpected)" % row.unexpected
        lines.append((str(row.case), str(row.expected), str(row.received), str(row.lost), str(row.duplicated), result))
    widths = [max(len(h), *(len(line[i]) for line in lines)) if lines else len(h) for i, h in enumerate(header)]
    out.write("\n" + "  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip() + "\n")
    for line in lines:
        out.write("  ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip() + "\n")
    for row in rows:
        if row.notes:
            out.write("%s: %s\n" % (row.case, row.notes))
    out.flush()
    return good
