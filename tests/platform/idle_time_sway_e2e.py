"""The idle-time adapter against a private headless sway: the reading grows while nobody gives
input and falls back when a pointer moves or a key is typed; sessions it cannot serve fail with one
line. Usage: idle_time_sway_e2e.py IDLE_TIME_READER"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from private_desktop import wait_for  # noqa: E402
from private_sway import Sway  # noqa: E402

READER = None


class Reader:
    def __init__(self, env):
        self.process = subprocess.Popen([READER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.source = self.process.stdout.readline().strip()

    def idle_ms(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the reader ended: " + self.process.stderr.read())
        since_input, display_required = line.split()
        assert display_required == "0", line
        return int(since_input)

    def close(self):
        """Ends the reader: its adapter stops the watching thread and disconnects."""
        self.process.stdin.close()
        status = self.process.wait(timeout=20)
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        assert (status, errors) == (0, ""), (status, errors)


class On_sway(unittest.TestCase):
    def test_idle_grows_and_input_resets_it(self):
        with Sway() as sway:
            reader = Reader(sway.env)
            self.assertIn("org_kde_kwin_idle", reader.source)
            inputs = [
                ("pointer", lambda: sway.swaymsg("seat", "-", "cursor", "move", "3", "3")),
                ("keyboard", lambda: subprocess.run(["wtype", "x"], env=sway.env, check=True, timeout=20)),
            ]
            for name, give_input in inputs:
                with self.subTest(name):
                    wait_for("2 s without input", lambda: reader.idle_ms() >= 2000)
                    before = reader.idle_ms()
                    self.assertGreaterEqual(reader.idle_ms(), before, "the idle time only grows without input")
                    give_input()
                    wait_for("the reading to fall after input", lambda: reader.idle_ms() < 1000)
            reader.close()


    def test_a_compositor_that_ends_makes_readings_fail(self):
        with Sway() as sway:
            reader = Reader(sway.env)
            self.assertLess(reader.idle_ms(), 60000)
            sway.sway.terminate()
            sway.sway.wait(timeout=20)

            def failed():
                try:
                    reader.idle_ms()
                    return False
                except AssertionError as e:
                    return str(e)
            reason = wait_for("a failed reading", failed)
            self.assertIn("read failed: the Wayland connection is broken", reason)
            self.assertEqual(reader.process.wait(timeout=20), 1)
            for stream in (reader.process.stdin, reader.process.stdout, reader.process.stderr):
                stream.close()


class Failures(unittest.TestCase):
    def test_sessions_it_cannot_serve(self):
        base = {"PATH": os.environ["PATH"], "HOME": "/nonexistent", "XDG_RUNTIME_DIR": "/nonexistent"}
        cases = [
            ({}, "no idle time: no adapter for no desktop session (WAYLAND_DISPLAY and DISPLAY are not set); "
                 "supported: GNOME, Wayland idle notifications, X11"),
            ({"WAYLAND_DISPLAY": "wayland-9"},
             "no idle time: Wayland idle notifications: cannot connect to the Wayland display: "
             "No such file or directory"),
        ]
        for env, line in cases:
            with self.subTest(env=env):
                done = subprocess.run([READER], env=dict(base, **env), stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=20)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", line + "\n"))

    def test_a_compositor_that_never_answers_does_not_hold_the_start(self):
        with tempfile.TemporaryDirectory() as runtime, socket.socket(socket.AF_UNIX) as silent:
            silent.bind(os.path.join(runtime, "wayland-silent"))
            silent.listen()
            env = {"PATH": os.environ["PATH"], "HOME": "/nonexistent", "XDG_RUNTIME_DIR": runtime,
                   "WAYLAND_DISPLAY": "wayland-silent"}
            done = subprocess.run([READER], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=20)
            self.assertEqual((done.returncode, done.stdout, done.stderr),
                             (1, "", "no idle time: Wayland idle notifications: the Wayland display gave no list "
                                     "of globals within 2 s\n"))


if __name__ == "__main__":
    READER = sys.argv.pop(1)
    unittest.main(verbosity=2)
