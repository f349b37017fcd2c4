"""A small, really full file system for one test, without touching the machine's own disks.

The test runs in a mount namespace of its own (as root: `unshare -m`; otherwise a user namespace
as well, `unshare -rm`, where the kernel allows it), where a size-limited tmpfs is mounted over a
folder. Everything started inside sees that folder; nothing outside does, and the mount goes away
with the last process of the namespace, even when the test is killed.

  prefix = namespace_prefix()          # None when this machine allows neither
  subprocess.run(prefix + [sys.executable, script, ...])
  ... inside:  disk = Small_disk(folder, size_kib=1024); disk.fill(); ...; disk.free()
"""
import errno
import os
import subprocess

_CHUNK = 4096


def namespace_prefix():
    """The command prefix that runs a program in a private mount namespace in which it may mount
    a tmpfs, or None."""
    base = ["unshare", "-m", "--propagation", "private"]
    candidates = [base] if os.geteuid() == 0 else []
    candidates.append(["unshare", "-r", "-m", "--propagation", "private"])
    for prefix in candidates:
        try:
            trial = subprocess.run(prefix + ["sh", "-c", "d=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs \"$d\""
                                             " && umount \"$d\"; rc=$?; rmdir \"$d\"; exit $rc"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if trial.returncode == 0:
            return prefix
    return None


class Small_disk:
    """A tmpfs of size_kib mounted over folder (whose files are copied onto it first). Only for a
    process already in a private mount namespace."""

    def __init__(self, folder, size_kib):
        self.folder = folder
        kept = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    kept[name] = f.read()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0755" % size_kib, "tmpfs", folder], check=True)
        for name, content in kept.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        self.filler = os.path.join(folder, "filler")

    def available(self):
        stats = os.statvfs(self.folder)
        return stats.f_bavail * stats.f_frsize

    def fill(self):
        """Takes every free block, so that the next block anyone asks for is refused."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            block = b"\0" * _CHUNK
            while True:
                try:
                    os.write(fd, block)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
        finally:
            os.close(fd)
        assert self.available() == 0, "the disk still has room after filling it"

    def free(self):
        os.unlink(self.filler)
