#!/usr/bin/python3
"""The installed trellivo paired through its own app page in chromium: a trellivo-server on
loopback holds session 42, the page hands it over, reports the program online, and the tray's
first item reads "Connected"; a page of another origin is refused.

usage: product_browser_e2e.py <trellivo> <trellivo-server> <source root> <artefacts folder>
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tray"))
from tray_linux_e2e import Desktop, install, menu_entries, registered_item, wait_for  # noqa: E402

from gi.repository import GLib  # noqa: E402

SESSION_ID = "42"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    trellivo, server_program, source, artefacts = sys.argv[1:5]
    with open(os.path.join(source, "data", "Translations.json"), encoding="utf-8") as f:
        en = json.load(f)["en"]
    folder = tempfile.mkdtemp(prefix="trellivo-browser-e2e-")
    desktop = None
    try:
        desktop = Desktop(folder)
        root = os.path.join(folder, "root")
        install(root, trellivo, source)
        shutil.copytree(os.path.join(source, "www"), os.path.join(root, "www"), dirs_exist_ok=True)

        data = os.path.join(folder, "server-data")
        subprocess.run([server_program, "--data", data, "session", "create", "--id", SESSION_ID], check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        port = free_udp_port()
        server_log = open(os.path.join(folder, "server.log"), "w+b")
        server = desktop.start([server_program, "--data", data, "serve", "--listen", "127.0.0.1:%d" % port],
                               stdout=server_log)
        server_log_text = lambda: open(server_log.name, encoding="utf-8", errors="replace").read()
        ca = wait_for("the server's CA file", lambda: (re.search(r"TRELLIVO_EXTRA_CA_FILE=(\S+)", server_log_text())
                                                         or [None, None])[1])

        env = dict(desktop.env, TRV_server="127.0.0.1", TRV_port=str(port), TRELLIVO_EXTRA_CA_FILE=ca)
        log_path = os.path.join(folder, "trellivo.log")
        with open(log_path, "wb") as log:
            program = subprocess.Popen([os.path.join(root, "bin", "trellivo")], cwd=os.path.join(root, "work"),
                                       env=env, stdout=log, stderr=subprocess.STDOUT)
        desktop.processes.insert(0, program)
        name, item_path = wait_for("the item to register", lambda: registered_item(desktop, program.pid))
        menu_path = desktop.call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]

        def first_item():
            _, node = desktop.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            entries = [e for e in menu_entries(node) if e["visible"]]
            return entries[0]["label"] if entries else None

        wait_for("the menu", lambda: first_item() == en["Offline"])
        page = subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "pair_in_browser.mjs"),
                               "--url", "http://127.0.0.1:18357/app.html", "--server", "127.0.0.1:%d" % port,
                               "--id", SESSION_ID, "--artefacts", artefacts], timeout=120)
        assert page.returncode == 0, "the page did not pair the program"
        wait_for("the tray to say Connected", lambda: first_item() == en["Connected"])
        print("browser end-to-end with the installed program: passed")
    except BaseException:
        for path in (os.path.join(folder, "trellivo.log"), os.path.join(folder, "server.log")):
            if os.path.exists(path):
                sys.stderr.write("--- %s\n" % path)
                sys.stderr.write(open(path, encoding="utf-8", errors="replace").read()[-4000:])
        raise
    finally:
        if desktop:
            desktop.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
