#!/usr/bin/python3
"""scripts/install and scripts/uninstall for one user, in a scratch home whose folders hold
spaces and shell characters: the files and entries exist and are valid, the log-in entry started
through GLib's launcher (as a desktop session does) runs the installed program in normal mode from
the installed files, the launcher's second copy finds the first one's data folder locked, and
uninstalling keeps the user's data (and files of others) unless --purge is given, and says which
it did. The icons exist at every size, and the list of installed files names each file once, by a
clean absolute path. Once with the XDG folders set, once with the fallback under HOME.

usage: install_linux_e2e.py <source root> <native build folder>
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LIMIT_S = 30
ICON_SIZES = [16, 32, 48, 64, 128, 256]
SHIPPED = ["bin/trellivo", "bin/focus-probe", "bin/machine-tag", "data/Translations.json", "www/favicon.ico",
           "www/app.html", "TRV.png"]


ICON_LOOKUP = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
info = Gtk.IconTheme.get_default().lookup_icon("trellivo", 32, 0)
print(info.get_filename() if info else "")
"""


def wait_for(what, check, limit=LIMIT_S):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def exec_argv(value):
    """The arguments of an Exec value, read as the desktop entry rules say: string escapes
    first, then double quotes with their own backslash escapes, then %% as %."""
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    args, current, quoted, started, i = [], "", False, False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted and c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
            current += unescaped[i + 1]
            i += 1
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                args.append(current)
            current, started = "", False
        else:
            current, started = current + c, True
        i += 1
    assert not quoted, "unbalanced quotes in Exec=" + value
    if started:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


