#!/usr/bin/python3
"""One long file on every core: wall time of `mpadec -j N` on the hour-long
streams of make_streams.sh (128 kbit/s stereo and VBR -V 2, made by lame
from generated audio), to a WAV file and to --null, for N from 1 to the
CPUs given. Every N writes the bytes -j 1 writes (checked on the first
round). Runs in turn (each round goes through every N, every other round
from the last): the median and least wall time, the median of each
round's ratio to the first N's, the median CPU time (user and system) of
the process, and the load average seen, since the machine may be shared.

  bench/parallel_bench.py <mpadec> <streams dir> [--cpus 0-7] [--runs 5]
                          [--out /tmp] [--threads 1,2,4,8]

--cpus: the CPUs the runs are pinned to (taskset; default: those this
process may use); the curve goes from 1 thread to their count. The target:
with 8 threads, wall time at most 1/6 of one thread's.
"""
import argparse
import hashlib
import os
import resource
import statistics
import subprocess
import sys
import time

STREAMS = ["l3-128-1h.mp3", "l3-vbr-1h.mp3"]


def parse_cpus(text):
    cpus = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.extend(range(int(a), int(b) + 1))
        else:
            cpus.append(int(part))
    return cpus


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 22), b""):
            h.update(block)
    return h.hexdigest()


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(mpadec, cpus, threads, stream, out):
    """Wall and CPU seconds of one decode; out: a path, or None for --null."""
    if out is not None and os.path.exists(out):
        os.unlink(out)  # not timed: freeing the last run's pages
    command = ["taskset", "-c", ",".join(map(str, cpus)), mpadec, "-q", "-j", str(threads), stream]
    command += ["--null"] if out is None else ["-o", out]
    cpu = children_cpu()
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start, children_cpu() - cpu


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("mpadec")
    p.add_argument("streams", help="the directory holding the hour-long streams (make_streams.sh's hour/)")
    p.add_argument("--cpus", default=None)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--out", default="/tmp")
    p.add_argument("--threads", default=None, help="thread counts (default 1 to the CPUs' count)")
    a = p.parse_args()
    cpus = parse_cpus(a.cpus) if a.cpus else sorted(os.sched_getaffinity(0))
    counts = [int(t) for t in a.threads.split(",")] if a.threads else list(range(1, len(cpus) + 1))
    wav = os.path.join(a.out, "parallel_bench_%d.wav" % os.getpid())
    print("cpus %s, %d runs each, medians; WAV to %s" % (",".join(map(str, cpus)), a.runs, a.out))
    failed = False
    try:
        for name in STREAMS:
            stream = os.path.join(a.streams, name)
            if not os.path.exists(stream):
                sys.exit("no %s: run bench/make_streams.sh first" % stream)
            for kind in ["null", "wav"]:
                out = None if kind == "null" else wav
                times = {n: [] for n in counts}
                cpu = {n: [] for n in counts}
                expected = None
                load = os.getloadavg()[0]
                for r in range(a.runs):
                    # Every other round backwards: load that drifts within a
                    # round weighs on both ends alike.
                    for n in counts if r % 2 == 0 else counts[::-1]:
                        wall, used = run(a.mpadec, cpus, n, stream, out)
                        times[n].append(wall)
                        cpu[n].append(used)
                        if out is not None and r == 0:
                            d = digest(out)
                            expected = expected or d
                            if d != expected:
                                print("%s -j %d: the WAV differs from -j %d's" % (name, n, counts[0]))
                                failed = True
                base = statistics.median(times[counts[0]])
                print("\n%s to %s (load average %.1f before, %.1f after)"
                      % (name, "--null" if out is None else "a WAV file", load, os.getloadavg()[0]))
                print("%8s %10s %10s %9s %10s %8s %8s" % ("threads", "wall s", "min s", "speed-up",
                                                           "of -j %d" % counts[0], "paired", "CPU s"))
                # paired: the median of each round's own ratio, which a
                # change of load between rounds moves less.
                paired = {n: statistics.median(t / b for t, b in zip(times[n], times[counts[0]])) for n in counts}
                for n in counts:
                    m = statistics.median(times[n])
                    print("%8d %10.3f %10.3f %9.2f %10.3f %8.3f %8.3f"
                          % (n, m, min(times[n]), base / m, m / base, paired[n], statistics.median(cpu[n])))
                if 8 in times and counts[0] == 1:
                    ratio = paired[8]
                    ok = ratio <= 1 / 6
                    failed |= not ok
                    print("target: -j 8 at most 1/6 (0.167) of -j 1 (paired): %.3f, %s"
                          % (ratio, "met" if ok else "NOT MET"))
    finally:
        if os.path.exists(wav):
            os.unlink(wav)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
