"""Every error class: Python's own for the file system and arguments,
mpegaudio.Error for what the reader reports; broken input never crashes."""
import importlib.util
import io
import os
import stat
import warnings

import numpy as np
import pytest

import mpegaudio
from conftest import DTYPES, ROOT, VECTORS

GOOD = VECTORS / "l3-compl.bit"


def test_file_system_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        mpegaudio.read(tmp_path / "missing.mp3")
    assert caught.value.filename == str(tmp_path / "missing.mp3")
    with pytest.raises(FileNotFoundError):
        mpegaudio.info(str(tmp_path / "no" / "such.mp3"))
    with pytest.raises(IsADirectoryError):
        mpegaudio.open(tmp_path)
    with pytest.raises(ValueError):
        mpegaudio.read(str(tmp_path) + "/a\0b")


def test_permission_error(tmp_path):
    path = tmp_path / "locked.mp3"
    path.write_bytes(GOOD.read_bytes())
    path.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError):
            mpegaudio.read(path)
        return
    # root reads anything: the check runs in a child without its rights.
    tmp_path.chmod(stat.S_IRWXU | stat.S_IRWXG | stat.S_IRWXO)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            os.setgid(65534)
            os.setuid(65534)
            try:
                mpegaudio.read(path)
                result = b"no error"
            except PermissionError:
                result = b"PermissionError"
            except BaseException as e:  # noqa: B902 - any other outcome is the finding
                result = type(e).__name__.encode()
            os.write(write_end, result)
        finally:
            os._exit(0)
    os.close(write_end)
    result = os.read(read_end, 100)
    os.waitpid(pid, 0)
    assert result == b"PermissionError"


BAD_ARGUMENTS = [
    (TypeError, lambda: mpegaudio.read(123)),
    (TypeError, lambda: mpegaudio.read(None)),
    (TypeError, lambda: mpegaudio.read(["a.mp3"])),
    (TypeError, lambda: mpegaudio.read(io.StringIO("text, not bytes"))),
    (TypeError, lambda: mpegaudio.read(GOOD, dtype="no such type")),
    (ValueError, lambda: mpegaudio.read(GOOD, dtype="float16")),
    (ValueError, lambda: mpegaudio.read(GOOD, dtype=">i2")),
    (ValueError, lambda: mpegaudio.read(GOOD, channels=3)),
    (ValueError, lambda: mpegaudio.read(GOOD, channels=0)),
    (TypeError, lambda: mpegaudio.read(GOOD, channels="2")),
    (TypeError, lambda: mpegaudio.read(GOOD, start=1.5)),
    (TypeError, lambda: mpegaudio.read(GOOD, stop="10")),
    (TypeError, lambda: mpegaudio.read(GOOD, stop=10, frames=10)),
    (TypeError, lambda: mpegaudio.open(GOOD).seek(1.5)),
    (ValueError, lambda: mpegaudio.open(GOOD).seek(-1)),
    (ValueError, lambda: mpegaudio.open(GOOD).seek(0, 7)),
    (ValueError, lambda: next(mpegaudio.blocks(GOOD, 0))),
    (ValueError, lambda: next(mpegaudio.open(GOOD).blocks(100, 100))),
    (ValueError, lambda: mpegaudio.read(np.zeros((10, 10), np.uint8)[:, ::2])),
]


@pytest.mark.parametrize("error,call", BAD_ARGUMENTS)
def test_bad_arguments(error, call):
    with pytest.raises(error):
        call()


READER_ERRORS = [
    (b"", mpegaudio.E_EMPTY, {}),
    (bytes(range(256)) * 64, mpegaudio.E_NOAUDIO, {}),
    ((VECTORS / "robustness" / "l3-nonstandard-id3v2-only.bit").read_bytes(), mpegaudio.E_NOAUDIO, {}),
    ((VECTORS / "robustness" / "l2-nonstandard-free_format.bit").read_bytes(), mpegaudio.E_DAMAGED,
     {"strict": True}),
    ((VECTORS / "l3-he_mode.bit").read_bytes(), mpegaudio.FORMAT_CHANGED, {"strict": True}),
]