def entry_keys(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines[0]
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def processes_running(exe):
    """Process ids whose executable is exe and that have not ended."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % name) != exe:
                continue
            with open("/proc/%s/stat" % name) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(int(name))
        except OSError:
            pass
    return found


class Scene:
    def __init__(self, source, build, folder, display, xdg):
        self.source, self.build, self.folder = source, build, folder
        home = os.path.join(folder, "home with spaces & $HOME")
        os.makedirs(home)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("TRV_server", "TRV_port", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME",
                                 "XDG_CONFIG_HOME")}
        self.env.update(HOME=home, DISPLAY=display, XDG_RUNTIME_DIR=folder)
        if xdg:
            self.env["XDG_DATA_HOME"] = os.path.join(folder, "data 'home' \"q\" `x` $x")
            self.env["XDG_CONFIG_HOME"] = os.path.join(folder, 'config "home" \\ %u')
        data_home = self.env.get("XDG_DATA_HOME", os.path.join(home, ".local", "share"))
        config_home = self.env.get("XDG_CONFIG_HOME", os.path.join(home, ".config"))
        self.maker = os.path.join(data_home, "Quorrel")
        self.root = os.path.join(self.maker, "Trellivo")
        self.launcher = os.path.join(data_home, "applications", "trellivo.desktop")
        self.autostart = os.path.join(config_home, "autostart", "trellivo.desktop")
        self.icons = {size: os.path.join(data_home, "icons", "hicolor", "%dx%d" % (size, size), "apps", "trellivo.png")
                      for size in ICON_SIZES}
        self.icon = self.icons[32]
        self.svg_icon = os.path.join(data_home, "icons", "hicolor", "scalable", "apps", "trellivo.svg")
        self.entries = [self.launcher, self.autostart, self.svg_icon, *self.icons.values()]
        # GNOME Shell's extension, where GNOME Shell is installed (not enabled here: no session bus).
        self.extension = os.path.join(data_home, "gnome-shell", "extensions", "active-window@trellivo.invalid")
        # Files of others beside ours, which no uninstall may touch.
        self.foreign = [os.path.join(data_home, "applications", "other.desktop"),
                        os.path.join(config_home, "autostart", "other.desktop"),
                        os.path.join(data_home, "icons", "hicolor", "32x32", "apps", "other.png"),
                        os.path.join(self.maker, "Other", "keep.txt"),
                        os.path.join(data_home, "gnome-shell", "extensions", "other@example.org", "metadata.json")]
        self.logs = 0

    def script(self, name, *args):
        return subprocess.run([os.path.join(self.source, "scripts", name), *args], env=self.env,
                              cwd=self.folder, capture_output=True, text=True, timeout=120)

    def install(self):
        done = self.script("install", "--build-dir", self.build)
        assert done.returncode == 0, done.stdout + done.stderr
        for rel in SHIPPED:
            assert os.path.isfile(os.path.join(self.root, rel)), rel
        for rel in ("bin/trellivo", "bin/focus-probe", "bin/machine-tag"):
            assert os.access(os.path.join(self.root, rel), os.X_OK), rel
        for size, path in self.icons.items():
            with open(path, "rb") as f:
                head = f.read(24)
            assert head[:8] == b"\x89PNG\r\n\x1a\n", path
            # The IHDR chunk: width and height, big-endian.
            assert (int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")) == (size, size), path
        with open(self.svg_icon) as f:
            assert "<svg" in f.read(), self.svg_icon
        with open(os.path.join(self.root, "installed-files")) as f:
            listed = f.read().splitlines()
        for path in listed:
            assert os.path.isabs(path) and os.path.normpath(path) == path, "not a clean path: " + repr(path)
            assert os.path.isfile(path), "listed but not there: " + path
        assert len(set(listed)) == len(listed), listed
        for path in [os.path.join(self.root, rel) for rel in SHIPPED] + self.entries:
            assert path in listed, path + " is not listed"
        # The launcher's icon as the desktop's icon theme finds it by name.
        found = subprocess.run([sys.executable, "-c", ICON_LOOKUP], env=self.env, capture_output=True, text=True,
                               timeout=LIMIT_S)
        assert found.stdout.strip() == self.icon, found.stdout + found.stderr
        for entry in (self.launcher, self.autostart):
            checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            assert checked.returncode == 0 and not checked.stdout.strip(), checked.stdout + checked.stderr
            keys = entry_keys(entry)
            assert exec_argv(keys["Exec"]) == [os.path.join(self.root, "bin", "trellivo")], keys["Exec"]
            assert keys["Icon"] == "trellivo" and keys["Type"] == "Application", keys
        if shutil.which("gnome-shell"):
            version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True).stdout
            major = re.search(r"(\d+)\.", version).group(1)
            with open(os.path.join(self.extension, "metadata.json")) as f:
                assert major in json.load(f)["shell-version"], version
            assert os.path.isfile(os.path.join(self.extension, "extension.js"))

    def launch(self, entry):
        """Starts the entry as a desktop session does; its output goes to a log of its own."""
        self.logs += 1
        log_path = os.path.join(self.folder, "trellivo-%d.log" % self.logs)
        with open(log_path, "wb") as log:
            subprocess.run(["gio", "launch", entry], env=self.env, cwd=self.folder, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=subprocess.STDOUT, check=True, timeout=LIMIT_S)
        return log_path

    def place_foreign_files(self):
        for path in self.foreign:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("not Trellivo's\n")

    def assert_removed(self, data_kept):
        for rel in SHIPPED + ["installed-files", "bin", "www"]:
            assert not os.path.exists(os.path.join(self.root, rel)), rel + " is left"
        for path in self.entries + [self.extension]:
            assert not os.path.exists(path), path + " is left"
        for path in self.foreign:
            assert os.path.isfile(path), path + " was removed"
        if data_kept:
            assert sorted(os.listdir(self.root)) == ["data"], os.listdir(self.root)
        else:
            assert not os.path.exists(self.root), os.listdir(self.root)


def logged(path, text):
    with open(path, errors="replace") as f:
        return text in f.read()


def run_scene(scene):
    exe = os.path.realpath(os.path.join(scene.root, "bin", "trellivo"))
    data = os.path.join(scene.root, "data")
    scene.install()
    scene.place_foreign_files()

    first_log = scene.launch(scene.autostart)
    try:
        pid = wait_for("the installed program to run", lambda: processes_running(exe))[0]
        wait_for("start-up to finish", lambda: logged(first_log, "Alert log"))
        assert not logged(first_log, "Starting in test environment."), "not in normal mode"
        # Started from the installed files: it keeps its activities in the installed data folder.
        for name in ("instance.lock", "activities.bin"):
            wait_for(name, lambda: os.path.isfile(os.path.join(data, name)))
        # The launcher's copy finds the first one holding that data folder and leaves.
        second_log = scene.launch(scene.launcher)
        wait_for("the second copy to leave",
                 lambda: logged(second_log, "Trellivo is already running with the data folder " + data + "/: exiting"))
        with open(os.path.join(data, "session_example.org.bin"), "wb") as f:
            f.write(b"\x00\x2a\x7f")

        refused = scene.script("uninstall", "--purge")
        assert refused.returncode != 0 and "is running" in refused.stderr, refused.stdout + refused.stderr
        for rel in SHIPPED:
            assert os.path.isfile(os.path.join(scene.root, rel)), rel + " removed while running"

        os.kill(pid, signal.SIGTERM)
        wait_for("the program to end", lambda: not processes_running(exe))
        assert logged(first_log, "Stopping"), "no orderly stop"
    except BaseException:
        for pid in processes_running(exe):
            os.kill(pid, signal.SIGKILL)
        sys.stderr.write(open(first_log, errors="replace").read())
        raise

    with open(os.path.join(data, "activities.bin"), "rb") as f:
        activities = f.read()
    kept = scene.script("uninstall")
    assert kept.returncode == 0, kept.stdout + kept.stderr
    assert kept.stdout == "Removed Trellivo; your data stays in %s (scripts/uninstall --purge removes it).\n" % data, \
        kept.stdout
    scene.assert_removed(data_kept=True)
    # The local record's write-ahead files stay or go with how the program ended.
    kept_files = sorted(name for name in os.listdir(data) if not name.startswith("record.sqlite-"))
    assert kept_files == ["activities.bin", "instance.lock", "record.sqlite", "session_example.org.bin"], \
        os.listdir(data)

    # Installing again over the kept data leaves it alone, and still lists what an earlier
    # version installed and this one no longer ships; --purge then takes everything.
    scene.install()
    dropped = os.path.join(scene.root, "www", "dropped-page.html")
    with open(dropped, "w") as f:
        f.write("shipped by an earlier version\n")
    with open(os.path.join(scene.root, "installed-files"), "a") as f:
        f.write(dropped + "\n")
    scene.install()
    with open(os.path.join(data, "activities.bin"), "rb") as f:
        assert f.read() == activities, "activities.bin changed by uninstalling and installing again"
    assert os.path.isfile(os.path.join(data, "session_example.org.bin")), "data lost by installing again"
    purged = scene.script("uninstall", "--purge")
    assert purged.returncode == 0, purged.stdout + purged.stderr
    assert purged.stdout == "Removed Trellivo and its data.\n", purged.stdout
    assert not os.path.exists(dropped), "a file of an earlier version is left"
    scene.assert_removed(data_kept=False)

    # Never started, it has no data of the user's: without --purge nothing may claim it went.
    scene.install()
    fresh = scene.script("uninstall")
    assert fresh.returncode == 0, fresh.stdout + fresh.stderr
    assert fresh.stdout == "Removed Trellivo; it had no data of yours to keep.\n", fresh.stdout
    scene.assert_removed(data_kept=False)


def main():
    source, build = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="trellivo-install-e2e-")
    xvfb = None
    try:
        display_r, display_w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_w), "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp"], pass_fds=(display_w,), stderr=subprocess.DEVNULL)
        os.close(display_w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(display_r, 64)
            if not chunk:
                raise AssertionError("Xvfb gave no display number")
            number += chunk
        os.close(display_r)
        display = ":" + number.decode().strip()
        for name, xdg in (("XDG folders set", True), ("XDG folders unset, under HOME", False)):
            scene_folder = os.path.join(folder, "xdg" if xdg else "home")
            os.makedirs(scene_folder)
            run_scene(Scene(source, build, scene_folder, display, xdg))
            print("install and uninstall, %s: passed" % name)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
