"""Windows, seeks, blocks and out=: each against the same span of a whole read."""
import io
import os
from pathlib import Path

import numpy as np
import pytest

import mpegaudio
from conftest import DTYPES, VECTORS, Unseekable

FLOAT = DTYPES[0]

# Layer I, II, III (mono, MPEG-2 LSF, free format, MPEG 2.5), gapless-tagged and tagged files.
RANGE_STREAMS = ["l1-fl8.bit", "l2-fl16.bit", "l3-compl.bit", "M2L3_compl24.bit", "reference/l3-freeformat-560.mp3",
                 "reference/mpeg25-11k-mono-vbr.mp3", "robustness/l3-nonstandard-sin1k0db_lame_vbrtag.bit"]

# (start, stop, frames) as read() takes them; n is the stream's length.
WINDOWS = [
    (0, None, -1), (0, 1, -1), (1, None, -1), (1151, 1153, -1), (4000, 44100, -1), (-1, None, -1),
    (-5000, -1000, -1), (-5000, None, 2000), (100, -100, -1), (3000, 1000, -1), (0, 0, -1), (0, None, 0),
    (10 ** 9, None, -1), (-10 ** 9, 500, -1), (-10 ** 9, None, -1), (576, 10 ** 9, -1), (2000, None, 10 ** 9),
    (12345, None, 1),
]


def window_of(whole, start, stop, frames):
    if frames >= 0:
        return whole[start:][:frames]
    return whole[start:stop]


@pytest.fixture(scope="module")
def streams(made):
    paths = [VECTORS / name for name in RANGE_STREAMS] + [made["tagged"], made["mono"], made["long"]]
    return {p.name: p for p in paths}


@pytest.mark.parametrize("dtype", DTYPES)
def test_windows_equal_slices_of_the_whole(streams, dtype):
    for name, path in streams.items():
        whole, _ = mpegaudio.read(path, dtype=dtype)
        data = path.read_bytes()
        for start, stop, frames in WINDOWS:
            expected = window_of(whole, start, stop, frames)
            for source in (path, data):
                got, _ = mpegaudio.read(source, start=start, stop=stop, frames=frames, dtype=dtype)
                assert got.dtype == whole.dtype and got.shape[1:] == whole.shape[1:]
                assert np.array_equal(got, expected), (name, start, stop, frames)


def test_windows_of_inputs_that_cannot_seek(streams):
    for name in ("l3-compl.bit", "tagged.mp3"):
        data = streams[name].read_bytes()
        whole, _ = mpegaudio.read(data, dtype="int16")
        for start, stop, frames in WINDOWS:
            got, _ = mpegaudio.read(Unseekable(data), start=start, stop=stop, frames=frames, dtype="int16")
            assert np.array_equal(got, window_of(whole, start, stop, frames)), (name, start, stop, frames)


def test_random_windows_of_a_long_file(streams):
    path = streams["long.mp3"]
    whole, rate = mpegaudio.read(path, dtype="int16")
    rng = np.random.default_rng(7)
    for start in rng.integers(0, len(whole), 25):
        got, _ = mpegaudio.read(path, start=int(start), frames=rate, dtype="int16")
        assert np.array_equal(got, whole[start:start + rate])


def test_seek_with_every_whence(streams):
    for name in ("l2-fl16.bit", "tagged.mp3", "mpeg25-11k-mono-vbr.mp3"):
        whole, _ = mpegaudio.read(streams[name], dtype="int16", always_2d=True)
        n = len(whole)
        with mpegaudio.open(streams[name]) as f:
            assert f.frames == n
            steps = [(1000, os.SEEK_SET, 1000), (500, os.SEEK_CUR, 1600), (-700, os.SEEK_CUR, 1000),
                     (-1, os.SEEK_END, n - 1), (0, os.SEEK_END, n), (0, os.SEEK_SET, 0), (n, os.SEEK_SET, n)]
            for frame, whence, expected in steps:
                assert f.seek(frame, whence) == expected
                assert f.tell() == expected
                block = f.read(100, dtype="int16", always_2d=True)
                assert np.array_equal(block, whole[expected:expected + 100])
                assert f.tell() == min(expected + 100, n)
            for frame, whence in [(-1, os.SEEK_SET), (n + 1, os.SEEK_SET), (1, os.SEEK_END), (-n - 1, os.SEEK_END)]:
                with pytest.raises(ValueError):
                    f.seek(frame, whence)
            with pytest.raises(ValueError):
                f.seek(0, 3)


