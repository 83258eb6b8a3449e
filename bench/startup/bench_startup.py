#!/usr/bin/env python3
"""Time from process start to the first frame of the launcher's window, and peak memory.

Runs the launcher N times (it prints "first-frame" and exits when asked through
TWC_BENCH_FIRST_FRAME) and prints median, min and max of both figures.
Usage: bench_startup.py <launcher executable> [runs]
"""
import os
import statistics
import subprocess
import sys
import time


def one_run(exe):
    env = dict(os.environ, TWC_BENCH_FIRST_FRAME="1")
    start = time.perf_counter()
    proc = subprocess.Popen([exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = proc.stdout.readline().decode().strip()
    elapsed_ms = (time.perf_counter() - start) * 1000
    _, status, usage = os.wait4(proc.pid, 0)
    if line != "first-frame":
        raise SystemExit(f"the launcher did not report a first frame (exit status {status})")
    return elapsed_ms, usage.ru_maxrss / 1024  # ru_maxrss is in KiB on Linux


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    one_run(exe)  # warms the disk and shader caches; not counted
    times, peaks = zip(*(one_run(exe) for _ in range(runs)))
    platform = os.environ.get("QT_QPA_PLATFORM", "default")
    print(f"start to first frame ({runs} runs, platform {platform}): "
          f"median {statistics.median(times):.0f} ms, min {min(times):.0f} ms, max {max(times):.0f} ms")
    print(f"peak memory: median {statistics.median(peaks):.0f} MB, min {min(peaks):.0f} MB, max {max(peaks):.0f} MB")


if __name__ == "__main__":
    main()
