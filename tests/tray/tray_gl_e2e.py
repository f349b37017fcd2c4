#!/usr/bin/python3
"""The real trellivo with its tray icon on a private desktop maps no GL driver (an indicator draws
nothing with GL, and the driver with its compiler cost tens of MB resident), and the setting that
keeps GDK from loading one does not reach the programs it starts.

usage: tray_gl_e2e.py <trellivo> <source root>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from tray_linux_e2e import Desktop, install, registered_item, wait_for


def main():
    trellivo, source = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="trellivo-gl-")
    desktop = None
    try:
        desktop = Desktop(folder)
        root = os.path.join(folder, "root")
        install(root, trellivo, source)
        probe = os.path.join(root, "bin", "focus-probe")
        with open(probe, "w") as f:
            f.write("#!/bin/sh\n[ -e ../probe-env ] || env > ../probe-env\necho '{}'\n")
        env = dict(desktop.env, TRV_server="127.0.0.1", TRV_port="9")
        env.pop("GDK_GL", None)
        with open(os.path.join(folder, "trellivo.log"), "wb") as log:
            program = subprocess.Popen([os.path.join(root, "bin", "trellivo")], cwd=os.path.join(root, "work"),
                                       env=env, stdout=log, stderr=subprocess.STDOUT)
        desktop.processes.insert(0, program)
        wait_for("the item to register", lambda: registered_item(desktop, program.pid))
        probe_env = os.path.join(root, "probe-env")
        wait_for("a probe run", lambda: os.path.exists(probe_env) and os.path.getsize(probe_env) > 0)

        with open("/proc/%d/maps" % program.pid) as f:
            gl = sorted({line.split()[-1] for line in f if "_dri.so" in line or "libLLVM" in line})
        assert not gl, "GL driver mapped: %s" % gl
        with open(probe_env) as f:
            inherited = [line for line in f if line.startswith("GDK_GL=")]
        assert not inherited, "the probe inherited %s" % inherited

        program.send_signal(signal.SIGTERM)
        assert program.wait(timeout=20) == 0
    except BaseException:
        log_path = os.path.join(folder, "trellivo.log")
        if os.path.exists(log_path):
            sys.stderr.write(open(log_path, errors="replace").read())
        raise
    finally:
        if desktop:
            desktop.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("tray without a GL driver: passed")


if __name__ == "__main__":
    main()