@pytest.mark.parametrize("data,code,options", READER_ERRORS)
def test_reader_errors(data, code, options):
    for source in (data, io.BytesIO(data)):
        with pytest.raises(mpegaudio.Error) as caught:
            mpegaudio.read(source, dtype=DTYPES[0], **options)
        assert caught.value.code == code
        assert str(caught.value) == caught.value.message and caught.value.message


def test_damaged_frames_are_silence_unless_strict():
    path = VECTORS / "robustness" / "l2-nonstandard-free_format.bit"
    with mpegaudio.open(path) as f:
        data = f.read(dtype="int16", always_2d=True)
        assert f.damaged >= 1 and len(f.damaged_offsets) == f.damaged
        assert len(data) == f.frames
    with mpegaudio.open(path, strict=True) as f:
        with pytest.raises(mpegaudio.Error) as caught:
            f.read(dtype="int16")
        assert caught.value.code == mpegaudio.E_DAMAGED and f.damaged >= 1


class Failing(io.RawIOBase):
    """A stream whose reads fail after `good` bytes."""

    def __init__(self, data, good, error):
        self._data, self._good, self._error, self._at = data, good, error, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self._at >= self._good:
            raise self._error
        n = min(len(buffer), self._good - self._at)
        buffer[:n] = self._data[self._at:self._at + n]
        self._at += n
        return n


def test_file_object_errors_propagate():
    data = GOOD.read_bytes()
    for good in (0, 10, 5000, len(data) // 2):
        with pytest.raises(ConnectionResetError):
            mpegaudio.read(Failing(data, good, ConnectionResetError("gone")), dtype="int16")

    class TooMuch:
        def read(self, n):
            return b"\xff" * (n + 1)

    with pytest.raises(mpegaudio.Error):
        mpegaudio.read(TooMuch())
    closed = io.BytesIO(data)
    closed.close()
    with pytest.raises(ValueError):
        mpegaudio.read(closed)


def test_closed_reader():
    f = mpegaudio.open(GOOD)
    f.close()
    f.close()
    assert f.closed and "closed" in repr(f)
    for call in (f.read, f.tell, lambda: f.seek(0), lambda: f.frames, lambda: f.tags, lambda: next(f.blocks(10))):
        with pytest.raises(ValueError):
            call()


def corpus_files():
    corpus = ROOT / "fuzz" / "corpus"
    files = sorted(p for p in corpus.rglob("*") if p.is_file() and p.name != "README")
    regressions = [p for p in files if "regressions" in p.parts]
    return regressions + [p for p in files if "regressions" not in p.parts][::25]


def test_broken_inputs_never_crash():
    """A sample of the fuzz corpora (fuzz/python_read_fuzz.py runs all of it,
    mutated, for longer): every read, whole or a window, ends in samples of
    the length the bounds give or in one of the documented errors."""
    rng = np.random.default_rng(1)
    for path in corpus_files():
        data = path.read_bytes()
        for dtype in DTYPES:
            try:
                with warnings.catch_warnings(record=True) as changed:
                    warnings.simplefilter("always")
                    with mpegaudio.open(io.BytesIO(data) if dtype == "int16" else data) as f:
                        whole = f.read(dtype=dtype, always_2d=True)
                start = int(rng.integers(-len(whole) - 1, len(whole) + 2)) if len(whole) else 0
                with warnings.catch_warnings(record=True):
                    warnings.simplefilter("always")
                    part, _ = mpegaudio.read(data, start=start, frames=1000, dtype=dtype, always_2d=True)
                if not changed:
                    assert len(part) == len(whole[start:][:1000]), path
            except mpegaudio.Error:
                pass


def test_the_python_fuzz_runs_clean(tmp_path):
    """A bounded run of fuzz/python_read_fuzz.py (make python-fuzz runs it for
    ten minutes): mutated corpus inputs through read, open/seek/read and
    blocks end in samples or mpegaudio.Error."""
    found = importlib.util.spec_from_file_location("python_read_fuzz", ROOT / "fuzz" / "python_read_fuzz.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    log = io.StringIO()
    tries, errors, findings = module.fuzz(60, seed=20, out=tmp_path, tries=400, log=log)
    assert findings == 0, log.getvalue()
    assert tries == 400 and errors < tries
