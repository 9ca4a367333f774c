"""MPEG audio (MP3, MP2, MP1) files to numpy arrays.

Decoding goes through the mpegaudio reader: the length is exact before any
decoding, seeking is exact to the sample, encoder delay and padding are
trimmed (gapless), tags are read and never decoded as noise.

    data, samplerate = mpegaudio.read("song.mp3")
    window, sr = mpegaudio.read("song.mp3", start=44100 * 60, frames=44100)
    with mpegaudio.open("song.mp3") as f:
        f.seek(-44100, 2)
        tail = f.read()

Inputs are paths (``str``, ``os.PathLike``), bytes-like objects (``bytes``,
``bytearray``, ``memoryview``, numpy buffers: read in place, never copied) and
binary file objects with ``read`` (or ``readinto``), and ``seek``/``tell``
when they can. Paths and bytes-like inputs decode without the interpreter
lock, so threads decode in parallel; a file object's methods need the lock.
"""

from __future__ import annotations

import errno as _errno
import operator as _operator
import os as _os
import warnings as _warnings
from dataclasses import dataclass as _dataclass, field as _field
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as _np

from . import _mpegaudio

__all__ = ["read", "info", "open", "blocks", "MpegAudioFile", "Info", "Error", "FormatChangeWarning",
           "__version__"]

__version__: str = _mpegaudio.__version__

FileInput = Union[str, "_os.PathLike[str]", "_os.PathLike[bytes]", bytes, bytearray, memoryview, Any]
DTypeLike = Union[str, type, _np.dtype]

# Reader codes (mpegaudio_reader.h).
E_ARGUMENT = -1
E_NOFILE = -2
E_DIRECTORY = -3
E_UNREADABLE = -4
E_EMPTY = -5
E_NOAUDIO = -6
E_NOMEMORY = -7
E_DAMAGED = -8
E_STATE = -9
E_NOSEEK = -10
E_RANGE = -11
FORMAT_CHANGED = -20


class Error(Exception):
    """What the reader reports: no audio, an empty input, a damaged frame under
    ``strict``, a format change that one array cannot hold (under ``strict``),
    a reader used by two threads at once.

    ``code`` is the reader's negative code (``mpegaudio.E_NOAUDIO``, ...,
    ``mpegaudio.FORMAT_CHANGED``), ``message`` its text."""

    def __init__(self, message: str, code: int = 0) -> None:
        super().__init__(message, code)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        return self.message


class FormatChangeWarning(UserWarning):
    """The sampling rate, layer or version (or, with ``channels=None``, the
    channel count) changes inside the range read: the array holds the samples
    up to the change."""


_mpegaudio._set_error_class(Error)

_DTYPES = {_np.dtype(_np.int16): 0, _np.dtype(_np.int32): 1, _np.dtype(_np.float32): 2,
           _np.dtype(_np.float64): 3}
_TAG_FIELDS = ("title", "artist", "album", "year", "track", "genre", "comment")
_VERSIONS = {10: 1.0, 20: 2.0, 25: 2.5}


def _dtype(dtype: DTypeLike) -> _np.dtype:
    d = _np.dtype(dtype)  # TypeError for what is no type at all
    if d.newbyteorder("=") not in _DTYPES or not d.isnative:
        raise ValueError("dtype must be 'float32', 'float64', 'int16' or 'int32', not %r" % (dtype,))
    return d


def _index(value: Any, name: str) -> int:
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None


def _channels_option(channels: Optional[int]) -> int:
    if channels is None:
        return 0
    channels = _index(channels, "channels")
    if channels not in (1, 2):
        raise ValueError("channels must be None, 1 or 2, not %d" % channels)
    return channels


def _os_error(code: int, path: Any) -> OSError:
    name = _os.fsdecode(path) if isinstance(path, (str, bytes, _os.PathLike)) else path
    if code == E_NOFILE:
        return FileNotFoundError(_errno.ENOENT, _os.strerror(_errno.ENOENT), name)
    if code == E_DIRECTORY:
        return IsADirectoryError(_errno.EISDIR, _os.strerror(_errno.EISDIR), name)
    # The reader says only that it cannot open or read the file: Python's own
    # open tells why (permissions, ...).
    try:
        with _os.fdopen(_os.open(path, _os.O_RDONLY), "rb"):
            pass
    except OSError as e:
        return e
    return OSError(_errno.EIO, _os.strerror(_errno.EIO), name)


