"""Shared fixtures: the test streams, the C reader's own output for them, and a
few files made with encoders for the cases the stream sets lack (tags, LAME
gapless tags, a rate change)."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import mpegaudio

ROOT = Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "vectors"
HERE = Path(__file__).resolve().parent
# The library sources the extension was built from (setup.py's MPEGAUDIO_SOURCE_DIR).
SOURCES = Path(os.environ.get("MPEGAUDIO_SOURCE_DIR") or ROOT)
DTYPES = ["float32", "float64", "int16", "int32"]


def stream_paths():
    """Every compliance, reference and robustness stream."""
    paths = sorted(VECTORS.glob("*.bit"))
    paths += sorted(p for p in (VECTORS / "reference").iterdir() if p.suffix in (".mp2", ".mp3"))
    paths += sorted((VECTORS / "robustness").iterdir())
    return paths


STREAMS = stream_paths()


def native_build_dir():
    """The CMake tree the extension was built from (make python's), built here
    when missing."""
    build = Path(os.environ.get("MPEGAUDIO_NATIVE_BUILD") or ROOT / "build-python" / "native")
    if not (build / "libmpegaudio_reader.a").exists():
        subprocess.check_call(["cmake", "-S", str(SOURCES), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                               "-DMPEGAUDIO_BUILD_TESTS=OFF", "-DMPEGAUDIO_BUILD_TOOLS=OFF",
                               "-DMPEGAUDIO_BUILD_BENCH=OFF", "-DMPEGAUDIO_INSTALL=OFF", "-DMPEGAUDIO_SANITIZE="],
                              stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", str(build), "-j", "4", "--target", "mpegaudio_reader_static",
                               "mpegaudio_static"], stdout=subprocess.DEVNULL)
    return build


def build_c_reader(target: Path) -> Path:
    """Compiles c_reader.c against the project's static libraries."""
    build = native_build_dir()
    cc = shutil.which("cc") or shutil.which("gcc")
    cmd = [cc, "-O2", "-I", str(SOURCES / "include"), str(HERE / "c_reader.c"), "-o", str(target),
           str(build / "libmpegaudio_reader.a"), str(build / "libmpegaudio.a"), "-lstdc++", "-lm"]
    subprocess.check_call(cmd)
    return target


@pytest.fixture(scope="session")
def c_reader(tmp_path_factory):
    return build_c_reader(tmp_path_factory.mktemp("c_reader") / "c_reader")


class CReference:
    """The C reader's output for every stream, per type and channel setting."""

    def __init__(self, exe, root):
        self.exe, self.root, self.done = exe, root, {}

    def get(self, name, dtype, channels=0, options=0):
        if dtype == "float64":
            # The reader's floats, widened.
            data, status = self.get(name, "float32", channels, options)
            return data.astype(np.float64), status
        key = (dtype, channels, options)
        if key not in self.done:
            out = self.root / ("%s-%d-%d" % key)
            out.mkdir()
            text = subprocess.run([str(self.exe), "dump", str(out), dtype, str(channels), str(options)]
                                  + [str(p) for p in STREAMS], check=True, capture_output=True, text=True).stdout
            table = {}
            for line in text.splitlines():
                stream, frames, chans, status = line.split()
                table[stream] = (int(frames), int(chans), int(status), out / ("%s.%s" % (stream, dtype)))
            self.done[key] = table
        frames, chans, status, path = self.done[key][name]
        data = np.fromfile(path, dtype=dtype) if path.exists() else np.zeros(0, dtype)
        return data.reshape(-1, chans) if chans else data.reshape(0, 0), status


@pytest.fixture(scope="session")
def c_reference(c_reader, tmp_path_factory):
    return CReference(c_reader, tmp_path_factory.mktemp("c_reference"))


def _run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def made(tmp_path_factory):
    """Files made with sox and lame: `tagged` (stereo, 3 s, ID3 tags, LAME
    gapless tag), `mono` (mono, 2 s), `ratechange` (a 44.1 kHz file followed by
    a 32 kHz one) and `long` (stereo, 20 s)."""
    for tool in ("sox", "lame"):
        if shutil.which(tool) is None:
            pytest.skip("%s is needed to make the test files" % tool)
    d = tmp_path_factory.mktemp("made")
    _run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(d / "s.wav"), "synth", "3", "sine", "440",
          "sine", "660", "gain", "-3"])
    _run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", str(d / "m.wav"), "synth", "2", "pinknoise",
          "gain", "-6"])
    _run(["sox", "-n", "-r", "32000", "-c", "2", "-b", "16", str(d / "r.wav"), "synth", "1", "sine", "300"])
    _run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(d / "l.wav"), "synth", "20", "sine",
          "200-2000", "synth", "20", "pinknoise", "mix", "gain", "-6"])
    _run(["lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "A Title", "--ta", "Artist", "--tl", "Album",
          "--ty", "2024", "--tn", "7", "--tg", "Jazz", "--tc", "a comment", str(d / "s.wav"), str(d / "tagged.mp3")])
    _run(["lame", "--quiet", "-m", "m", "-b", "64", str(d / "m.wav"), str(d / "mono.mp3")])
    _run(["lame", "--quiet", "-b", "96", str(d / "r.wav"), str(d / "r.mp3")])
    _run(["lame", "--quiet", "-V", "4", str(d / "l.wav"), str(d / "long.mp3")])
    (d / "ratechange.mp3").write_bytes((d / "tagged.mp3").read_bytes() + (d / "r.mp3").read_bytes())
    return {name: d / (name + ".mp3") for name in ("tagged", "mono", "ratechange", "long", "r")}


class Unseekable:
    """A binary stream with read only, as a pipe or a socket gives."""

    def __init__(self, data, chunk=None):
        self._data, self._at, self._chunk = bytes(data), 0, chunk

    def read(self, n=-1):
        if n is None or n < 0:
            n = len(self._data) - self._at
        if self._chunk:
            n = min(n, self._chunk)
        part = self._data[self._at:self._at + n]
        self._at += len(part)
        return part
