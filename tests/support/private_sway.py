"""A private sway session for tests: a user of its own (sway refuses to run as root), made with
useradd and removed afterwards, a private XDG_RUNTIME_DIR, and sway on the headless backend with
the pixman renderer, so no GPU, input device or X server is needed. Programs under test run as the
caller (root can reach the user's sockets) with `env`. Every process is started here and stopped
by its process id."""
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile

from private_desktop import die_with_parent, wait_for

CONFIG = """xwayland disable
output HEADLESS-1 resolution 1024x768
"""


class Sway:
    """`folder`: where the session's home, runtime directory and logs go (made here when None).
    Use as a context manager; `stop` is safe to call more than once and after a failed start."""

    def __init__(self, folder=None, extra_config=""):
        self.processes = []
        self.user = None
        self.owned_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="sway-")
        try:
            self._start(extra_config)
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def _start(self, extra_config):
        name = "tvsway%d" % os.getpid()
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name], check=True)
        self.user = pwd.getpwnam(name)
        os.chmod(self.folder, 0o755)
        self.runtime_dir = os.path.join(self.folder, "run")
        os.mkdir(self.runtime_dir, 0o700)
        os.chown(self.runtime_dir, self.user.pw_uid, self.user.pw_gid)
        config = os.path.join(self.folder, "sway.config")
        with open(config, "w") as out:
            out.write(CONFIG + extra_config)
        sway_env = {
            "PATH": "/usr/bin:/bin", "HOME": self.folder, "XDG_RUNTIME_DIR": self.runtime_dir,
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
        }
        uid, gid = self.user.pw_uid, self.user.pw_gid

        def as_user():
            die_with_parent()
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)

        with open(os.path.join(self.folder, "sway.log"), "ab") as log:
            self.sway = subprocess.Popen(["sway", "-c", config], env=sway_env, stdout=log, stderr=log,
                                         preexec_fn=as_user)
        self.processes.append(self.sway)
        socket = "%s/sway-ipc.%d.%d.sock" % (self.runtime_dir, uid, self.sway.pid)
        display = os.path.join(self.runtime_dir, "wayland-1")

        def ready():
            if self.sway.poll() is not None:
                raise AssertionError("sway ended with status %d: %s" % (self.sway.returncode, self.log_tail()))
            return os.path.exists(socket) and os.path.exists(display)

        wait_for("sway's sockets", ready)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, WAYLAND_DISPLAY="wayland-1", SWAYSOCK=socket)
        for variable in ("DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"):
            self.env.pop(variable, None)
        wait_for("sway's IPC", lambda: self.tree() is not None)

    def log_tail(self, lines=20):
        with open(os.path.join(self.folder, "sway.log"), errors="replace") as log:
            return "".join(log.readlines()[-lines:])

    def start(self, argv, env=None, **kwargs):
        """A program in the session, stopped with it."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=dict(self.env, **(env or {})), preexec_fn=die_with_parent, **kwargs)
        self.processes.append(process)
        return process

    def swaymsg(self, *args):
        done = subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise AssertionError("swaymsg %s: %s%s" % (" ".join(args), done.stdout, done.stderr))
        return done.stdout

    def tree(self):
        done = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], env=self.env, capture_output=True, timeout=20)
        return json.loads(done.stdout) if done.returncode == 0 else None

    def views(self):
        """Every window: {pid: node}."""
        found, pending = {}, [self.tree() or {}]
        while pending:
            node = pending.pop()
            if node.get("pid"):
                found[node["pid"]] = node
            pending += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def focused_pid(self):
        return next((pid for pid, node in self.views().items() if node.get("focused")), None)

    def open_terminal(self, app_id, title, executable="foot"):
        """A foot terminal (`executable` may be a copy of foot under another name) with the app id
        and title given; returns its process once sway shows the window focused."""
        process = self.start([executable, "--app-id", app_id, "--title", title, "--", "sleep", "infinity"])
        wait_for("the window of %s" % app_id, lambda: self.focused_pid() == process.pid)
        return process

    def focus(self, process):
        self.swaymsg("[pid=%d] focus" % process.pid)
        wait_for("focus on %d" % process.pid, lambda: self.focused_pid() == process.pid)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []
        if self.user is not None:
            subprocess.run(["userdel", self.user.pw_name], check=False)
            self.user = None
        if self.owned_folder and os.path.isdir(self.folder):
            shutil.rmtree(self.folder, ignore_errors=True)