def _open_reader(file: FileInput) -> Tuple[Any, Any]:
    """A native reader for the input and the name to show for it."""
    if isinstance(file, (str, _os.PathLike)):
        path = _os.fspath(file)
        name = path
        encoded = _os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte in the path")
        try:
            return _mpegaudio.Reader.from_path(_os.fsdecode(encoded)), name
        except Error as e:
            if e.code in (E_NOFILE, E_DIRECTORY, E_UNREADABLE):
                raise _os_error(e.code, path) from None
            raise
        except UnicodeEncodeError:
            raise ValueError("the path cannot be encoded for the file system") from None
    try:
        view = memoryview(file)
    except TypeError:
        view = None
    if view is not None:
        if not view.c_contiguous:
            raise ValueError("a bytes-like input must be C-contiguous")
        return _mpegaudio.Reader.from_buffer(view), "<%s of %d bytes>" % (type(file).__name__, view.nbytes)
    if callable(getattr(file, "readinto", None)) or callable(getattr(file, "read", None)):
        if getattr(file, "closed", False) is True:
            raise ValueError("I/O operation on a closed file")
        return _mpegaudio.Reader.from_file_object(file), getattr(file, "name", None) or repr(file)
    raise TypeError("file must be a path, a bytes-like object or a binary file object, not %s"
                    % type(file).__name__)


@_dataclass(frozen=True)
class Info:
    """What a file tells without decoding it.

    ``frames`` is the exact count of sample frames ``read`` delivers (-1 when
    the input can neither seek nor tells its length), ``duration`` that in
    seconds (``None`` when unknown). ``layer`` is 1, 2 or 3, ``version`` 1.0
    (MPEG-1), 2.0 (MPEG-2) or 2.5 (MPEG 2.5). ``bitrate`` is the average in
    kbit/s, ``vbr`` whether frames differ in bit rate. ``encoder_delay`` and
    ``encoder_padding`` are the samples the first segment's LAME tag trims
    (``None`` without one), ``segments`` the count of segments (each begins
    at a Xing/Info/VBRI frame, as in concatenated files), ``tags`` the tag
    text by field name (title, artist, album, year, track, genre, comment)."""

    samplerate: int
    channels: int
    frames: int
    duration: Optional[float]
    layer: int
    version: float
    bitrate: int
    vbr: bool
    free_format: bool
    encoder: str
    encoder_delay: Optional[int]
    encoder_padding: Optional[int]
    segments: int
    tags: Dict[str, str] = _field(default_factory=dict)
    name: Any = None


def _tags(reader: Any) -> Dict[str, str]:
    tags = {}
    for i, key in enumerate(_TAG_FIELDS):
        text = reader.tag(i)
        if text is not None:
            tags[key] = text
    return tags


_new = _mpegaudio.empty


def _resized(data: _np.ndarray, frames: int, code: int) -> _np.ndarray:
    """`data` with room for `frames` frames, its samples kept: in place when
    numpy owns its memory, else a view or a copy."""
    if data.flags.owndata:
        data.resize((frames, data.shape[1]), refcheck=False)
        return data
    if frames <= data.shape[0]:
        return data[:frames] if 2 * frames >= data.shape[0] else data[:frames].copy()
    grown = _new(frames, data.shape[1], code)
    grown[:data.shape[0]] = data
    return grown


def _fits(out: _np.ndarray, channels: int) -> bool:
    return (out.ndim == 2 and out.shape[1] == channels) or (out.ndim == 1 and channels == 1)


def _as_output(data: _np.ndarray, always_2d: bool) -> _np.ndarray:
    return data if always_2d or data.shape[1] != 1 else data.reshape(-1)


