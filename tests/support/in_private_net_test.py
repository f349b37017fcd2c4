"""tests/support/in-private-net, which every test of the tray program or of a fixed port runs in.
The ports are held on the machine's own network while the wrapped command takes them on both
loopback addresses and talks to itself over them; the caller's display, bus, folders and Trellivo
settings must not reach it; its private folders go at its end; its exit status is the command's.
Exits 77 (skipped) where no namespace can be made here, as the wrapped tests do."""
import json
import os
import socket
import subprocess
import sys
import tempfile

WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "in-private-net")
SKIP = 77

INNER = r"""
import json, os, socket, stat
out = {"env": {k: v for k, v in os.environ.items()
               if k.startswith(("XDG_", "TRV_", "TRELLIVO_EXTRA")) or
               k in ("HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY")}}
out["home_entries"] = os.listdir(os.environ["HOME"])
out["runtime_mode"] = stat.S_IMODE(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode)
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    with socket.socket(family, socket.SOCK_STREAM) as server:
        server.bind((host, 18357))
        server.listen()
        with socket.create_connection((host, 18357), timeout=10) as client:
            peer, _ = server.accept()
            client.sendall(b"ping")
            out[host] = peer.recv(4).decode()
            peer.close()
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
    udp.bind(("127.0.0.1", 4433))
    out["udp_4433"] = "bound"
print(json.dumps(out))
"""


def hold(family, kind, host, port):
    """Holds a port on the machine's network; one already held by another program serves as well."""
    s = socket.socket(family, kind)
    try:
        s.bind((host, port))
        if kind == socket.SOCK_STREAM:
            s.listen()
    except OSError as e:
        print("%s:%d is held by another program already (%s)" % (host, port, e.strerror))
    return s


def run(argv, env):
    return subprocess.run([WRAPPER] + argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          text=True)


def main():
    failures = []
    held = [hold(socket.AF_INET, socket.SOCK_STREAM, "127.0.0.1", 18357),
            hold(socket.AF_INET6, socket.SOCK_STREAM, "::1", 18357),
            hold(socket.AF_INET, socket.SOCK_DGRAM, "127.0.0.1", 4433)]
    with tempfile.TemporaryDirectory() as folder:
        callers_home = os.path.join(folder, "home")
        os.mkdir(callers_home)
        open(os.path.join(callers_home, "user-file"), "w").close()
        env = dict(os.environ, HOME=callers_home, DISPLAY=":0", WAYLAND_DISPLAY="wayland-0",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(folder, "bus"),
                   XAUTHORITY=os.path.join(folder, "Xauthority"), XDG_RUNTIME_DIR=folder,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_DATA_HOME=os.path.join(folder, "data"),
                   TRV_server="caller.example", TRELLIVO_EXTRA_CA_FILE=os.path.join(folder, "ca.pem"),
                   TMPDIR=folder)
        result = run([sys.executable, "-c", INNER], env)
        if result.returncode == SKIP:
            print(result.stderr, end="")
            return SKIP
        if result.returncode != 0:
            print(result.stderr, end="")
            return 1
        out = json.loads(result.stdout)
        print(json.dumps(out, indent=1))
        private_env = out["env"]
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "XDG_CONFIG_HOME",
                     "XDG_DATA_HOME", "TRV_server", "TRELLIVO_EXTRA_CA_FILE"):
            if name in private_env:
                failures.append("the caller's %s came in: %s" % (name, private_env[name]))
        for name in ("HOME", "XDG_RUNTIME_DIR"):
            if private_env.get(name, env[name]) == env[name] or not private_env[name].startswith(folder):
                failures.append("%s is not a private folder of the run: %s" % (name, private_env.get(name)))
        if out["home_entries"]:
            failures.append("HOME is not empty: %s" % out["home_entries"])
        if out["runtime_mode"] != 0o700:
            failures.append("XDG_RUNTIME_DIR has mode %o" % out["runtime_mode"])
        for host in ("127.0.0.1", "::1"):
            if out.get(host) != "ping":
                failures.append("nothing came over %s:18357" % host)
        left = [name for name in os.listdir(folder) if name.startswith("trellivo-private-")]
        if left:
            failures.append("private folders left after the run: %s" % left)

        cases = (("the command's exit status", [sys.executable, "-c", "raise SystemExit(3)"], 3),
                 ("--inherited outside a namespace skips", ["--inherited", "true"], SKIP))
        for what, argv, status in cases:
            got = run(argv, env).returncode
            if got != status:
                failures.append("%s: %d, not %d" % (what, got, status))
    for s in held:
        s.close()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
