"""The real probe against real windows in a private headless sway session, and against sway IPC
servers that stall, flood or answer garbage.
Usage: probe_sway_e2e.py FOCUS_PROBE"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_sway import Sway  # noqa: E402

PROBE = None
RECENT = """<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">
  <bookmark href="file:///home/ana/My%20Docs/notes.txt" modified="2024-05-01T10:00:00Z"/>
</xbel>
"""


def run_probe(env):
    done = subprocess.run([PROBE], env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr


def record(title="", pid=0, name="Unknown", path="", cat=0, curated=None, url=""):
    curated = title if curated is None else curated
    return {"Title": title, "Curated_title": curated, "Doc": curated, "URL": url,
            "Owner": {"Pid": pid, "Name": name, "Path": path}, "App_cat_nb": cat}


class On_sway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sway = Sway()
        cls.data = os.path.join(cls.sway.folder, "data")
        os.mkdir(cls.data)
        with open(os.path.join(cls.data, "recently-used.xbel"), "w") as out:
            out.write(RECENT)
        cls.env = dict(cls.sway.env, XDG_DATA_HOME=cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.sway.stop()

    def probe(self):
        status, out, err = run_probe(self.env)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.endswith("\n") and out.count("\n") == 1, out)
        return json.loads(out)

    def test_windows_as_focus_moves_between_them(self):
        self.assertEqual(self.probe(), record(), "an empty workspace has no window")

        foot = shutil.which("foot")
        code_copy = os.path.join(self.sway.folder, "code")
        shutil.copy(foot, code_copy)
        code = self.sway.open_terminal("code-oss", "notes.txt - Visual Studio Code", executable=code_copy)
        code_record = record("notes.txt - Visual Studio Code", code.pid, "Visual Studio Code", code_copy, 5,
                             "notes.txt", "/home/ana/My Docs/notes.txt")
        self.assertEqual(self.probe(), code_record, "by the executable's name, with its recent document")

        # foot's own name is in no catalogue: the app id a sandboxed player gives names it.
        player = self.sway.open_terminal("com.spotify.Client", "Song - Artist")
        self.assertEqual(self.probe(), record("Song - Artist", player.pid, "Spotify", foot, 13), "by the app id")

        odd = self.sway.open_terminal("odd", 'say "hi" \\ to C:\\x\tend')
        self.assertEqual(self.probe(), record('say  hi  / to C:/x\tend', odd.pid, "foot", foot),
                         "quotes, backslashes and control characters")

        self.sway.focus(code)
        self.assertEqual(self.probe(), code_record, "focus moved back by swaymsg")


def fake_sway(tmp, answer):
    """A sway IPC socket whose server reads one request and then does `answer(connection)`."""
    path = os.path.join(tmp, "fake-%d.sock" % len(os.listdir(tmp)))
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    done = threading.Event()

    def serve():
        connection, _ = server.accept()
        with connection:
            connection.recv(14)
            answer(connection)
            done.wait(30)  # holds the connection open until the probe has given up
        server.close()

    threading.Thread(target=serve, daemon=True).start()
    return path, done


def reply(payload, kind=4, length=None):
    header = b"i3-ipc" + struct.pack("=II", len(payload) if length is None else length, kind)
    return lambda connection: connection.sendall(header + payload)


class Failures(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = {"PATH": os.environ["PATH"], "HOME": self.tmp}

    def assert_fails(self, env, line):
        status, out, err = run_probe(dict(self.env, **env))
        self.assertEqual((status, out, err), (1, "", "Unable to open the desktop: " + line + "\n"))

    def test_sessions_without_an_adapter(self):
        cases = [
            ({}, "no adapter for no desktop session (WAYLAND_DISPLAY and DISPLAY are not set); supported: sway, X11"),
            ({"WAYLAND_DISPLAY": "wayland-0", "XDG_CURRENT_DESKTOP": "Hyprland"},
             "no adapter for a Wayland session (WAYLAND_DISPLAY=wayland-0, XDG_CURRENT_DESKTOP=Hyprland); "
             "supported: sway, X11"),
            # Xwayland's DISPLAY under an unknown compositor would show only X11 programs.
            ({"XDG_SESSION_TYPE": "wayland", "DISPLAY": ":5"},
             "no adapter for a Wayland session (DISPLAY=:5, XDG_SESSION_TYPE=wayland); supported: sway, X11"),
        ]
        for env, line in cases:
            with self.subTest(env=env):
                self.assert_fails(env, line)

    def test_sway_that_is_gone_or_misbehaves(self):
        gone = os.path.join(self.tmp, "gone.sock")
        self.assert_fails({"WAYLAND_DISPLAY": "wayland-1", "SWAYSOCK": gone},
                          "sway: cannot connect to %s: No such file or directory" % gone)
        cases = [
            ("silent", lambda connection: None, "sway: no answer within 2 s"),
            ("half a header", lambda connection: connection.sendall(b"i3-ipc\x01"), "sway: no answer within 2 s"),
            ("closes", lambda connection: connection.close(), "sway: sway closed the connection"),
            ("wrong magic", lambda connection: connection.sendall(b"x" * 14),
             'sway: the reply does not start with "i3-ipc"'),
            ("another type", reply(b"{}", kind=0), "sway: the reply is of type 0, not GET_TREE"),
            ("too large", reply(b"", length=0xFFFFFFFF),
             "sway: the reply of 4294967295 bytes is larger than 16777216"),
            ("short payload", reply(b"{", length=10), "sway: no answer within 2 s"),
            ("not JSON", reply(b'{"focused": tru'), "sway: the layout tree is not JSON"),
            ("not a tree", reply(b"[1, 2]"), "sway: the layout tree is not an object"),
            ("a number", reply(b"5"), "sway: the layout tree is not an object"),
            ("nothing focused", reply(b'{"nodes": [{"pid": 1, "name": "x"}]}'), None),
        ]
        for name, answer, line in cases:
            with self.subTest(name):
                path, done = fake_sway(self.tmp, answer)
                try:
                    env = {"WAYLAND_DISPLAY": "wayland-1", "SWAYSOCK": path}
                    if line is None:
                        status, out, err = run_probe(dict(self.env, **env))
                        self.assertEqual((status, err, json.loads(out)), (0, "", record()))
                    else:
                        self.assert_fails(env, line)
                finally:
                    done.set()

    def test_focused_window_in_a_hand_made_tree(self):
        tree = {"type": "root", "nodes": [{"type": "output", "nodes": [{"type": "workspace", "nodes": [
            {"type": "con", "name": "other", "pid": 1, "app_id": "x"},
            {"type": "con", "nodes": [], "floating_nodes": [], "name": None},
        ], "floating_nodes": [
            {"type": "floating_con", "focused": True, "name": "caf\xe9 \xff", "pid": os.getpid(), "app_id": None,
             "window_properties": {"class": "Google-chrome"}},
        ]}]}]}
        # The title's bytes as an X11 window may give them: Latin-1, not UTF-8.
        payload = json.dumps(tree, ensure_ascii=False).encode("latin-1")
        path, done = fake_sway(self.tmp, reply(payload))
        try:
            status, out, err = run_probe(dict(self.env, WAYLAND_DISPLAY="wayland-1", SWAYSOCK=path))
        finally:
            done.set()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(json.loads(out), record("caf\ufffd \ufffd", os.getpid(), "Google Chrome",
                                                 os.path.realpath(sys.executable), 1))

    def test_focused_window_at_the_bottom_of_a_deep_tree(self):
        depth = 200000
        leaf = '{"focused": true, "name": "deep", "pid": %d}' % os.getpid()
        payload = ('{"nodes": [' * depth + leaf + "]}" * depth).encode()
        path, done = fake_sway(self.tmp, reply(payload))
        try:
            status, out, err = run_probe(dict(self.env, WAYLAND_DISPLAY="wayland-1", SWAYSOCK=path))
        finally:
            done.set()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(json.loads(out)["Title"], "deep")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