def test_reads_past_the_end(streams):
    path = streams["tagged.mp3"]
    whole, _ = mpegaudio.read(path, dtype="int16")
    with mpegaudio.open(path) as f:
        f.seek(-10, 2)
        assert np.array_equal(f.read(1000, dtype="int16"), whole[-10:])
        for _ in range(3):
            assert f.read(1000, dtype="int16").shape == (0, 2)
            assert f.read(dtype="int16").shape == (0, 2)
        assert f.tell() == len(whole)


def test_sequential_reads_of_any_size_join_to_the_whole(streams):
    for name in ("l3-compl.bit", "tagged.mp3"):
        whole, _ = mpegaudio.read(streams[name], dtype="int16")
        sizes = [1, 2, 575, 576, 577, 1151, 1152, 1153, 4096, 0, 7]
        with mpegaudio.open(streams[name]) as f:
            parts = []
            i = 0
            while True:
                part = f.read(sizes[i % len(sizes)], dtype="int16")
                i += 1
                if len(part) == 0 and sizes[(i - 1) % len(sizes)]:
                    break
                parts.append(part)
        assert np.array_equal(np.concatenate(parts), whole)


def test_returned_arrays_never_share_memory(made):
    """Large arrays come from pages the extension keeps for reuse: each live
    array has its own, and what a dropped one gave back serves the next."""
    path = made["long"]
    whole, rate = mpegaudio.read(path)
    starts = [0, 7, rate, 3 * rate + 5, len(whole) - rate, 11]
    for dtype in DTYPES:
        alive = [mpegaudio.read(path, start=s, frames=rate, dtype=dtype)[0] for s in starts]
        alive += [b for b in mpegaudio.blocks(path, rate, dtype=dtype, stop=3 * rate)]
        for i, a in enumerate(alive):
            assert a.flags.c_contiguous and a.flags.writeable
            assert not any(np.shares_memory(a, b) for b in alive[i + 1:])
        if dtype == "float32":
            for s, a in zip(starts, alive):
                assert np.array_equal(a, whole[s:s + rate])
        expected = [a.copy() for a in alive]
        alive[0][:] = 0
        del alive[0], expected[0]
        again = [mpegaudio.read(path, start=s, frames=rate, dtype=dtype)[0] for s in starts[1:]]
        assert all(np.array_equal(a, b) for a, b in zip(again, expected))
        assert all(np.array_equal(a, b) for a, b in zip(alive, expected))


