#!/usr/bin/env python3
"""The launcher beside Mumble on one display: start to window, idle memory and idle CPU.

Runs each program alternately (one warm-up each, then N counted runs), on the display and
sound server of the environment. A run lasts until the first top-level window of the
process is mapped (seen through X events, no polling), then the program settles and its
resident memory and CPU time are read from /proc over a quiet interval.
Usage: bench_compare.py <launcher executable> [runs]
"""
import os
import signal
import statistics
import subprocess
import sys
import time

from Xlib import X, display

SETTLE_S = 3.0   # after the window: restore, device list, first presence attempt
IDLE_S = 6.0     # CPU time is measured over this quiet interval


def thread_cpu_ns(pid):
    """Each thread's processor time in ns, by thread id: the scheduler's own account, where
    /proc/<pid>/stat counts in ticks of 10 ms (one tick in the idle interval is 0.17 %)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return out


def cpu_seconds_between(before, after):
    """Processor time between two thread_cpu_ns samples, threads started meanwhile included."""
    return sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e9


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def window_pid(disp, window, pid_atom):
    try:
        prop = window.get_full_property(pid_atom, X.AnyPropertyType)
    except Exception:  # the window went away meanwhile
        return None
    return int(prop.value[0]) if prop and len(prop.value) else None


def one_run(disp, argv, env):
    pid_atom = disp.intern_atom("_NET_WM_PID")
    while disp.pending_events():  # maps of earlier runs
        disp.next_event()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + 30
    window_ms = None
    try:
        while window_ms is None:
            if time.perf_counter() > deadline or proc.poll() is not None:
                raise SystemExit(f"{argv[0]}: no window within 30 s (exit status {proc.poll()})")
            if not disp.pending_events():
                time.sleep(0.001)
                continue
            event = disp.next_event()
            if event.type == X.MapNotify and window_pid(disp, event.window, pid_atom) == proc.pid:
                window_ms = (time.perf_counter() - start) * 1000
                title = event.window.get_wm_name()
        time.sleep(SETTLE_S)
        cpu_before, t_before = thread_cpu_ns(proc.pid), time.perf_counter()
        time.sleep(IDLE_S)
        cpu = cpu_seconds_between(cpu_before, thread_cpu_ns(proc.pid)) / (time.perf_counter() - t_before) * 100
        rss = rss_mb(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if os.environ.get("TWC_BENCH_VERBOSE"):
        print(f"  {argv[0]}: first window {title!r}", file=sys.stderr)
    return window_ms, rss, cpu


def main():
    launcher = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    env = dict(os.environ)
    programs = {"launcher": [launcher], "mumble": ["mumble"]}
    results = {name: [] for name in programs}
    disp = display.Display()
    disp.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    disp.sync()
    for name, argv in programs.items():
        one_run(disp, argv, env)  # warm-up: disk cache, first-run files; not counted
    for _ in range(runs):
        for name, argv in programs.items():
            results[name].append(one_run(disp, argv, env))
    disp.close()

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    print(f"launcher beside Mumble, {runs} alternate runs each after a warm-up, medians "
          f"(idle: {SETTLE_S:.0f} s after the window, over {IDLE_S:.0f} s)")
    print(f"{'':16}{'launcher':>12}{'mumble':>12}{'ratio':>10}")
    for label, i, unit in (("start to window", 0, "ms"), ("idle memory", 1, "MB"), ("idle CPU", 2, "%")):
        ours, theirs = med("launcher", i), med("mumble", i)
        fmt = ".2f" if unit == "%" else ".0f"
        ratio = ours / theirs if theirs else float("nan")
        print(f"{label:16}{ours:>9{fmt}} {unit:2}{theirs:>9{fmt}} {unit:2}{ratio:>9.2f}x")
    for name in programs:
        spread = ", ".join(f"{w:.0f} ms/{m:.0f} MB/{c:.2f} %" for w, m, c in results[name])
        print(f"  {name} runs: {spread}")


if __name__ == "__main__":
    main()
