#!/usr/bin/env python3
"""Seed inputs for the fuzz targets from the test streams.

Each seed is a control prefix (which steers the fuzzing host: piece sizes,
output room, call order) followed by the first bytes of a stream. The api
target gets every stream; layerN gets the streams whose first header is of
layer N (MPEG-2.5 headers are Layer III). The reader target gets every
stream as a file, and files made of several streams and tags. Layer I free format, which no
encoder writes, is made from the unprotected Layer I compliance streams:
their headers with bitrate_index 0 give the same frames.
Usage: make_seeds.py VECTORS_DIR OUT_DIR (subdirectories included)
"""
import hashlib
import os
import sys

CONTROL_BYTES = 32   # fuzz/host_session.h: kControlBytes
READER_CONTROL_BYTES = 8  # fuzz/reader_session.h: kControlBytes
STREAM_LIMIT = 5000  # a run of frames, small enough to mutate and decode fast
MAX_SEED = 16384     # fuzz/run.sh: -max_len
VARIANTS = 3

KBPS = {  # (MPEG-1, layer) -> kbit/s by bitrate_index
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (0, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (0, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (0, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {1: (44100, 48000, 32000), 0: (22050, 24000, 16000), 25: (11025, 12000, 8000)}


def header(data, i):
    """(version, layer, bitrate_index, rate, padding, protected) of a usable header at i, or None.
    Version 1, 0 (MPEG-2) or 25; MPEG-2.5 has only Layer III (sync 0xFFE, ID 0, layer code 01)."""
    if i + 4 > len(data) or data[i] != 0xFF:
        return None
    b1, b2 = data[i + 1], data[i + 2]
    if (b1 & 0xF0) == 0xF0:
        version = (b1 >> 3) & 1
    elif (b1 & 0xFE) == 0xE2:
        version = 25
    else:
        return None
    code, index, sf = (b1 >> 1) & 3, b2 >> 4, (b2 >> 2) & 3
    if code == 0 or index == 15 or sf == 3:
        return None
    return version, 4 - code, index, RATES[version][sf], (b2 >> 1) & 1, (b1 & 1) == 0


def frame_bytes(h, free_bytes=0):
    version, layer, index, rate, padding, _ = h
    slot = 4 if layer == 1 else 1
    if index == 0:
        return free_bytes + slot * padding if free_bytes else 0
    kbps = KBPS[(1 if version == 1 else 0, layer)][index]
    if layer == 1:
        return 4 * (12000 * kbps // rate + padding)
    per_frame = 1152 if layer == 2 or version == 1 else 576
    return per_frame // 8 * 1000 * kbps // rate + padding


def frames(data):
    """Offsets of the run of frames from the first header that has a successor
    of its kind (free format: measured to it, and that length kept)."""
    for start in range(len(data) - 3):
        h = header(data, start)
        if h is None:
            continue
        kind = h[:2] + h[3:4]
        free_bytes = 0
        if h[2] == 0:
            for q in range(start + 4, min(len(data) - 3, start + 8192)):
                n = header(data, q)
                if n and n[:2] + n[3:4] == kind and n[2] == 0:
                    free_bytes = q - start - (4 if h[1] == 1 else 1) * h[4]
                    break
            if free_bytes <= 0:
                continue
        offsets, pos = [], start
        while True:
            n = header(data, pos)
            if n is None or n[:2] + n[3:4] != kind:
                break
            offsets.append(pos)
            length = frame_bytes(n, free_bytes)
            if length <= 0:
                break
            pos += length
        if len(offsets) > 1 or (offsets and pos == len(data)):
            return offsets
    return []


def first_layer(data):
    """The layer of the run of frames; of the first header when there is none
    (a broken stream)."""
    run = frames(data)
    if run:
        return header(data, run[0])[1]
    for i in range(len(data) - 3):
        h = header(data, i)
        if h is not None:
            return h[1]
    return 0


def as_free_format(data):
    """An unprotected Layer I stream with bitrate_index 0 in every header; None
    for any other stream."""
    run = frames(data)
    if not run or any(header(data, i)[1] != 1 or header(data, i)[5] or header(data, i)[2] == 0 for i in run):
        return None
    out = bytearray(data)
    for i in run:
        out[i + 2] &= 0x0F
    return bytes(out)


def seed_bytes(data):
    """The start of the stream: STREAM_LIMIT bytes, or more to hold the first
    four frames when they are long."""
    run = frames(data)
    limit = STREAM_LIMIT
    if len(run) > 4:
        limit = max(limit, run[4])
    return data[:min(limit, MAX_SEED - CONTROL_BYTES)]


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2(title, payload=b""):
    """An ID3v2.3 tag with a title and a private frame around payload."""
    body = b""
    for fid, data in ((b"TIT2", b"\0" + title), (b"PRIV", b"x\0" + payload)):
        body += fid + len(data).to_bytes(4, "big") + b"\0\0" + data
    return b"ID3\x03\0\0" + syncsafe(len(body)) + body


def ape(payload):
    """An APEv2 tag, footer only, with a title and a binary item."""
    items = b""
    for key, value, flags in ((b"Title", b"ape", 0), (b"Cover", payload, 2)):
        items += len(value).to_bytes(4, "little") + flags.to_bytes(4, "little") + key + b"\0" + value
    size = len(items) + 32
    return items + b"APETAGEX" + (2000).to_bytes(4, "little") + size.to_bytes(4, "little") + \
        (2).to_bytes(4, "little") + bytes(12)


def id3v1(title):
    return b"TAG" + title.ljust(30, b"\0") + bytes(94) + b"\x11"


def reader_files(streams):
    """Files of several streams: formats changing between them, tags around
    and between, junk between."""
    def part(name, n=5000):
        return streams.get(name, b"")[:n]
    l1, l2, l3 = part("l1-fl4.bit"), part("l2-fl13.bit"), part("l3-hecommon.bit")
    mpeg25, lame = part("reference_mpeg25-8k-stereo.mp3"), part("reference_mpeg25-12k-crc.mp3")
    bait = l1[:144]
    return {
        "layers": l1 + l2 + l1,
        "rates": l3 + mpeg25 + lame,
        "tagged": id3v2(b"title", bait) + l3 + ape(bait) + id3v1(b"v1"),
        "tag-inside": l3[:2000] + id3v2(b"inside", bait) + l3[2000:],
        "junk-between": lame + b"junk" * 50 + bytes([0xFF, 0xFB, 0x90, 0x64]) * 20 + lame,
    }


def main():
    vectors, out = sys.argv[1], sys.argv[2]
    streams = []
    for base, _, files in os.walk(vectors):
        for name in sorted(files):
            if name.endswith((".bit", ".mp3", ".mp2", ".mpa")):
                streams.append((base, os.path.join(base, name)))
    for target in ("api", "layer1", "layer2", "layer3", "reader"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    inputs = []
    for base, path in sorted(streams):
        with open(path, "rb") as f:
            data = f.read()
        name = os.path.relpath(path, vectors).replace(os.sep, "_")
        inputs.append((name, data))
        free = as_free_format(data) if base == vectors else None
        if free is not None:
            inputs.append((name + "-free", free))
    for name, data in inputs:
        layer = first_layer(data)
        stream = seed_bytes(data)
        for v in range(VARIANTS):
            control = hashlib.sha256(f"{name}/{v}".encode()).digest()[:CONTROL_BYTES]
            # The first variant decodes straight through: no determinism rerun,
            # few calls, so the seed reaches the end of its stream quickly.
            if v == 0:
                control = bytes([0x10]) + control[1:]
            seed = control + stream
            targets = ["api"] + ([f"layer{layer}"] if layer else [])
            for target in targets:
                with open(os.path.join(out, target, f"{name}.{v}"), "wb") as f:
                    f.write(seed)
    # The reader's: whole files (as far as they fit) under its own control bytes.
    files = dict(inputs)
    files.update(reader_files(files))
    for name, data in sorted(files.items()):
        for v in range(VARIANTS):
            control = hashlib.sha256(f"reader/{name}/{v}".encode()).digest()[:READER_CONTROL_BYTES]
            if v == 0:
                control = bytes([0x00, 0, 0, 0xFF, 0xFF]) + control[5:]  # memory and big pieces, no options
            with open(os.path.join(out, "reader", f"{name}.{v}"), "wb") as f:
                f.write(control + data[:MAX_SEED - READER_CONTROL_BYTES])


if __name__ == "__main__":
    main()