@pytest.mark.parametrize("dtype", DTYPES)
def test_out_fills_the_callers_array(streams, dtype):
    for name in ("tagged.mp3", "l3-compl.bit"):
        whole, _ = mpegaudio.read(streams[name], dtype=dtype, always_2d=True)
        channels = whole.shape[1]
        buffer = np.full((3000, channels), 7, dtype)
        got, _ = mpegaudio.read(streams[name], start=1000, frames=2000, out=buffer)
        assert got.base is buffer or got is buffer or np.shares_memory(got, buffer)
        assert np.array_equal(got, whole[1000:3000])
        assert np.all(buffer[2000:] == 7)
        with mpegaudio.open(streams[name]) as f:
            f.seek(len(whole) - 100)
            got = f.read(out=buffer)
            assert len(got) == 100 and np.array_equal(got, whole[-100:])
            f.seek(0)
            flat = np.empty(5000 * channels, dtype)
            if channels == 1:
                got = f.read(out=flat)
                assert np.array_equal(got, whole[:5000, 0])
            else:
                with pytest.raises(ValueError):
                    f.read(out=flat)
        for bad in (buffer[::2], np.empty((100, 3), dtype), np.empty((100, channels), np.uint8),
                    np.empty((100, channels), dtype)[:, ::-1] if channels > 1 else np.empty((100, 2), dtype)):
            with pytest.raises(ValueError):
                mpegaudio.read(streams[name], out=bad)
        readonly = np.empty((100, channels), dtype)
        readonly.flags.writeable = False
        with pytest.raises(ValueError):
            mpegaudio.read(streams[name], out=readonly)
        with pytest.raises(TypeError):
            mpegaudio.read(streams[name], out=bytearray(100))


BLOCKINGS = [(1000, 0), (1000, 250), (1152, 1151), (4096, 2048), (1, 0), (7, 3), (10 ** 7, 0)]


