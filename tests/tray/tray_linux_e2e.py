#!/usr/bin/python3
"""The real trellivo on a private desktop: its indicator registers with the StatusNotifier
watcher, its menu reads back over com.canonical.dbusmenu, and Quit clicked over D-Bus ends it
with status 0, even while a probe run hangs. On a desktop with no StatusNotifier watcher, or a
watcher without a host, it says so, runs headless and ends on SIGTERM.

usage: tray_linux_e2e.py <trellivo> <source root>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_desktop import LIMIT_S, Desktop, menu_entries, registered_item, wait_for  # noqa: E402


def install(root, trellivo, source):
    """The installed layout in test mode; the companions are scripts. Every probe run after the
    first hangs, so that ending the program never waits for a probe."""
    for sub in ("bin", "data", "www", "work"):
        os.makedirs(os.path.join(root, sub))
    shutil.copy(trellivo, os.path.join(root, "bin", "trellivo"))
    shutil.copy(os.path.join(source, "data", "Translations.json"), os.path.join(root, "data"))
    shutil.copy(os.path.join(source, "www", "favicon.ico"), os.path.join(root, "www"))
    scripts = {"machine-tag": "echo e2e-machine",
               "focus-probe": "if [ -e ran ]; then sleep 60; fi; touch ran; echo '{}'"}
    for name, body in scripts.items():
        path = os.path.join(root, "bin", name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)


def headless_without_host(trellivo, source):
    """No watcher, then a watcher with no host: a log line says why, and signals still end it."""
    for watcher, reason in ((None, "no StatusNotifier watcher on the session bus"),
                            ("hostless", "no StatusNotifier host is registered on the session bus")):
        folder = tempfile.mkdtemp(prefix="trellivo-e2e-")
        desktop = None
        log_path = os.path.join(folder, "trellivo.log")
        try:
            desktop = Desktop(folder, watcher)
            root = os.path.join(folder, "root")
            install(root, trellivo, source)
            env = dict(desktop.env, TRV_server="127.0.0.1", TRV_port="9")
            with open(log_path, "wb") as log:
                program = subprocess.Popen([os.path.join(root, "bin", "trellivo")], cwd=os.path.join(root, "work"),
                                           env=env, stdout=log, stderr=subprocess.STDOUT)
            desktop.processes.insert(0, program)

            def logged(text):
                with open(log_path, errors="replace") as f:
                    return text in f.read()
            wait_for("the reason in the log", lambda: logged("Running without a tray icon: " + reason))
            wait_for("start-up to finish", lambda: logged("Alert log"))
            time.sleep(1.5)  # the second probe run hangs by now
            program.send_signal(signal.SIGTERM)
            status = program.wait(timeout=LIMIT_S)
            assert status == 0, "exit status %d" % status
            assert logged("Stopping"), "no stop request"
        except BaseException:
            if os.path.exists(log_path):
                sys.stderr.write(open(log_path, errors="replace").read())
            raise
        finally:
            if desktop:
                desktop.stop()
            shutil.rmtree(folder, ignore_errors=True)
    print("tray without a host: passed")


def main():
    trellivo, source = sys.argv[1:3]
    headless_without_host(trellivo, source)
    with open(os.path.join(source, "data", "Translations.json"), encoding="utf-8") as f:
        en = json.load(f)["en"]
    folder = tempfile.mkdtemp(prefix="trellivo-e2e-")
    desktop = None
    program = None
    try:
        desktop = Desktop(folder)
        root = os.path.join(folder, "root")
        install(root, trellivo, source)
        env = dict(desktop.env, TRV_server="127.0.0.1", TRV_port="9")
        with open(os.path.join(folder, "trellivo.log"), "wb") as log:
            program = subprocess.Popen([os.path.join(root, "bin", "trellivo")], cwd=os.path.join(root, "work"),
                                       env=env, stdout=log, stderr=subprocess.STDOUT)
        desktop.processes.insert(0, program)
        name, item_path = wait_for("the item to register", lambda: registered_item(desktop, program.pid))
        assert item_path.startswith("/org/ayatana/NotificationItem/"), item_path
        def item_property(prop):
            return desktop.call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]

        menu_path = item_property("Menu")
        # The icon from favicon.ico, as a picture file the host can find by name.
        wait_for("the icon", lambda: item_property("IconName").startswith("trellivo-"))
        picture = os.path.join(item_property("IconThemePath"), item_property("IconName") + ".png")
        with open(picture, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", picture
        assert item_property("Title") == "Trellivo", item_property("Title")

        def layout():
            _, root_node = desktop.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            entries = [e for e in menu_entries(root_node) if e["visible"]]
            return entries if entries and entries[-1]["label"] == en["Quit"] else None

        entries = wait_for("the built menu", layout)
        expected = [
            (en["Offline"], True), (en["TODO"] + ": ", True), (en["New task"], True),
            (en["Working on"] + ": ", False), (None, True), (en["Open web app"], True),
            (en["Just finished working on"], False), (en["Now working on"], False),
            (en["App monitoring"], True), (en["Pause tracking"], True), (en["Quit"], True),
        ]
        shown = [(None if e["separator"] else e["label"], e["enabled"]) for e in entries]
        assert shown == expected, shown
        categories = entries[8]["children"]
        assert len(categories) == 26 and not any(c["enabled"] for c in categories), categories
        names = [c["label"] for c in categories]
        # The category names, each a translation key of its own.
        assert len(set(names)) == 26 and all(name in en for name in names), names

        # A click on a disabled item reaches the program and changes nothing.
        desktop.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (entries[3]["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
        quit_id = entries[-1]["id"]
        try:
            desktop.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                         GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("i", 0), 0)), "()")
        except GLib.Error as e:
            # The program may be gone before it answers.
            if "NoReply" not in e.message:
                raise
        status = program.wait(timeout=LIMIT_S)
        assert status == 0, "exit status %d" % status
        print("tray end-to-end: passed")
    except BaseException:
        log_path = os.path.join(folder, "trellivo.log")
        if os.path.exists(log_path):
            sys.stderr.write(open(log_path, errors="replace").read())
        raise
    finally:
        if desktop:
            desktop.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
