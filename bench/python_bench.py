#!/usr/bin/env python3
"""The Python package's cost against the C reader, its threads and its memory.

Run with the interpreter that has mpegaudio installed (make python):

    build-python/venv/bin/python bench/python_bench.py [--streams DIR] [--repeats N]

Prints four tables:
  whole   read() of a whole file against the C reader reading it into one
          array of its length, in the same type (CPU seconds; rounds of C
          and Python in turn);
  window  a fresh read(file, start=s, frames=44100) against the C reader's
          open + seek + read of that window, at random places of a 5-minute
          192 kbit/s stereo file;
  threads 8 threads on 8 different files, and 16 threads on one file (each
          with its own reader): the throughput over one thread's, and
          whether every array equals one thread's;
  memory  the peak memory of reading the 1-hour file into float32, over the
          array itself.
The streams come from bench/make_streams.sh (made when missing), the C reader
is python/tests/c_reader.c built on the extension's static libraries.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

import mpegaudio

ROOT = Path(__file__).resolve().parents[1]
TWO_MINUTE = ["l3-128.mp3", "l3-320.mp3", "l3-vbr.mp3", "l3-tonal-128.mp3", "l3-transient-128.mp3",
              "l3-mono-64.mp3", "l3-lsf-64.mp3", "l2-192.mp2", "l2-mono-96.mp2", "l2-lsf-96.mp2", "l1-384.mp1"]


def build_c_reader(out: Path) -> Path:
    build = Path(os.environ.get("MPEGAUDIO_NATIVE_BUILD") or ROOT / "build-python" / "native")
    sources = Path(os.environ.get("MPEGAUDIO_SOURCE_DIR") or ROOT)
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.check_call(["cc", "-O2", "-I", str(sources / "include"), str(ROOT / "python" / "tests" / "c_reader.c"),
                           "-o", str(out), str(build / "libmpegaudio_reader.a"), str(build / "libmpegaudio.a"),
                           "-lstdc++", "-lm"])
    return out


def make_five_minutes(streams: Path) -> Path:
    path = streams / "l3-192-5min.mp3"
    if not path.exists():
        sox = subprocess.Popen(["sox", str(streams / "music.wav"), "-t", "wav", "-", "repeat", "2", "trim", "0",
                                "300"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        subprocess.check_call(["lame", "--quiet", "-b", "192", "-", str(path) + ".part"], stdin=sox.stdout)
        sox.wait()
        os.replace(str(path) + ".part", path)
    return path


def c_seconds(exe: Path, *args) -> list:
    out = subprocess.run([str(exe)] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout
    return [float(x) for x in out.split()]


def python_seconds(repeats, call):
    """The least CPU seconds of `repeats` calls, as c_reader gives its own."""
    times = []
    for _ in range(repeats):
        t0 = time.process_time()
        call()
        times.append(time.process_time() - t0)
    return min(times)


def whole_table(exe, files, rounds, inner=5):
    print("\nwhole file, CPU seconds (median of %d rounds, C and Python in turn; each round the least of %d reads"
          " in one process, so both sides are warm)" % (rounds, inner))
    print("%-22s %-8s %10s %10s %8s" % ("file", "dtype", "C reader", "read()", "ratio"))
    ratios = []
    for path in files:
        for dtype in ("float32", "int16", "int32"):
            c, py, r = [], [], []
            for _ in range(rounds):
                c += c_seconds(exe, "time", dtype, inner, path)
                py.append(python_seconds(inner, lambda: mpegaudio.read(path, dtype=dtype)))
                r.append(py[-1] / c[-1])
            ratios.append(statistics.median(r))
            print("%-22s %-8s %10.4f %10.4f %8.3f" % (path.name, dtype, statistics.median(c), statistics.median(py),
                                                      ratios[-1]))
    print("ratio read()/C: median %.3f, max %.3f" % (statistics.median(ratios), max(ratios)))


def window_table(exe, path, repeats, count=20):
    frames = 44100
    length = mpegaudio.info(path).frames
    starts = [int(s) for s in np.random.default_rng(20).integers(0, length - frames, count)]
    c = c_seconds(exe, "window", "float32", repeats, path, frames, *starts)
    py = [python_seconds(repeats, lambda: mpegaudio.read(path, start=s, frames=frames)) for s in starts]
    print("\n1-second windows (float32, open included) of %s at %d random places, CPU ms per window"
          " (least of %d each)" % (path.name, count, repeats))
    print("%10s %10s %8s" % ("C reader", "read()", "ratio"))
    ratios = [p / q for p, q in zip(py, c)]
    print("%10.3f %10.3f %8.3f   (per window ratio: median %.3f, max %.3f)" % (
        1e3 * sum(c) / len(c), 1e3 * sum(py) / len(py), sum(py) / sum(c), statistics.median(ratios), max(ratios)))


def single_costs(jobs, seconds):
    """The mean wall seconds of one read and its comparison for each job, the
    jobs read in turn by one thread for about `seconds`; and the arrays."""
    arrays = [mpegaudio.read(job)[0] for job in jobs]
    spent, counts = [0.0] * len(jobs), [0] * len(jobs)
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or not all(counts):
        for i, job in enumerate(jobs):
            t0 = time.perf_counter()
            assert np.array_equal(mpegaudio.read(job)[0], arrays[i])
            spent[i] += time.perf_counter() - t0
            counts[i] += 1
    return [t / n for t, n in zip(spent, counts)], arrays


def run_threads(jobs, expected, seconds):
    """Each job read over and over in a thread of its own for `seconds`, every
    array held to the one-thread read. Returns the wall seconds until the last
    thread ends, the reads per job and whether every read was exact."""
    counts = [0] * len(jobs)
    exact = [True] * len(jobs)
    start = threading.Barrier(len(jobs) + 1)

    def work(i):
        start.wait()
        while time.perf_counter() < deadline:
            data = mpegaudio.read(jobs[i])[0]
            exact[i] &= np.array_equal(data, expected[i])
            counts[i] += 1

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    t0 = time.perf_counter()
    deadline = t0 + seconds
    start.wait()
    for t in threads:
        t.join()
    return time.perf_counter() - t0, counts, all(exact)


def threads_table(streams, seconds=6.0):
    # Files that decode at about the same speed, so no thread waits long
    # for the last one.
    files = [streams / n for n in ("l3-128.mp3", "l3-tonal-128.mp3", "l3-transient-128.mp3", "l3-vbr.mp3",
                                   "l3-320.mp3", "l2-192.mp2", "l1-384.mp1", "l3-192-5min.mp3")]
    same = [streams / "l3-128.mp3"] * 16
    print("\nthreads, float32 from paths, throughput over one thread's reading the same files in turn (%d"
          " processors usable): each thread reads its file over and over for %.0f s, every array compared with"
          " one thread's" % (
              len(os.sched_getaffinity(0)), seconds))
    print("%-30s %9s %12s %9s %s" % ("case", "threads", "reads", "speedup", "exact"))
    for label, jobs in (("8 different files", files), ("one file, a reader each", same)):
        costs, expected = single_costs(jobs, seconds)
        wall, counts, exact = run_threads(jobs, expected, seconds)
        # The work done, in one thread's seconds, over the wall time taken.
        speedup = sum(c * n for c, n in zip(costs, counts)) / wall
        print("%-30s %9d %12d %9.2f %s" % (label, len(jobs), sum(counts), speedup, "yes" if exact else "NO"))


def memory_child(path):
    mpegaudio.read(ROOT / "tests" / "vectors" / "l3-compl.bit")  # everything loaded

    def status(key):
        for line in open("/proc/self/status"):
            if line.startswith(key):
                return int(line.split()[1]) * 1024
        return 0

    before = status("VmRSS:")
    data, _ = mpegaudio.read(path, dtype="float32")
    peak = status("VmHWM:")
    print(before, peak, data.nbytes, len(data))


def memory_table(path):
    out = subprocess.run([sys.executable, __file__, "--memory-child", str(path)], check=True, capture_output=True,
                         text=True).stdout.split()
    before, peak, nbytes, frames = (int(x) for x in out)
    print("\nmemory: %s into float32 (%.1f s of audio)" % (path.name, frames / 44100))
    print("%12s %12s %12s" % ("array MB", "peak - before", "over array"))
    print("%12.1f %12.1f %12.2f MB" % (nbytes / 2 ** 20, (peak - before) / 2 ** 20, (peak - before - nbytes) / 2 ** 20))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--streams", type=Path, default=ROOT / "build-python" / "bench-streams")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--only", choices=["whole", "window", "threads", "memory"])
    parser.add_argument("--memory-child", type=Path)
    args = parser.parse_args()
    if args.memory_child:
        return memory_child(args.memory_child)
    if not (args.streams / "hour" / "l3-128-1h.mp3").exists():
        subprocess.check_call(["sh", str(ROOT / "bench" / "make_streams.sh"), str(args.streams)])
    five = make_five_minutes(args.streams)
    exe = build_c_reader(args.streams.parent / "bench-c-reader" / "c_reader")
    print("mpegaudio %s, numpy %s, Python %s" % (mpegaudio.__version__, np.__version__, sys.version.split()[0]))
    if args.only in (None, "whole"):
        whole_table(exe, [args.streams / n for n in TWO_MINUTE] + [five], args.repeats)
    if args.only in (None, "window"):
        window_table(exe, five, args.repeats)
    if args.only in (None, "threads"):
        threads_table(args.streams)
    if args.only in (None, "memory"):
        memory_table(args.streams / "hour" / "l3-128-1h.mp3")


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
