#!/usr/bin/env python3
"""Seed inputs for the fuzz targets from the test streams.

Each seed is a control prefix (which steers the fuzzing host: piece sizes,
output room, call order) followed by the first bytes of a stream. The api
target gets every stream; layerN gets the streams whose first header is of
layer N. Usage: make_seeds.py VECTORS_DIR OUT_DIR
"""
import hashlib
import os
import sys

CONTROL_BYTES = 32   # fuzz/host_session.h: kControlBytes
STREAM_LIMIT = 5000  # a run of frames, small enough to mutate and decode fast
VARIANTS = 3


def first_layer(data):
    for i in range(len(data) - 1):
        if data[i] == 0xFF and (data[i + 1] & 0xF0) == 0xF0 and (data[i + 1] >> 1) & 3:
            return 4 - ((data[i + 1] >> 1) & 3)
    return 0


def main():
    vectors, out = sys.argv[1], sys.argv[2]
    streams = []
    for base, _, files in os.walk(vectors):
        for name in sorted(files):
            if name.endswith((".bit", ".mp3", ".mp2", ".mpa")):
                streams.append(os.path.join(base, name))
    for target in ("api", "layer1", "layer2", "layer3"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    for path in sorted(streams):
        with open(path, "rb") as f:
            data = f.read()
        layer = first_layer(data)
        name = os.path.relpath(path, vectors).replace(os.sep, "_")
        for v in range(VARIANTS):
            control = hashlib.sha256(f"{name}/{v}".encode()).digest()[:CONTROL_BYTES]
            # The first variant decodes straight through: no determinism rerun,
            # few calls, so the seed reaches the end of its stream quickly.
            if v == 0:
                control = bytes([0x10]) + control[1:]
            seed = control + data[:STREAM_LIMIT]
            targets = ["api"] + ([f"layer{layer}"] if layer else [])
            for target in targets:
                with open(os.path.join(out, target, f"{name}.{v}"), "wb") as f:
                    f.write(seed)


if __name__ == "__main__":
    main()
