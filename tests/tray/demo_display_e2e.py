#!/usr/bin/python3
"""scripts/demo-display, the private desktop of scripts/run: a StatusNotifier host is registered
on its own session bus, and the tray program started there registers its item with that host's
watcher, with its picture in the item's theme folder, the host draws the icon in the
notification area (top right), and a right click on it opens the menu. Screenshots of the
desktop with its tray icon, and with the menu open, are kept as artefacts: demo-desktop.png and
demo-desktop-menu.png in the folder given.

usage: demo_display_e2e.py <trellivo> <source root> <test window program> <artefacts folder>
"""
import os
import shutil
import subprocess
import sys
import tempfile

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_desktop import LIMIT_S, die_with_parent, registered_item, wait_for  # noqa: E402
from tray_linux_e2e import install  # noqa: E402

class Bus:
    """Enough of private_desktop.Desktop for its D-Bus helpers: a connection to the demo's bus."""

    def __init__(self, address):
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, name, path, interface, method, args, reply, timeout_ms=5000):
        return self.connection.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                         Gio.DBusCallFlags.NONE, timeout_ms, None).unpack()

    def item_object(self, name, path="/"):
        """The path under which the bus name serves a StatusNotifierItem: this watcher keeps only
        the name of an item that registered by path."""
        xml = self.call(name, path, "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")[0]
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        if any(i.name == "org.kde.StatusNotifierItem" for i in node.interfaces):
            return path
        for child in node.nodes:
            found = self.item_object(name, path.rstrip("/") + "/" + child.path)
            if found:
                return found
        return None

    def watcher_property(self, name):
        return self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", name)), "(v)")[0]


def screenshot(display, path):
    """The whole screen as a pixbuf, also saved to path."""
    shot = subprocess.run([sys.executable, "-c", SHOT, path], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=LIMIT_S)
    assert shot.returncode == 0, shot.stderr
    return GdkPixbuf.Pixbuf.new_from_file(path)


# In a process of its own: Gdk opens the display named by DISPLAY once.
SHOT = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], "png", [], [])
"""


# The icon's tile colour (packaging/icons/trellivo.svg).
TILE = (0x0F, 0x76, 0x6E)


def tile_pixels(picture, top, bottom, left, right):
    """(x, y) of the pixels in the box that have the icon's tile colour."""
    pixels = picture.get_pixels()
    stride, channels = picture.get_rowstride(), picture.get_n_channels()
    return [(x, y) for y in range(top, bottom) for x in range(left, right)
            if all(abs(pixels[y * stride + x * channels + i] - TILE[i]) <= 8 for i in range(3))]


def main():
    trellivo, source, test_window, artefacts = sys.argv[1:5]
    os.makedirs(artefacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="trellivo-demo-display-")
    env_file = os.path.join(folder, "display.env")
    processes = []

    def start(argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, preexec_fn=die_with_parent, **kwargs)
        processes.append(process)
        return process

    try:
        display = start([os.path.join(source, "scripts", "demo-display"), env_file])
        wait_for("the demo display", lambda: os.path.exists(env_file) or display.poll() is not None)
        assert display.poll() is None, "scripts/demo-display ended with status %s" % display.returncode
        with open(env_file) as f:
            desktop_env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        assert sorted(desktop_env) == ["DBUS_SESSION_BUS_ADDRESS", "DISPLAY"], desktop_env
        env = dict(os.environ, NO_AT_BRIDGE="1", HOME=folder, XDG_RUNTIME_DIR=folder, **desktop_env)
        bus = Bus(desktop_env["DBUS_SESSION_BUS_ADDRESS"])
        assert bus.watcher_property("IsStatusNotifierHostRegistered"), "no StatusNotifier host on the demo's bus"

        # The demo's windows, held still, as scripts/run shows them.
        start([os.path.join(source, "scripts", "demo-desktop"), test_window, "3600"], env=env)

        root = os.path.join(folder, "root")
        install(root, trellivo, source)
        with open(os.path.join(folder, "trellivo.log"), "wb") as log:
            program = start([os.path.join(root, "bin", "trellivo")], cwd=os.path.join(root, "work"),
                            env=dict(env, TRV_server="127.0.0.1", TRV_port="9"), stderr=subprocess.STDOUT,
                            stdout=log)
        processes.remove(program)
        processes.insert(0, program)
        name, item_path = wait_for("the item to register with the demo's watcher",
                                   lambda: registered_item(bus, program.pid))
        item_path = bus.item_object(name) if item_path == "/" else item_path
        wait_for("the item's icon", lambda: bus.call(
            name, item_path, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconName")), "(v)")[0].startswith("trellivo-"))

        # The picture the host draws, by name from the item's theme folder.
        def item_property(prop):
            return bus.call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]
        picture = os.path.join(item_property("IconThemePath"), item_property("IconName") + ".png")
        assert os.path.isfile(picture), picture
        assert bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                        GLib.Variant("(s)", (name,)), "(b)")[0]
        # The notification area runs along the top right of the screenshot.
        shot_path = os.path.join(artefacts, "demo-desktop.png")

        def icon_drawn():
            shot = screenshot(desktop_env["DISPLAY"], shot_path)
            found = tile_pixels(shot, 0, 48, shot.get_width() * 3 // 4, shot.get_width())
            return found if len(found) >= 200 else None

        tile = wait_for("the tray icon drawn in the notification area", icon_drawn)
        x, y = sum(p[0] for p in tile) // len(tile), sum(p[1] for p in tile) // len(tile)

        # A right click on the icon opens its menu below it, on the screen.
        before = screenshot(desktop_env["DISPLAY"], os.path.join(folder, "before.png"))
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], env=env, check=True, timeout=LIMIT_S)
        menu_path = os.path.join(artefacts, "demo-desktop-menu.png")

        def menu_shown():
            after = screenshot(desktop_env["DISPLAY"], menu_path)
            old, new = before.get_pixels(), after.get_pixels()
            stride, channels = after.get_rowstride(), after.get_n_channels()
            changed = 0
            for yy in range(48, 400):
                row = yy * stride
                a, b = old[row + (x - 300) * channels:row + after.get_width() * channels], \
                    new[row + (x - 300) * channels:row + after.get_width() * channels]
                changed += sum(1 for i in range(0, len(a), channels) if a[i:i + 3] != b[i:i + 3])
            return changed > 2000

        wait_for("the menu under the icon", menu_shown)
        assert program.poll() is None, "trellivo ended"
        print("item %s%s registered with the demo's host; screenshot: %s" % (name, item_path, shot_path))
    except BaseException:
        log = os.path.join(folder, "trellivo.log")
        if os.path.exists(log):
            sys.stderr.write(open(log, errors="replace").read())
        raise
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
