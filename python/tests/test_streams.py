"""Every test stream through read(), against the C reader's output bit for bit."""
import io
import warnings

import numpy as np
import pytest

import mpegaudio
from conftest import DTYPES, STREAMS, Unseekable


def read_or_error(*args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            data, rate = mpegaudio.read(*args, **kwargs)
        except mpegaudio.Error as e:
            return e, caught
    return data, caught


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("path", STREAMS, ids=lambda p: p.name)
def test_read_equals_c_reader(path, dtype, c_reference):
    expected, status = c_reference.get(path.name, dtype)
    got, caught = read_or_error(path, dtype=dtype, always_2d=True)
    if status in (0, mpegaudio.FORMAT_CHANGED):
        assert got.dtype == np.dtype(dtype) and got.flags.c_contiguous
        assert len(got) == len(expected)
        assert got.tobytes() == expected.tobytes()
        if len(got):
            assert got.shape == expected.shape
        changed = [w for w in caught if issubclass(w.category, mpegaudio.FormatChangeWarning)]
        assert bool(changed) == (status == mpegaudio.FORMAT_CHANGED)
        if status == 0:
            assert mpegaudio.info(path).frames == len(got)
    else:
        assert isinstance(got, mpegaudio.Error) and got.code == status


def test_float64_is_float32_widened(c_reference):
    for path in STREAMS[::7]:
        f32, _ = read_or_error(path, dtype="float32")
        f64, _ = read_or_error(path, dtype="float64")
        if isinstance(f32, np.ndarray):
            assert f64.dtype == np.float64
            assert np.array_equal(f64, f32.astype(np.float64))


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("path", STREAMS, ids=lambda p: p.name)
def test_channels_equal_c_reader(path, channels, c_reference):
    for dtype in ("float32", "int16"):
        expected, status = c_reference.get(path.name, dtype, channels)
        got, caught = read_or_error(path, dtype=dtype, channels=channels, always_2d=True)
        if status in (0, mpegaudio.FORMAT_CHANGED):
            assert got.shape[1] == channels
            assert got.tobytes() == expected.tobytes()
        else:
            assert got.code == status


@pytest.mark.parametrize("gapless,strict", [(False, False), (True, True)])
def test_options_equal_c_reader(gapless, strict, c_reference):
    options = (0 if gapless else 2) | (1 if strict else 0)
    for path in STREAMS:
        expected, status = c_reference.get(path.name, "int16", 0, options)
        got, _ = read_or_error(path, dtype="int16", always_2d=True, gapless=gapless, strict=strict)
        if status == 0 or (status == mpegaudio.FORMAT_CHANGED and not strict):
            assert isinstance(got, np.ndarray) and got.tobytes() == expected.tobytes(), (path.name, got)
        else:
            # Strict reading raises where the C reader stops with a code.
            assert isinstance(got, mpegaudio.Error) and got.code == status, path.name


INPUTS = {
    "str": lambda p: str(p),
    "pathlike": lambda p: p,
    "bytes": lambda p: p.read_bytes(),
    "bytearray": lambda p: bytearray(p.read_bytes()),
    "memoryview": lambda p: memoryview(p.read_bytes()),
    "numpy": lambda p: np.frombuffer(p.read_bytes(), np.uint8),
    "BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "open file": lambda p: open(p, "rb"),
    "unbuffered file": lambda p: open(p, "rb", buffering=0),
    "no seek": lambda p: Unseekable(p.read_bytes()),
    "no seek, short reads": lambda p: Unseekable(p.read_bytes(), chunk=1000),
}
KIND_STREAMS = [p for p in STREAMS if p.name in (
    "l1-fl8.bit", "l2-fl16.bit", "l3-compl.bit", "M2L3_noise.bit", "mpeg25-8k-stereo.mp3",
    "l3-nonstandard-id3v1-apetag.bit", "l3-nonstandard-sin1k0db_lame_vbrtag.bit", "ILL2_wrongcrc.bit")]


@pytest.mark.parametrize("kind", INPUTS)
def test_every_input_kind_reads_alike(kind, made):
    paths = KIND_STREAMS + [made["tagged"], made["mono"]]
    for path in paths:
        expected, _ = mpegaudio.read(path, dtype="int16")
        source = INPUTS[kind](path)
        try:
            got, rate = mpegaudio.read(source, dtype="int16")
            with mpegaudio.open(INPUTS[kind](path)) as f:
                frames, tags = f.frames, f.tags
        finally:
            if hasattr(source, "close"):
                source.close()
        assert np.array_equal(got, expected), (kind, path.name)
        assert rate == mpegaudio.info(path).samplerate
        assert tags == mpegaudio.info(path).tags
        # Without seek the length is known only from a tag (Xing/Info with LAME).
        assert frames == len(expected) or (kind.startswith("no seek") and frames == -1)


def test_file_object_is_read_from_its_position(made):
    data = made["tagged"].read_bytes()
    expected, _ = mpegaudio.read(data, dtype="int16")
    stream = io.BytesIO(b"x" * 1000 + data)
    stream.seek(1000)
    got, _ = mpegaudio.read(stream, dtype="int16", start=5000, stop=9000)
    assert np.array_equal(got, expected[5000:9000])