class MpegAudioFile:
    """An open MPEG audio input, read in order or from any sample frame.

    Made by :func:`mpegaudio.open`. ``samplerate``, ``channels`` and
    ``frames`` describe what ``read`` delivers (``frames`` is the exact
    length, or -1 when the input cannot tell it). Use one per thread: a
    reader shared between threads without a lock raises
    :class:`mpegaudio.Error`, never crashes."""

    def __init__(self, file: FileInput, channels: Optional[int] = None, gapless: bool = True,
                 strict: bool = False) -> None:
        channel_option = _channels_option(channels)
        self._reader = None
        self._strict = bool(strict)
        reader, self.name = _open_reader(file)
        try:
            options = (_mpegaudio.STRICT if strict else 0) | (0 if gapless else _mpegaudio.NO_GAPLESS)
            if options:
                reader.set_options(options)
            if channel_option:
                reader.set_channels(channel_option)
        except BaseException:
            reader.close()
            raise
        self._reader = reader
        self._channels_option = channel_option
        self._rate_read = reader.format()[0]  # the rate of the samples read last

    # ---- format ----
    def _format(self) -> Tuple[int, int, int, int, int]:
        return self._live().format()

    def _live(self) -> Any:
        if self._reader is None or self._reader.closed:
            raise ValueError("I/O operation on a closed mpegaudio file")
        return self._reader

    @property
    def samplerate(self) -> int:
        """Samples per second of what the next read delivers."""
        return self._format()[0]

    @property
    def channels(self) -> int:
        """Channels per sample frame of what the next read delivers."""
        return self._format()[1]

    @property
    def frames(self) -> int:
        """The exact count of sample frames from the start to the end, or -1
        when the input cannot seek and no tag tells it."""
        return self._format()[4]

    @property
    def layer(self) -> int:
        """1, 2 or 3."""
        return self._format()[2]

    @property
    def version(self) -> float:
        """1.0 (MPEG-1), 2.0 (MPEG-2) or 2.5 (MPEG 2.5)."""
        return _VERSIONS.get(self._format()[3], 0.0)

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return self._reader is None or self._reader.closed

    @property
    def damaged(self) -> int:
        """Damaged frames met so far (read as silence, or where strict reading stopped)."""
        return self._live().damaged_count()

    @property
    def damaged_offsets(self) -> List[int]:
        """The input byte offsets of the damaged frames met so far (the first 1024)."""
        return self._live().damaged_offsets()

    @property
    def tags(self) -> Dict[str, str]:
        """Tag text by field: title, artist, album, year, track, genre, comment
        (those the file has; ID3v2 before APEv2 before ID3v1)."""
        return _tags(self._live())

    @property
    def info(self) -> Info:
        """The :class:`Info` of this input (bit rate and segments complete once
        the length is known, else as far as read)."""
        reader = self._live()
        rate, channels, layer, version, frames = reader.format()
        stream = reader.stream_info()
        return Info(samplerate=rate, channels=channels, frames=frames,
                    duration=frames / rate if frames >= 0 and rate else None, layer=layer,
                    version=_VERSIONS.get(version, 0.0), bitrate=stream["bitrate"], vbr=stream["vbr"],
                    free_format=stream["free_format"], encoder=stream["encoder"],
                    encoder_delay=stream["encoder_delay"] if stream["encoder_delay"] >= 0 else None,
                    encoder_padding=stream["encoder_padding"] if stream["encoder_padding"] >= 0 else None,
                    segments=stream["segments"], tags=_tags(reader), name=self.name)

    def seekable(self) -> bool:
        """Whether seek() works: always for paths and bytes-like inputs, for a
        file object when it has seek and tell."""
        return self._live().seekable()

    # ---- position ----
    def tell(self) -> int:
        """The sample frame the next read delivers (0 = the first)."""
        return self._live().tell()

    def seek(self, frame: int, whence: int = 0) -> int:
        """Moves to sample frame ``frame`` counted from the start (``whence``
        0, ``os.SEEK_SET``), the current position (1, ``SEEK_CUR``) or the end
        (2, ``SEEK_END``), and returns the new position. Reading from there
        gives bit for bit what reading from the start gives at that sample.
        A target before 0 or past the end is a ValueError; an input that
        cannot seek raises :class:`Error` (code ``E_NOSEEK``)."""
        reader = self._live()
        frame = _index(frame, "frame")
        whence = _index(whence, "whence")
        if whence == 0:
            target = frame
        elif whence == 1:
            target = reader.tell() + frame
        elif whence == 2:
            length = reader.format()[4]
            if length < 0:
                if not reader.seekable():
                    raise Error(_mpegaudio.error_text(E_NOSEEK), E_NOSEEK)
                raise ValueError("the length is not known: no seek from the end")
            target = length + frame
        else:
            raise ValueError("whence must be 0, 1 or 2, not %d" % whence)
        if target < 0:
            raise ValueError("seek to sample frame %d, before the start" % target)
        try:
            reader.seek(target)
        except Error as e:
            if e.code == E_RANGE:
                raise ValueError("seek to sample frame %d, past the end (%d)" % (target, reader.format()[4])) \
                    from None
            raise
        return reader.tell()

    # ---- reading ----
    def _check_out(self, out: _np.ndarray, channels: int) -> _np.ndarray:
        if not isinstance(out, _np.ndarray):
            raise TypeError("out must be a numpy array, not %s" % type(out).__name__)
        if out.dtype not in _DTYPES:
            raise ValueError("out's dtype must be float32, float64, int16 or int32, not %s" % out.dtype)
        if not out.flags.c_contiguous or not out.flags.writeable:
            raise ValueError("out must be C-contiguous and writable")
        if out.ndim == 2 and out.shape[1] == channels:
            return out
        if out.ndim == 1 and channels == 1:
            return out.reshape(-1, 1)
        raise ValueError("out must have the shape (frames, %d)%s, not %s"
                         % (channels, " or (frames,)" if channels == 1 else "", out.shape))

    def _fill(self, out: _np.ndarray, count: int) -> Tuple[int, bool]:
        """Reads up to `count` frames (-1: as many as `out` holds) into `out`.
        Returns (frames, whether the format changes where reading stopped);
        (0, True) when the samples from here have a channel count `out`
        cannot hold, the reader then describing them."""
        reader = self._reader
        target = self._check_out(out, reader.format()[1])
        want = target.shape[0] if count < 0 else min(count, target.shape[0])
        code = _DTYPES[target.dtype]
        while True:
            n, changed = reader.read_into(target, want, code)
            if n or not changed:
                return n, changed
            # The position lies in another format's part (after a seek, or
            # where the read before ended): that format from here.
            self._rate_read = reader.format()[0]
            channels = reader.format()[1]
            if not _fits(out, channels):
                return 0, True
            target = out.reshape(-1, channels)

    def _changed(self, strict: bool) -> None:
        channels = self.channels
        message = "the format changes at sample frame %d (%d Hz, %d channel%s from there)" % (
            self._reader.tell(), self.samplerate, channels, "" if channels == 1 else "s")
        if strict:
            raise Error(message, FORMAT_CHANGED)
        _warnings.warn(message + "; the samples before it are returned", FormatChangeWarning, stacklevel=4)

    def _read_count(self, count: int, d: _np.dtype, always_2d: bool,
                    out: Optional[_np.ndarray]) -> _np.ndarray:
        """Reads `count` sample frames (-1: to the end), fewer at the end or at a
        format change."""
        reader = self._live()
        self._rate_read = reader.format()[0]
        if out is not None:
            n, changed = self._fill(out, count)
            if changed:
                self._changed(self._strict)
            return out[:n]
        code = _DTYPES[d]
        length = reader.format()[4]
        to_end = count < 0
        if to_end and length >= 0:
            count = max(length - reader.tell(), 0)
        channels = reader.format()[1]
        # A known count on the extension's kept pages; an open end on
        # numpy's own, which grows in place.
        data = _new(count, channels, code) if count >= 0 else _np.empty((65536, channels), d)
        filled = 0
        while True:
            n, changed = reader.read_into(data[filled:], data.shape[0] - filled, code)
            if changed and filled == 0 and n == 0:
                channels = reader.format()[1]
                self._rate_read = reader.format()[0]
                data = _new(data.shape[0], channels, code)
                continue
            filled += n
            if changed:
                self._changed(self._strict)
                break
            if filled < data.shape[0] or not to_end:
                break  # the end, or the count read
            if length >= 0:
                # The exact length is in: a small read confirms the end
                # without growing the array.
                probe = _np.empty((4096, channels), d)
                n, changed = reader.read_into(probe, 4096, code)
                if n == 0:
                    if changed and filled == 0:
                        channels = reader.format()[1]
                        self._rate_read = reader.format()[0]
                        data = _np.empty((0, channels), d)
                        length = -1
                        continue
                    if changed:
                        self._changed(self._strict)
                    break
                length = -1
                data = _resized(data, filled + max(65536, filled // 2), code)
                data[filled:filled + n] = probe[:n]
                filled += n
                if changed:
                    self._changed(self._strict)
                    break
                continue
            data = _resized(data, filled + max(65536, filled // 2), code)
        if filled < data.shape[0]:
            data = _resized(data, filled, code)
        return _as_output(data, always_2d)

    def read(self, frames: int = -1, dtype: DTypeLike = "float32", always_2d: bool = False,
             out: Optional[_np.ndarray] = None) -> _np.ndarray:
        """Reads up to ``frames`` sample frames from the position (-1: to the end).

        Returns an array of shape ``(frames, channels)`` (``(frames,)`` for one
        channel unless ``always_2d``) of ``dtype``: ``"float32"`` (full scale
        1.0), ``"float64"`` (the same values widened), ``"int16"`` or
        ``"int32"``, each equal to the reader's output for that type bit for
        bit. Fewer frames come at the end. With ``out`` (a C-contiguous array
        of one of those types and the shape above) the samples go there and
        the filled part of ``out`` is returned; ``dtype`` is then out's own,
        and at most ``len(out)`` frames are read. Nothing is allocated per read
        then.

        Where the sampling rate, layer or version changes (or, with
        ``channels=None``, the channel count), the read stops at the change
        and warns with :class:`FormatChangeWarning` (with ``strict``, it raises
        :class:`Error` with code ``FORMAT_CHANGED``); the next read delivers
        the new format, which ``samplerate`` and ``channels`` then describe.
        When the samples at the position have a channel count ``out`` cannot
        hold (after a seek into another format's part), nothing is read, the
        same warning (or error) tells it, and ``channels`` gives the count."""
        frames = _index(frames, "frames")
        if out is not None:
            return self._read_count(frames, out.dtype, always_2d, out)
        return self._read_count(frames, _dtype(dtype), always_2d, None)

    def _skip(self, count: int) -> None:
        """Reads and drops `count` sample frames (an input that cannot seek)."""
        scratch = _np.empty((8192, 2), _np.int16)
        reader = self._live()
        while count > 0:
            n, changed = reader.read_into(scratch, min(count, 8192), 0)
            count -= n
            if n == 0 and not changed:
                break

    def _read_range(self, start: int, stop: Optional[int], frames: int, dtype: DTypeLike, always_2d: bool,
                    out: Optional[_np.ndarray]) -> _np.ndarray:
        start = _index(start, "start")
        frames = _index(frames, "frames")
        if stop is not None:
            stop = _index(stop, "stop")
            if frames >= 0:
                raise TypeError("give frames or stop, not both")
        if out is not None and not isinstance(out, _np.ndarray):
            raise TypeError("out must be a numpy array, not %s" % type(out).__name__)
        d = _dtype(out.dtype) if out is not None else _dtype(dtype)
        reader = self._live()
        length = reader.format()[4]
        if length < 0 and (start < 0 or (stop is not None and stop < 0)):
            # Bounds from the end of an input of unknown length: the whole
            # input, then the slice.
            whole = self._read_count(-1, d, True, None)
            part = whole[start:stop] if frames < 0 else whole[start:][:frames]
            part = part.copy() if part.shape[0] < whole.shape[0] else part
            if out is not None:
                target = self._check_out(out, part.shape[1])
                n = min(len(target), len(part))
                target[:n] = part[:n]
                return out[:n]
            return _as_output(part, always_2d)
        if length >= 0:
            begin, end, _ = slice(start, stop).indices(length)
            if frames >= 0:
                end = min(begin + frames, length)
            count = max(end - begin, 0)
            if stop is None and frames < 0:
                count = -1  # to the end, however long
        else:
            begin = start
            count = frames if frames >= 0 else (-1 if stop is None else max(stop - start, 0))
        if count != 0 and begin != reader.tell():
            if reader.seekable():
                if length < 0 or begin < length:
                    self.seek(begin)
                else:
                    count = 0
            else:
                self._skip(begin - reader.tell())
        if count == 0:
            empty = _np.empty((0, reader.format()[1]), d if out is None else out.dtype)
            return out[:0] if out is not None else _as_output(empty, always_2d)
        return self._read_count(count, d, always_2d, out)

    def blocks(self, blocksize: int, overlap: int = 0, frames: int = -1, dtype: DTypeLike = "float32",
               always_2d: bool = False, fill_value: Optional[float] = None,
               out: Optional[_np.ndarray] = None) -> Iterator[_np.ndarray]:
        """Yields blocks of ``blocksize`` sample frames from the position, each
        beginning ``blocksize - overlap`` frames after the one before (so
        consecutive blocks share ``overlap`` frames), until the end or
        ``frames`` frames have been read. The last block may be shorter;
        ``fill_value`` pads it to ``blocksize``. With ``out`` (shape
        ``(blocksize, channels)``) every block is a view of ``out`` and nothing
        is allocated per block; else each block is a new array."""
        blocksize = _index(blocksize, "blocksize")
        overlap = _index(overlap, "overlap")
        frames = _index(frames, "frames")
        if blocksize <= 0:
            raise ValueError("blocksize must be positive")
        if not 0 <= overlap < blocksize:
            raise ValueError("overlap must be at least 0 and less than blocksize")
        if out is not None and not isinstance(out, _np.ndarray):
            raise TypeError("out must be a numpy array, not %s" % type(out).__name__)
        d = _dtype(dtype) if out is None else _dtype(out.dtype)
        if out is not None and (out.ndim == 0 or out.shape[0] < blocksize):
            raise ValueError("out must have room for blocksize frames")
        return self._blocks(blocksize, overlap, frames, d, always_2d, fill_value, out)

    def _blocks(self, blocksize: int, overlap: int, frames: int, d: _np.dtype, always_2d: bool,
                fill_value: Optional[float], out: Optional[_np.ndarray]) -> Iterator[_np.ndarray]:
        left = frames  # -1: to the end
        held = 0  # frames of the block before that begin this one
        previous = None
        while left != 0:
            channels = self._live().format()[1]
            if out is None:
                block = _new(blocksize, channels, _DTYPES[d])
            elif previous is None or _fits(out, channels):
                block = self._check_out(out[:blocksize], channels)
            else:
                return  # the warning at the change said why
            if held and previous is not None and previous.shape[1] == channels:
                block[:held] = previous[blocksize - held:]
            else:
                held = 0
            want = blocksize - held if left < 0 else min(blocksize - held, left)
            self._rate_read = self._reader.format()[0]
            n, changed = self._fill(block[held:], want)
            if n == 0 and changed and out is None:
                continue  # a block of the new channel count
            if changed:
                self._changed(self._strict)
            if n == 0:
                return
            if left > 0:
                left -= n
            size = held + n
            result = block[:size]
            if fill_value is not None and size < blocksize:
                block[size:] = fill_value
                result = block
            yield _as_output(result, always_2d)
            previous = block
            held = overlap if size == blocksize else 0

    # ---- lifetime ----
    def close(self) -> None:
        """Closes the input (a file it opened) and frees the reader."""
        if self._reader is not None:
            self._reader.close()

    def __enter__(self) -> "MpegAudioFile":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        reader = getattr(self, "_reader", None)
        if reader is not None:
            try:
                reader.close()
            except Exception:
                pass

    def __repr__(self) -> str:
        if self.closed:
            return "<mpegaudio.MpegAudioFile %r, closed>" % (self.name,)
        rate, channels, layer, version, length = self._reader.format()
        return "<mpegaudio.MpegAudioFile %r, %d Hz, %d channel%s, MPEG-%s Layer %s, frame %d of %s>" % (
            self.name, rate, channels, "" if channels == 1 else "s", _version_text(version),
            "I" * layer if layer < 3 else "III", self._reader.tell(), length if length >= 0 else "?")


def _version_text(version: int) -> str:
    return {10: "1", 20: "2", 25: "2.5"}.get(version, "?")


def open(file: FileInput, channels: Optional[int] = None, gapless: bool = True,
         strict: bool = False) -> MpegAudioFile:
    """Opens an MPEG audio input for reading from any sample frame.

    ``file`` is a path, a bytes-like object or a binary file object.
    ``channels`` = 1 mixes two channels to one ((left + right) / 2), 2 gives
    two always (a mono stream's samples in both), ``None`` the stream's own.
    ``gapless=False`` keeps the encoder delay and padding; ``strict`` raises
    :class:`Error` at a damaged frame instead of reading it as silence.
    Use as a context manager (``with mpegaudio.open(f) as m: ...``)."""
    return MpegAudioFile(file, channels=channels, gapless=gapless, strict=strict)


def read(file: FileInput, start: int = 0, stop: Optional[int] = None, frames: int = -1,
         dtype: DTypeLike = "float32", channels: Optional[int] = None, always_2d: bool = False,
         gapless: bool = True, strict: bool = False,
         out: Optional[_np.ndarray] = None) -> Tuple[_np.ndarray, int]:
    """Decodes an MPEG audio input into a numpy array: ``(data, samplerate)``.

    ``start``/``stop``/``frames`` are sample frames, as slice bounds
    (negatives count from the end); give ``stop`` or ``frames``, not both.
    ``read(f, start=a, stop=b)`` equals ``read(f)[a:b]`` bit for bit for
    every input that can seek, as the length is exact and seeking lands on
    the sample; no common loader gives this for MP3. An input that cannot
    seek is decoded up to ``start``.

    ``data`` has the shape ``(frames, channels)``, ``(frames,)`` for one
    channel unless ``always_2d``, and the type ``dtype``: ``"float32"`` (full
    scale 1.0, the default), ``"float64"`` (the same values widened),
    ``"int16"`` or ``"int32"`` (full scale 2**31). The values are the
    reader's output for that type, bit for bit. ``channels``: ``None`` the
    stream's own, 1 mixed to one, 2 always two. ``gapless`` trims the
    encoder delay and padding a LAME tag gives. ``strict`` raises
    :class:`Error` at a damaged frame (else read as silence). ``out`` fills
    a caller's array (C-contiguous, ``(frames, channels)``, one of the four
    types, which then sets the type) and returns the filled part.

    A format change (sampling rate, layer, version, or channel count with
    ``channels=None``) inside the range gives the samples up to the change
    and a :class:`FormatChangeWarning`, or, with ``strict``, raises
    :class:`Error` (code ``FORMAT_CHANGED``). ``channels=2`` or ``1`` reads
    a stream that switches between mono and stereo as one array.

    The whole array is allocated once when the length is known; decoding
    runs without the interpreter lock for paths and bytes-like inputs."""
    with MpegAudioFile(file, channels=channels, gapless=gapless, strict=strict) as f:
        data = f._read_range(start, stop, frames, dtype, always_2d, out)
        return data, f._rate_read


def info(file: FileInput) -> Info:
    """The format, exact length, encoder, segments and tags of an input,
    without decoding it (a file object is left at an unspecified position)."""
    with MpegAudioFile(file) as f:
        return f.info


def blocks(file: FileInput, blocksize: int, overlap: int = 0, start: int = 0, stop: Optional[int] = None,
           frames: int = -1, dtype: DTypeLike = "float32", channels: Optional[int] = None,
           always_2d: bool = False, gapless: bool = True, strict: bool = False,
           fill_value: Optional[float] = None, out: Optional[_np.ndarray] = None) -> Iterator[_np.ndarray]:
    """Yields the input's samples in blocks of ``blocksize`` sample frames,
    consecutive blocks sharing ``overlap`` frames, from ``start`` to ``stop``
    (or for ``frames`` frames); the other options are :func:`read`'s and
    :meth:`MpegAudioFile.blocks`'. The input stays open while iterating."""
    blocksize = _index(blocksize, "blocksize")
    overlap = _index(overlap, "overlap")
    if blocksize <= 0 or not 0 <= overlap < blocksize:
        raise ValueError("blocksize must be positive and overlap in [0, blocksize)")
    return _blocks_of(file, blocksize, overlap, start, stop, frames, dtype, channels, always_2d, gapless,
                      strict, fill_value, out)


def _blocks_of(file: FileInput, blocksize: int, overlap: int, start: int, stop: Optional[int], frames: int,
               dtype: DTypeLike, channels: Optional[int], always_2d: bool, gapless: bool, strict: bool,
               fill_value: Optional[float], out: Optional[_np.ndarray]) -> Iterator[_np.ndarray]:
    with MpegAudioFile(file, channels=channels, gapless=gapless, strict=strict) as f:
        start = _index(start, "start")
        frames = _index(frames, "frames")
        if stop is not None and frames >= 0:
            raise TypeError("give frames or stop, not both")
        length = f.frames
        if length >= 0:
            begin, end, _ = slice(start, stop).indices(length)
            count = max(end - begin, 0) if stop is not None else (
                min(frames, max(length - begin, 0)) if frames >= 0 else -1)
        elif start < 0 or (stop is not None and stop < 0):
            raise ValueError("bounds from the end need an input whose length is known")
        else:
            begin = start
            count = frames if frames >= 0 else (-1 if stop is None else max(stop - start, 0))
        if count == 0:
            return
        if begin:
            if f.seekable():
                if length >= 0 and begin >= length:
                    return
                f.seek(begin)
            else:
                f._skip(begin)
        yield from f.blocks(blocksize, overlap, frames=count, dtype=dtype, always_2d=always_2d,
                            fill_value=fill_value, out=out)
