"""A private desktop for tests that drive the real tray program: Xvfb, a session bus, openbox, a
StatusNotifier watcher ("real", "hostless" or none) and, when asked, the notification stub. Every
process is started here and stopped by its process id; nothing on the machine's own desktop is
touched. Also the D-Bus helpers that read a registered indicator's menu and click its items."""
import ctypes
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service"
NOTIFICATION_STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "notify", "notification_stub.py")
LIMIT_S = 20


def die_with_parent():
    """Run in a child before it starts: it ends with the test even when the test is killed and
    cannot clean up."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_for(what, check, limit=LIMIT_S, period=0.05):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(period)
    raise AssertionError("timed out after %.0f s waiting for %s" % (limit, what))


# A StatusNotifier watcher with no host registered, as on a desktop without a panel that shows
# indicators.
HOSTLESS_WATCHER = """
from gi.repository import Gio, GLib
XML = ('<node><interface name="org.kde.StatusNotifierWatcher">'
       '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
       '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
       '<property name="ProtocolVersion" type="i" access="read"/>'
       '</interface></node>')
VALUES = {"IsStatusNotifierHostRegistered": GLib.Variant("b", False),
          "RegisteredStatusNotifierItems": GLib.Variant("as", []), "ProtocolVersion": GLib.Variant("i", 0)}
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/StatusNotifierWatcher", info, None, lambda *a: VALUES[a[4]], None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
"""


class Desktop:
    """Xvfb, a session bus, openbox and a watcher ("real", "hostless" or none); optionally the
    notification stub, whose lines go to `notifications_file`. `log_folder`, when given, keeps
    each helper's standard error there (else it is discarded). Stopped by process id; `stop`
    is safe to call more than once and after a failed start."""

    def __init__(self, folder, watcher="real", notifications_file=None, log_folder=None):
        self.processes = []
        self.log_folder = log_folder
        self.env = dict(os.environ, NO_AT_BRIDGE="1", HOME=folder, XDG_RUNTIME_DIR=folder)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        try:
            self._start_all(watcher, notifications_file)
        except BaseException:
            self.stop()
            raise

    def _start_all(self, watcher, notifications_file):
        self.start_display()
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        if not self.env["DBUS_SESSION_BUS_ADDRESS"]:
            raise AssertionError("dbus-daemon gave no address")
        self.start(["openbox", "--sm-disable"])
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        if watcher == "real":
            self.start([WATCHER])
        elif watcher == "hostless":
            self.start([sys.executable, "-c", HOSTLESS_WATCHER])
        if watcher:
            wait_for("the StatusNotifier watcher", lambda: self.has_owner("org.kde.StatusNotifierWatcher"))
        if notifications_file:
            with open(notifications_file, "ab") as out:
                self.start([sys.executable, NOTIFICATION_STUB], stdout=out)
            wait_for("the notification stub", lambda: self.has_owner("org.freedesktop.Notifications"))

    def start_display(self):
        """An X server of its own (`xvfb`); DISPLAY names it from then on."""
        display_r, display_w = os.pipe()
        try:
            xvfb = self.start(["Xvfb", "-displayfd", str(display_w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(display_w,))
        finally:
            os.close(display_w)
        # Read up to the line feed: Xvfb dies if the pipe closes before it has written it.
        number = b""
        try:
            while not number.endswith(b"\n"):
                chunk = os.read(display_r, 64)
                if not chunk:
                    raise AssertionError("Xvfb gave no display number")
                number += chunk
        finally:
            os.close(display_r)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.xvfb = xvfb
        return xvfb

    def start(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("preexec_fn", die_with_parent)
        if "stderr" not in kwargs:
            if self.log_folder:
                name = os.path.basename(argv[-1] if argv[0] == sys.executable else argv[0])
                with open(os.path.join(self.log_folder, name + ".err"), "ab") as err:
                    process = subprocess.Popen(argv, env=self.env, stderr=err, **kwargs)
                self.processes.append(process)
                return process
            kwargs["stderr"] = subprocess.DEVNULL
        process = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def call(self, name, path, interface, method, args, reply, timeout_ms=5000):
        return self.connection.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                         Gio.DBusCallFlags.NONE, timeout_ms, None).unpack()

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), "(b)")[0]

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        self.processes = []


def registered_item(desktop, pids):
    """The bus name and object path of the item that one of the processes registered, if any."""
    pids = {pids} if isinstance(pids, int) else set(pids)
    items = desktop.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                      "RegisteredStatusNotifierItems")), "(v)")[0]
    for item in items:
        name, _, path = item.partition("/")
        try:
            owner = desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            continue  # an item whose owner has just gone
        if owner in pids:
            return name, "/" + path
    return None


def menu_entries(layout):
    """(label, enabled, kind, children) for the children of a layout node."""
    _, _, children = layout
    out = []
    for child in children:
        _id, props, sub = child
        out.append({
            "id": _id,
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "separator": props.get("type") == "separator",
            "visible": props.get("visible", True),
            "children": menu_entries(child),
        })
    return out


def menu_layout(desktop, name, item_path):
    """The visible top-level entries of the item's menu."""
    menu_path = desktop.call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
    _, root_node = desktop.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return menu_path, [e for e in menu_entries(root_node) if e["visible"]]


def click(desktop, name, menu_path, item_id):
    """A click on a menu item; the program may be gone before it answers."""
    try:
        desktop.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")
    except GLib.Error as e:
        if "NoReply" not in e.message:
            raise