@pytest.mark.parametrize("blocksize,overlap", BLOCKINGS)
def test_blocks_with_overlap(streams, blocksize, overlap):
    for name in ("tagged.mp3", "mpeg25-11k-mono-vbr.mp3"):
        if blocksize == 1 and name == "tagged.mp3":
            continue
        path = streams[name]
        whole, _ = mpegaudio.read(path, dtype="int16")
        blocks = list(mpegaudio.blocks(path, blocksize, overlap, dtype="int16"))
        hop = blocksize - overlap
        assert len(blocks) == max(1, -(-(len(whole) - overlap) // hop))
        for i, block in enumerate(blocks):
            assert np.array_equal(block, whole[i * hop:i * hop + blocksize]), (name, i)
        # The same through open(), from a position, with a frame count and out=.
        with mpegaudio.open(path) as f:
            f.seek(333)
            out = np.empty((blocksize, 1 if whole.ndim == 1 else whole.shape[1]), np.int16)
            kept = [b.copy() for b in f.blocks(blocksize, overlap, frames=5000, out=out)]
        part = whole[333:5333]
        for i, block in enumerate(kept):
            assert np.array_equal(block, part[i * hop:i * hop + blocksize]), (name, i)
        assert kept and i * hop + len(kept[-1]) == len(part)


def test_blocks_fill_value_and_range(streams):
    path = streams["tagged.mp3"]
    whole, _ = mpegaudio.read(path, dtype=FLOAT)
    blocks = list(mpegaudio.blocks(path, 1000, 100, start=-2500, fill_value=0, dtype=FLOAT))
    tail = whole[-2500:]
    assert [len(b) for b in blocks] == [1000, 1000, 1000]
    assert np.array_equal(blocks[0], tail[:1000]) and np.array_equal(blocks[1], tail[900:1900])
    assert np.array_equal(blocks[2][:700], tail[1800:]) and not blocks[2][700:].any()
    assert list(mpegaudio.blocks(path, 100, start=len(whole))) == []
    stream = list(mpegaudio.blocks(Unseekable(path.read_bytes()), 1000, 100, start=5000, stop=8000, dtype=FLOAT))
    assert np.array_equal(np.concatenate([stream[0]] + [b[100:] for b in stream[1:]]), whole[5000:8000])
    for bad in [(0, 0), (10, 10), (10, -1)]:
        with pytest.raises(ValueError):
            list(mpegaudio.blocks(path, *bad))


def test_format_change_warns_or_raises(made):
    """A rate change inside a whole read: the samples before it and a warning,
    or an Error under strict; the rest is read from the change on."""
    first, rate1 = mpegaudio.read(made["tagged"], dtype="int16")
    second, rate2 = mpegaudio.read(made["r"], dtype="int16", gapless=False)
    path = made["ratechange"]
    with pytest.warns(mpegaudio.FormatChangeWarning):
        got, rate = mpegaudio.read(path, dtype="int16")
    assert rate == rate1 == 44100 and np.array_equal(got, first)
    with pytest.raises(mpegaudio.Error) as caught:
        mpegaudio.read(path, dtype="int16", strict=True)
    assert caught.value.code == mpegaudio.FORMAT_CHANGED
    total = mpegaudio.info(path).frames
    assert total > len(first)
    # A window in the second part comes in its format.
    tail, rate = mpegaudio.read(path, start=len(first) + 10, dtype="int16")
    assert rate == rate2 == 32000 and len(tail) == total - len(first) - 10
    with mpegaudio.open(path) as f:
        with pytest.warns(mpegaudio.FormatChangeWarning):
            a = f.read(dtype="int16")
        assert f.samplerate == 32000
        b = f.read(dtype="int16")
        assert np.array_equal(a, first) and len(a) + len(b) == total
        assert np.array_equal(b[10:], tail)
    with pytest.warns(mpegaudio.FormatChangeWarning):
        blocks = list(mpegaudio.blocks(path, 4096, 1024, dtype="int16"))
    assert sum(len(b) for b in blocks) > len(first)


def test_format_change_of_channels_needs_no_new_array():
    """l3-he_mode switches between mono and stereo frames."""
    path = VECTORS / "l3-he_mode.bit"
    with pytest.warns(mpegaudio.FormatChangeWarning):
        first, _ = mpegaudio.read(path, dtype="int16")
    whole, _ = mpegaudio.read(path, dtype="int16", channels=2)
    assert whole.shape == (mpegaudio.info(path).frames, 2)
    assert np.array_equal(whole[:len(first)], first if first.ndim == 2 else np.repeat(first[:, None], 2, 1))


def test_a_change_of_channel_count_in_blocks_and_out(made, tmp_path):
    """Stereo, then mono: blocks go on in the new shape, each block as the
    reads give it; an out= that cannot hold the part it meets reads nothing
    and warns, and channels tells what to give next."""
    path = tmp_path / "stereo-then-mono.mp3"
    path.write_bytes(made["tagged"].read_bytes() + made["mono"].read_bytes())
    with mpegaudio.open(path) as f, pytest.warns(mpegaudio.FormatChangeWarning):
        stereo, mono = f.read(dtype="int16"), f.read(dtype="int16")
    assert stereo.shape[1] == 2 and mono.ndim == 1 and len(stereo) + len(mono) == mpegaudio.info(path).frames
    for overlap in (0, 300):
        with pytest.warns(mpegaudio.FormatChangeWarning):
            blocks = list(mpegaudio.blocks(path, 1000, overlap, dtype="int16"))
        for part, got in ((stereo, [b for b in blocks if b.ndim == 2]), (mono, [b for b in blocks if b.ndim == 1])):
            joined = np.concatenate([got[0]] + [b[overlap:] for b in got[1:]])
            assert np.array_equal(joined, part), overlap
    with mpegaudio.open(path) as f, pytest.warns(mpegaudio.FormatChangeWarning):
        out = np.empty((1000, 2), np.int16)
        kept = [len(b) for b in f.blocks(1000, out=out)]
        assert sum(kept) == len(stereo) and f.channels == 1  # a stereo out= ends where mono begins
    # A damaged input whose first samples come after a change of channel count.
    odd = (Path(__file__).parent / "data" / "channels-change-before-a-sample.bin").read_bytes()
    for size in (1, 1152):
        assert sum(len(b) for b in mpegaudio.blocks(odd, size)) == len(mpegaudio.read(odd)[0])
    with mpegaudio.open(odd) as f:
        assert f.channels == 1
        with pytest.warns(mpegaudio.FormatChangeWarning):
            got = f.read(out=np.empty((100, 1), np.float32))
        assert len(got) == 0 and f.channels == 2
