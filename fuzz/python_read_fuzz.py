#!/usr/bin/env python3
"""Fuzzes the Python package: the fuzz corpora, mutated, through read(),
open()/seek()/read() and blocks(), with random options and all three kinds of
input, for a given time.

    python3 fuzz/python_read_fuzz.py [--seconds 600] [--seed N] [--out DIR]

Every call must end in samples of the right shape or in mpegaudio.Error;
anything else is a finding, and a crash kills the process. The input being
tried is written to DIR/current before each try, so a crash leaves it behind;
other findings are kept as DIR/finding-N. Run it on an AddressSanitizer build
of the extension (make python-fuzz does) to catch memory errors too.
"""
import argparse
import io
import os
import random
import sys
import time
import traceback
import warnings
from pathlib import Path

import numpy as np

import mpegaudio

ROOT = Path(__file__).resolve().parents[1]


class Unseekable:
    def __init__(self, data, chunk):
        self._data, self._at, self._chunk = data, 0, chunk

    def read(self, n=-1):
        n = min(n if n >= 0 else len(self._data), self._chunk)
        part = self._data[self._at:self._at + n]
        self._at += len(part)
        return part


def mutate(rng, data, corpus):
    data = bytearray(data)
    for _ in range(rng.randint(0, 8)):
        op = rng.randrange(6)
        if op == 0 and data:
            for _ in range(rng.randint(1, 16)):
                i = rng.randrange(len(data))
                data[i] ^= 1 << rng.randrange(8)
        elif op == 1 and data:
            i = rng.randrange(len(data))
            data[i:i + rng.randint(1, 64)] = b""
        elif op == 2:
            i = rng.randint(0, len(data))
            data[i:i] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 32)))
        elif op == 3:
            other = rng.choice(corpus).read_bytes()
            i = rng.randint(0, len(data))
            data[i:i] = other[rng.randint(0, len(other)):][:rng.randint(1, 4096)]
        elif op == 4 and data:
            del data[rng.randint(0, len(data)):]
        elif op == 5:
            i = rng.randint(0, len(data))
            data[i:i] = rng.choice([b"\xff\xfb\x90\x64", b"ID3\x04\x00\x00\x00\x00\x02\x00", b"TAG", b"APETAGEX",
                                    b"Xing", b"Info", b"LAME3.100", b"\xff\xfd", b"\xff\xf3"])
    return bytes(data)


def source_of(rng, data):
    kind = rng.randrange(4)
    if kind == 0:
        return data
    if kind == 1:
        return io.BytesIO(data)
    if kind == 2:
        return Unseekable(data, rng.choice([1, 7, 1000, 1 << 20]))
    return np.frombuffer(data, np.uint8) if data else bytearray()


def check(array, channels_option):
    assert isinstance(array, np.ndarray) and array.flags.c_contiguous
    if array.ndim == 2 and channels_option:
        assert array.shape[1] == channels_option


def one_try(rng, data):
    dtype = rng.choice(["float32", "float64", "int16", "int32"])
    channels = rng.choice([None, None, 1, 2])
    options = dict(channels=channels, gapless=rng.random() < 0.8, strict=rng.random() < 0.2)
    bound = lambda: rng.choice([0, 1, -1, 576, 1152, -1152, 10 ** 6, -10 ** 6, rng.randint(-50000, 50000)])
    what = rng.randrange(3)
    if what == 0:
        kwargs = dict(start=bound(), dtype=dtype, always_2d=rng.random() < 0.5)
        if rng.random() < 0.5:
            kwargs["stop" if rng.random() < 0.5 else "frames"] = abs(bound()) if rng.random() < 0.5 else bound()
        if kwargs.get("frames", 0) < 0:
            kwargs["frames"] = -1
        data_out, rate = mpegaudio.read(source_of(rng, data), **kwargs, **options)
        check(data_out, channels)
        assert rate > 0
    elif what == 1:
        with mpegaudio.open(source_of(rng, data), **options) as f:
            repr(f), f.info, f.tags
            for _ in range(rng.randint(1, 6)):
                if rng.random() < 0.4 and f.seekable():
                    try:
                        f.seek(bound(), rng.randrange(3))
                    except ValueError:
                        pass
                n = rng.choice([-1, 0, 1, 100, 1152, 5000])
                if rng.random() < 0.3:
                    out = np.empty((max(n, 1), f.channels), dtype)
                    check(f.read(n, out=out), 0)
                else:
                    check(f.read(n, dtype=dtype), 0)
                f.tell(), f.damaged
    else:
        size = rng.choice([1, 100, 1152, 4096])
        source = source_of(rng, data)
        start = bound() if not isinstance(source, Unseekable) else abs(bound())  # from the end needs a length
        for block in mpegaudio.blocks(source, size, rng.randrange(size), start=start, dtype=dtype,
                                      fill_value=rng.choice([None, 0]), **options):
            check(block, channels)
            assert len(block) <= size


def corpus_files():
    corpus = sorted(p for p in (ROOT / "fuzz" / "corpus").rglob("*") if p.is_file() and p.name != "README")
    return corpus + sorted((ROOT / "tests" / "vectors").rglob("*.bit"))


def fuzz(seconds, seed, out, tries=None, log=sys.stderr):
    """Tries mutated inputs until `seconds` have passed (or `tries` were made);
    returns (tries, tries that ended in mpegaudio.Error, findings)."""
    corpus = corpus_files()
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    end = time.monotonic() + seconds
    done = errors = findings = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mpegaudio.FormatChangeWarning)
        while time.monotonic() < end and (tries is None or done < tries):
            data = mutate(rng, rng.choice(corpus).read_bytes(), corpus)
            (out / "current").write_bytes(data)
            done += 1
            try:
                one_try(rng, data)
            except mpegaudio.Error:
                errors += 1
            except Exception:
                findings += 1
                (out / ("finding-%d" % findings)).write_bytes(data)
                traceback.print_exc(file=log)
    return done, errors, findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--out", type=Path, default=ROOT / "build-python" / "python-fuzz")
    args = parser.parse_args()
    t0 = time.monotonic()
    tries, errors, findings = fuzz(args.seconds, args.seed, args.out)
    print("seed %d: %d tries in %.0f s, %d ended in mpegaudio.Error, %d findings"
          % (args.seed, tries, time.monotonic() - t0, errors, findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
