"""Decoding without the interpreter lock, readers per thread, and a reader
shared between threads giving errors, not crashes."""
import threading

import numpy as np
import pytest

import mpegaudio


def test_the_lock_is_released_while_decoding(made):
    """Another thread runs while one decodes: it meets the reader busy, which
    it could not if the decoding held the interpreter lock."""
    data = made["long"].read_bytes() * 4
    for attempt in range(20):
        f = mpegaudio.open(data)
        seen = []
        done = threading.Event()

        def decode():
            try:
                f.read(dtype="int16")
            finally:
                done.set()

        t = threading.Thread(target=decode)
        t.start()
        while not done.is_set():
            try:
                f.tell()
            except mpegaudio.Error as e:
                seen.append(e)
                break
        t.join()
        f.close()
        if seen:
            assert seen[0].code == mpegaudio.E_STATE and "another thread" in str(seen[0])
            return
    pytest.fail("no call ran beside the decoding")


def test_threads_with_their_own_readers_are_exact(made):
    path = made["long"]
    whole, rate = mpegaudio.read(path, dtype="int16")
    data = path.read_bytes()
    failures = []

    def worker(seed):
        rng = np.random.default_rng(seed)
        for _ in range(6):
            start = int(rng.integers(0, len(whole)))
            source = path if seed % 2 else data
            got, _ = mpegaudio.read(source, start=start, frames=rate, dtype="int16")
            if not np.array_equal(got, whole[start:start + rate]):
                failures.append((seed, start))
        got, _ = mpegaudio.read(data if seed % 2 else path, dtype="int16")
        if not np.array_equal(got, whole):
            failures.append((seed, "whole"))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_a_shared_reader_gives_errors_not_crashes(made):
    path = made["long"]
    whole, _ = mpegaudio.read(path, dtype="int16", always_2d=True)
    f = mpegaudio.open(path.read_bytes())
    unexpected = []
    busy = []

    def worker(seed):
        rng = np.random.default_rng(seed)
        out = np.empty((4096, 2), np.int16)
        for _ in range(200):
            try:
                op = rng.integers(0, 4)
                if op == 0:
                    f.seek(int(rng.integers(0, len(whole))))
                elif op == 1:
                    got = f.read(out=out)
                    assert got.shape[1] == 2
                elif op == 2:
                    f.tell()
                else:
                    _ = f.frames, f.tags, f.damaged, repr(f)
            except mpegaudio.Error as e:
                if e.code != mpegaudio.E_STATE:
                    unexpected.append(e)
                busy.append(1)
            except Exception as e:  # the finding
                unexpected.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert unexpected == []
    # Still a working reader afterwards.
    f.seek(1000)
    assert np.array_equal(f.read(500, dtype="int16", always_2d=True), whole[1000:1500])
    f.close()
