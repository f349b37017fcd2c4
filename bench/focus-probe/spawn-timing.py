"""Starts each program RUNS times, interleaved in blocks so all see the same machine load, and
prints per run the median and mean wall time and the mean CPU time (user + system) of the child.
Usage: spawn-timing.py RUNS PROGRAM [PROGRAM...]   (a PROGRAM may carry arguments: "wine x.exe")"""
import os
import statistics
import sys
import time

runs = int(sys.argv[1])
programs = [p.split() for p in sys.argv[2:]]
devnull = os.open(os.devnull, os.O_WRONLY)
walls = {i: [] for i in range(len(programs))}
cpus = {i: 0.0 for i in range(len(programs))}
blocks = 10
for _ in range(blocks):
    for i, argv in enumerate(programs):
        for _ in range(max(1, runs // blocks)):
            start = time.perf_counter()
            pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
            _, status, usage = os.wait4(pid, 0)
            walls[i].append(time.perf_counter() - start)
            assert os.waitstatus_to_exitcode(status) == 0, argv
            cpus[i] += usage.ru_utime + usage.ru_stime
for i, argv in enumerate(programs):
    n = len(walls[i])
    print(f"{' '.join(argv)}: wall median {statistics.median(walls[i]) * 1e3:.3f} ms, "
          f"mean {statistics.fmean(walls[i]) * 1e3:.3f} ms; cpu mean {cpus[i] / n * 1e3:.3f} ms ({n} runs)")
if len(programs) == 2:
    ratio = statistics.median(walls[1]) / statistics.median(walls[0])
    print(f"median wall ratio, second / first: {ratio:.3f}")
