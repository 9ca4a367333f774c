"""info(), tags, the properties of an open file, and the package itself."""
import io
import re
from pathlib import Path

import numpy as np

import mpegaudio
from conftest import DTYPES, ROOT, VECTORS, Unseekable

TAGGED = {
    "robustness/l3-nonstandard-id3v2.bit": {"title": "test title"},
    "robustness/l3-nonstandard-id3v1.bit": {"title": "test", "genre": "Other"},
    "robustness/l3-nonstandard-apetag.bit": {"title": "test"},
    "robustness/l3-nonstandard-id3v1-apetag.bit": {"title": "test"},
    "l3-compl.bit": {},
}


def test_tags_of_the_tagged_test_files(made):
    for name, tags in TAGGED.items():
        path = VECTORS / name
        assert mpegaudio.info(path).tags == tags, name
        with mpegaudio.open(path.read_bytes()) as f:
            assert f.tags == tags
    expected = {"title": "A Title", "artist": "Artist", "album": "Album", "year": "2024", "track": "7",
                "genre": "Jazz", "comment": "a comment"}
    assert mpegaudio.info(made["tagged"]).tags == expected
    # Tag bytes never become sound: the same samples as the untagged stream.
    data = made["tagged"].read_bytes()
    assert np.array_equal(mpegaudio.read(data, dtype="int16")[0],
                          mpegaudio.read(data + b"TAG" + b"x" * 125, dtype="int16")[0])


def test_info_of_a_gapless_lame_file(made):
    """The reported length is what read returns, and the encoder's input."""
    i = mpegaudio.info(made["tagged"])
    data, rate = mpegaudio.read(made["tagged"], dtype=DTYPES[0])
    assert (i.samplerate, i.channels, i.layer, i.version, i.frames) == (44100, 2, 3, 1.0, 3 * 44100)
    assert len(data) == i.frames and rate == i.samplerate and abs(i.duration - 3.0) < 1e-9
    assert i.encoder.startswith("LAME") and i.encoder_delay == 576 and i.encoder_padding > 0
    assert i.segments == 1 and not i.free_format and i.bitrate == 128 and not i.vbr
    raw, _ = mpegaudio.read(made["tagged"], gapless=False, dtype=DTYPES[0])
    assert len(raw) % 1152 == 0 and len(raw) > len(data)
    for source in (made["tagged"].read_bytes(), io.BytesIO(made["tagged"].read_bytes())):
        assert mpegaudio.info(source).frames == i.frames
    # Without seek the length is unknown: another segment may follow.
    unknown = mpegaudio.info(Unseekable(made["tagged"].read_bytes()))
    assert unknown.frames == -1 and unknown.duration is None and unknown.tags == i.tags


def test_info_fields_across_formats():
    cases = {
        "l1-fl8.bit": dict(layer=1, version=1.0),
        "M2L3_compl24.bit": dict(layer=3, version=2.0),
        "reference/mpeg25-11k-mono-vbr.mp3": dict(layer=3, version=2.5, channels=1, samplerate=11025, vbr=True),
        "reference/l3-freeformat-560.mp3": dict(free_format=True, layer=3),
        "l3-compl.bit": dict(channels=1, samplerate=48000, encoder="", encoder_delay=None),
    }
    for name, fields in cases.items():
        i = mpegaudio.info(VECTORS / name)
        for key, value in fields.items():
            assert getattr(i, key) == value, (name, key, getattr(i, key))
        assert i.frames == len(mpegaudio.read(VECTORS / name, dtype="int16")[0])


def test_open_file_properties_and_repr(made):
    with mpegaudio.open(made["ratechange"]) as f:
        assert f.info.segments == 2
        assert (f.samplerate, f.channels, f.layer, f.version) == (44100, 2, 3, 1.0)
        assert f.seekable() and not f.closed and f.damaged == 0
        f.seek(100)
        text = repr(f)
        assert "ratechange.mp3" in text and "44100 Hz" in text and "2 channels" in text
        assert "Layer III" in text and "frame 100 of %d" % f.frames in text
    with mpegaudio.open(io.BytesIO(b"\0" * 10 + made["mono"].read_bytes())) as f:
        assert "1 channel," in repr(f)
    with mpegaudio.open(Unseekable(made["mono"].read_bytes())) as f:
        assert not f.seekable()
        try:
            f.seek(10)
        except mpegaudio.Error as e:
            assert e.code == mpegaudio.E_NOSEEK
        else:
            raise AssertionError("seek on a stream without seek")


def test_the_package():
    text = (ROOT / "CMakeLists.txt").read_text()
    assert mpegaudio.__version__ == re.search(r"project\(mpegaudio\s+VERSION\s+([0-9.]+)", text).group(1)
    package = Path(mpegaudio.__file__).parent
    assert (package / "py.typed").exists()
    for name in mpegaudio.__all__:
        value = getattr(mpegaudio, name)
        if callable(value):
            assert value.__doc__, name
    for name in ("read", "seek", "tell", "blocks", "close", "samplerate", "channels", "frames", "tags", "info",
                 "damaged"):
        assert getattr(mpegaudio.MpegAudioFile, name).__doc__, name
    assert "no common loader" in mpegaudio.read.__doc__
