"""Play QOBZ movies from Python: frames, sound, seeking and movie information.

A small layer over the qobz shared library's C interface (through ctypes; nothing to compile)::

    import qobz

    with qobz.open("intro.qobz") as movie:
        print(movie.info.frame_count, movie.info.duration)
        for frame in movie.frames(format="rgb24"):
            image = frame.array()        # height x width x 3, uint8 (needs NumPy)

A movie is opened from a path (streamed from disk as a host would), from ``bytes`` (played in place),
or from a binary file-like object such as ``io.BytesIO`` or a member of a zip archive (read through
the library's stream callbacks). ``python -m qobz info MOVIE`` and ``python -m qobz frames MOVIE DIR``
do the common jobs from the shell.

The library is found through the ``QOBZ_LIBRARY`` environment variable (a path), beside this package,
or on the system's library path.
"""

from __future__ import annotations

import ctypes
import io
import os
import threading
import warnings
from dataclasses import dataclass, field
from typing import Iterator, Optional, Sequence, Union

from . import _native

__all__ = [
    "open",
    "Movie",
    "MovieInfo",
    "Track",
    "Frame",
    "Sound",
    "Statistics",
    "QobzError",
    "VisibleSizeWarning",
    "ArgumentError",
    "NoMovieError",
    "RangeError",
    "IOError",
    "MemoryError",
    "FormatError",
    "library_version",
    "PIXEL_FORMATS",
]

try:  # NumPy is optional: arrays are offered when it is installed.
    import numpy as _numpy
except ImportError:  # pragma: no cover - depends on the machine
    _numpy = None

_builtin_open = open


# --- errors -------------------------------------------------------------------------------------


class QobzError(Exception):
    """Something the library refused; ``code`` is the library's error code (``QBX_ERROR_*``)."""

    code = 0

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        super().__init__(message)
        if code is not None:
            self.code = code


class ArgumentError(QobzError, ValueError):
    """A bad argument: an unknown track or pixel format, a closed movie's operation, a bad record."""

    code = _native.QBX_ERROR_ARGUMENT


class NoMovieError(QobzError):
    """The movie is closed."""

    code = _native.QBX_ERROR_NO_MOVIE


class RangeError(QobzError, IndexError):
    """A frame index past the end of the movie."""

    code = _native.QBX_ERROR_RANGE


class IOError(QobzError, OSError):  # noqa: A001 - the library's name for the error
    """A file that is missing or cannot be read, or a file-like object that failed."""

    code = _native.QBX_ERROR_IO


class MemoryError(QobzError, MemoryError):  # noqa: A001 - the library's name for the error
    """The library could not obtain memory."""

    code = _native.QBX_ERROR_MEMORY


class FormatError(QobzError, ValueError):
    """Bytes that are not a movie, or whose header or MOVI list is missing."""

    code = _native.QBX_ERROR_FORMAT


class VisibleSizeWarning(UserWarning):
    """A video track's info text has a visible-size line that is malformed, zero or larger than the
    coded picture: it is passed over and the whole coded picture is shown."""


_ERRORS = {
    _native.QBX_ERROR_ARGUMENT: (ArgumentError, "a bad argument"),
    _native.QBX_ERROR_NO_MOVIE: (NoMovieError, "no movie is open"),
    _native.QBX_ERROR_RANGE: (RangeError, "out of range"),
    _native.QBX_ERROR_IO: (IOError, "the file is missing or cannot be read"),
    _native.QBX_ERROR_MEMORY: (MemoryError, "out of memory"),
    _native.QBX_ERROR_FORMAT: (FormatError, "not a playable movie (not a QOBZ file, or no header or MOVI list)"),
}


def _raise_for(code: int, what: str) -> None:
    if code != _native.QBX_OK:
        error, text = _ERRORS.get(code, (QobzError, "failed"))
        raise error(f"{what}: {text} (code {code})", code)


# --- records ------------------------------------------------------------------------------------

PIXEL_FORMATS = {
    # name: (library format, bytes per pixel delivered by the library, channels, NumPy dtype)
    "rgb555": (_native.PIXEL_RGB555, 2, 1, "<u2"),
    "rgb565": (_native.PIXEL_RGB565, 2, 1, "<u2"),
    "xrgb32": (_native.PIXEL_XRGB32, 4, 4, "u1"),
    "rgb24": (_native.PIXEL_XRGB32, 4, 3, "u1"),
}
"""Pixel formats of :meth:`Movie.frames`: 16-bit ``rgb555`` and ``rgb565`` (one little-endian value per
pixel), ``xrgb32`` (bytes B, G, R, 0 per pixel, the library's 0x00RRGGBB words) and ``rgb24`` (bytes
R, G, B, from ``xrgb32``). Channels are the library's: 5 or 6 significant bits, the low bits 0."""

_CODINGS = {0: "pcm", 1: "adpcm"}


@dataclass(frozen=True)
class Track:
    """One track, as the movie's header describes it."""

    index: int
    """Position among all tracks, in file order (``qobz info`` and ``--track`` count the same way)."""
    kind: str
    """``"video"`` or ``"sound"``."""
    kind_index: int
    """Position among the tracks of its kind: the ``track`` argument of :meth:`Movie.frames` and
    :meth:`Movie.sound`."""
    number: int
    name: Optional[bytes]
    info: Optional[bytes]
    width: int = 0
    """Video: the width of the pictures :meth:`Movie.frames` returns: ``visible_width``, or
    ``coded_width`` for a movie opened with ``coded_size=True``. Likewise ``height``."""
    height: int = 0
    coding: Optional[str] = None
    """Sound: ``"pcm"``, ``"adpcm"`` or ``"unknown"``."""
    channels: int = 0
    sample_rate: int = 0
    bits_per_sample: int = 0
    coded_width: int = 0
    """Video: the size of the coded pictures, whole macroblocks of 16 x 16 pixels."""
    coded_height: int = 0
    visible_width: int = 0
    """Video: the part of the coded pictures that is picture (the top-left). A track whose picture is
    not a multiple of 16 pixels on a side is padded on the right and at the bottom, and its info text
    keeps the visible size as a line ``visible=WIDTHxHEIGHT``, which the library reads as the qobz
    tool does. Without such a line, with one that is malformed, zero or larger than the coded picture
    (see :class:`VisibleSizeWarning`), or with a library too old to read it, it is the coded size."""
    visible_height: int = 0


@dataclass(frozen=True)
class MovieInfo:
    """What the library knows of a movie before playing it (``QbX_GetMovieInfo``)."""

    frame_count: int
    """Frames one pass plays (the frame lists wholly present)."""
    duration: float
    """Seconds: frame_count / frame_rate (0 when the rate is 0)."""
    frame_rate: float
    key_frame_count: int
    byte_size: int
    cut_off: bool
    """True when the data ends inside a frame list: the movie was cut short."""
    name: Optional[bytes]
    info: Optional[bytes]
    header_word: int
    tracks: Sequence[Track] = field(default_factory=tuple)


@dataclass(frozen=True)
class Statistics:
    """Timing statistics of the playback so far (``GetStatistics``)."""

    frame_rate: float
    achieved_frame_rate: float
    shown_frame_rate: float
    frames: int
    dropped_frames: int
    decode_percent: float
    convert_percent: float
    read_percent: float


class Frame:
    """The picture of one video track at one frame, with the sound every enabled sound track holds
    for that frame."""

    __slots__ = ("index", "width", "height", "format", "data", "sounds")

    def __init__(self, index: int, width: int, height: int, format: str, data: bytes, sounds: dict) -> None:
        self.index = index
        """The frame's index in the pass (0 first)."""
        self.width = width
        self.height = height
        self.format = format
        """One of :data:`PIXEL_FORMATS`."""
        self.data = data
        """The pixels, rows top to bottom with no padding, as ``bytes``."""
        self.sounds = sounds
        """Sound bytes per sound track (by kind index) for this frame."""

    def array(self):
        """The pixels as a NumPy array without a copy: height x width x channels (uint16 with one
        channel for the 16-bit formats, uint8 otherwise). Read-only."""
        if _numpy is None:
            raise ImportError("qobz: Frame.array() needs NumPy")
        _, _, channels, dtype = PIXEL_FORMATS[self.format]
        return _numpy.frombuffer(self.data, dtype=dtype).reshape(self.height, self.width, channels)

    def __repr__(self) -> str:
        return f"<qobz.Frame {self.index} {self.width}x{self.height} {self.format}>"


class Sound:
    """PCM of one sound track: little-endian signed 16-bit samples, or unsigned 8-bit ones."""

    __slots__ = ("data", "sample_rate", "channels", "bits_per_sample")

    def __init__(self, data: bytes, sample_rate: int, channels: int, bits_per_sample: int) -> None:
        self.data = data
        self.sample_rate = sample_rate
        self.channels = channels
        self.bits_per_sample = bits_per_sample

    @property
    def sample_frames(self) -> int:
        size = max(1, self.channels) * (2 if self.bits_per_sample == 16 else 1)
        return len(self.data) // size

    def array(self):
        """The samples as a NumPy array without a copy: sample frames x channels (int16 or uint8)."""
        if _numpy is None:
            raise ImportError("qobz: Sound.array() needs NumPy")
        dtype = "<i2" if self.bits_per_sample == 16 else "u1"
        samples = _numpy.frombuffer(self.data, dtype=dtype)
        channels = max(1, self.channels)
        return samples[: len(samples) // channels * channels].reshape(-1, channels)

    def __len__(self) -> int:
        return len(self.data)

    def __repr__(self) -> str:
        return f"<qobz.Sound {self.sample_frames} frames, {self.channels} ch, {self.sample_rate} Hz>"


def _rgb565_to_rgb555(data: bytes) -> bytes:
    if _numpy is not None:
        values = _numpy.frombuffer(data, dtype="<u2")
        return (((values >> 1) & 0x7FE0) | (values & 0x1F)).astype("<u2").tobytes()
    import array
    import sys

    values = array.array("H", data)
    if sys.byteorder != "little":
        values.byteswap()
    values = array.array("H", (((v >> 1) & 0x7FE0) | (v & 0x1F) for v in values))
    if sys.byteorder != "little":
        values.byteswap()
    return values.tobytes()


def library_version() -> tuple:
    """The loaded library's version as (major, minor, patch)."""
    return _native.load().version()


# --- reading from Python objects ----------------------------------------------------------------


class _PythonStream:
    """Serves the library's reader callbacks from a binary file-like object.

    The callbacks run on the library's reader thread, one at a time. An exception there ends the data
    (the library then plays up to the last whole frame list) and is kept to be raised in the caller.
    """

    def __init__(self, source) -> None:
        self.source = source
        self.error: Optional[BaseException] = None
        self.closed = threading.Event()
        self.lock = threading.Lock()
        self.functions = _native.StreamFunctions()
        self.functions.structSize = ctypes.sizeof(_native.StreamFunctions)
        self.functions.read = _native.READ_FUNCTION(self._read)
        self.functions.size = _native.SIZE_FUNCTION(self._size)
        self.functions.close = _native.CLOSE_FUNCTION(self._close)

    def _read(self, _user, offset, buffer, size) -> int:
        try:
            with self.lock:
                self.source.seek(offset)
                data = self.source.read(size)
            if data is None:
                data = b""
            count = min(len(data), size)
            ctypes.memmove(buffer, data, count)
            return count
        except BaseException as error:  # noqa: BLE001 - handed back to the caller
            if self.error is None:
                self.error = error
            return -1

    def _size(self, _user) -> int:
        try:
            with self.lock:
                position = self.source.tell()
                end = self.source.seek(0, io.SEEK_END)
                self.source.seek(position)
            return end
        except BaseException:  # noqa: BLE001 - unknown size is allowed
            return -1

    def _close(self, _user) -> None:
        self.closed.set()


# --- the movie ----------------------------------------------------------------------------------


def _texts(pointer: Optional[int]) -> Optional[bytes]:
    return None if not pointer else ctypes.string_at(pointer)


class Movie:
    """An open movie. Use it as a context manager, or call :meth:`close`.

    One movie object is used from one thread at a time.
    """

    def __init__(
        self,
        source: Union[str, os.PathLike, bytes, bytearray, memoryview, io.IOBase],
        *,
        ring: Optional[int] = None,
        synchronous: bool = False,
        frame_rate: Optional[float] = None,
        loop: int = 0,
        offset: Optional[int] = None,
        length: int = 0,
        coded_size: bool = False,
    ) -> None:
        self._library = _native.load()
        self._coded_size = bool(coded_size)
        self._movie = self._library.dll.QB_C_New()
        if not self._movie:
            raise MemoryError("qobz: no memory for a movie object", _native.QBX_ERROR_MEMORY)
        self._table = _native.Table(self._library, self._movie)
        self._memory = None
        self._stream: Optional[_PythonStream] = None
        self._info: Optional[MovieInfo] = None
        self._sound_index = 0
        options = _native.OpenOptions()
        options.frameRate = float(frame_rate or 0.0)
        options.bufferSectors = int(ring or 0)
        options.loopCount = int(loop)
        options.allowFrameSkip = 0
        options.synchronousReading = 1 if synchronous else 0
        try:
            self._open(source, options, offset, length)
        except BaseException:
            self._release()
            raise
        # Every track is decoded, so that any track's frames and sound can be asked for.
        for kind in (_native.TRACK_VIDEO, _native.TRACK_SOUND):
            for index in range(self._table.GetTrackCount(kind)):
                self._table.EnableTrack(index, kind)
        for track in self.tracks:
            if track.kind == "video" and self._rejected_visible_size(track):
                warnings.warn(
                    f"qobz: track {track.index}: the visible size in its info is malformed, zero or larger than the "
                    f"{track.coded_width}x{track.coded_height} coded picture; the whole picture is used",
                    VisibleSizeWarning,
                    stacklevel=3,
                )

    def _rejected_visible_size(self, track: Track) -> bool:
        return self._library.visible_size(track.info, track.coded_width, track.coded_height)[2]

    def _open(self, source, options, offset, length) -> None:
        dll = self._library.dll
        what = "qobz: cannot open the movie"
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
            self._memory = ctypes.create_string_buffer(data, len(data))
            result = self._table.OpenMemory(self._memory, len(data), ctypes.byref(options))
        elif isinstance(source, (str, os.PathLike)):
            path = os.fsencode(os.fspath(source))
            what = f"qobz: cannot open {os.fsdecode(path)!r}"
            if offset is not None:
                self._need_extensions("opening part of a file")
                result = dll.QbX_OpenFileRange(self._movie, path, int(offset), int(length), ctypes.byref(options))
                _raise_for(result, what)
                return
            result = self._table.OpenFile(path, ctypes.byref(options))
        elif hasattr(source, "read") and hasattr(source, "seek"):
            self._need_extensions("reading from a file-like object")
            self._stream = _PythonStream(source)
            result = dll.QbX_OpenStream(self._movie, ctypes.byref(self._stream.functions), None, ctypes.byref(options))
            if result != _native.QBX_OK and self._stream.error is not None:
                raise IOError(f"{what}: the file-like object failed: {self._stream.error}") from self._stream.error
            _raise_for(result, what)
            return
        else:
            raise TypeError("qobz.open: give a path, bytes or a binary file-like object")
        if result != 0:
            code = dll.QbX_GetLastError(self._movie) if self._library.has_extensions else _native.QBX_ERROR_FORMAT
            if code == _native.QBX_OK:
                code = _native.QBX_ERROR_FORMAT
            if code == _native.QBX_ERROR_IO and isinstance(source, (str, os.PathLike)) and not os.path.exists(source):
                raise IOError(f"{what}: no such file", code)
            _raise_for(code, what)

    def _need_extensions(self, what: str) -> None:
        if not self._library.has_extensions:
            raise QobzError(f"qobz: {what} needs a newer qobz library ({self._library.path})")

    # --- life -----------------------------------------------------------------------------------

    def close(self) -> None:
        """Closes the movie and releases the library's object (its reader thread and file too).
        Closing twice does nothing."""
        self._release()
        if self._stream is not None and self._stream.error is not None:
            error, self._stream.error = self._stream.error, None
            raise IOError(f"qobz: the file-like object failed while playing: {error}") from error

    def _release(self) -> None:
        if self._movie:
            self._table.Close()
            self._library.dll.QB_C_Delete(self._movie)
            self._movie = None
            self._table = None
            self._memory = None

    def __enter__(self) -> "Movie":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self._release()
        except Exception:  # noqa: BLE001 - nothing to report to during collection
            pass

    @property
    def closed(self) -> bool:
        return not self._movie

    def _check(self) -> _native.Table:
        if not self._movie:
            raise NoMovieError("qobz: the movie is closed", _native.QBX_ERROR_NO_MOVIE)
        return self._table

    # --- what it holds --------------------------------------------------------------------------

    @property
    def tracks(self) -> tuple:
        """Every track, in file order."""
        table = self._check()
        tracks = []
        kinds = {_native.TRACK_VIDEO: 0, _native.TRACK_SOUND: 0}
        for index in range(table.GetTrackCount(_native.TRACK_ALL)):
            descriptor = table.GetTrackDescriptor(index, _native.TRACK_ALL).contents
            kind = descriptor.kind
            kind_index = kinds.get(kind, 0)
            kinds[kind] = kind_index + 1
            name = _texts(table.GetTrackName(index, _native.TRACK_ALL))
            info = _texts(table.GetTrackInfo(index, _native.TRACK_ALL))
            if kind == _native.TRACK_VIDEO:
                video = descriptor.header.video
                width, height, _ = self._library.visible_size(info, video.width, video.height)
                shown = (video.width, video.height) if self._coded_size else (width, height)
                tracks.append(
                    Track(
                        index,
                        "video",
                        kind_index,
                        video.trackNumber,
                        name,
                        info,
                        width=shown[0],
                        height=shown[1],
                        coded_width=video.width,
                        coded_height=video.height,
                        visible_width=width,
                        visible_height=height,
                    )
                )
            else:
                audio = descriptor.header.audio
                tracks.append(
                    Track(
                        index,
                        "sound",
                        kind_index,
                        audio.trackNumber,
                        name,
                        info,
                        coding=_CODINGS.get(audio.coding, "unknown"),
                        channels=audio.channels,
                        sample_rate=audio.sampleRate,
                        bits_per_sample=audio.bitsPerSample,
                    )
                )
        return tuple(tracks)

    def _kind_track(self, kind: str, track: int) -> Track:
        choices = [t for t in self.tracks if t.kind == kind]
        if not isinstance(track, int) or not 0 <= track < len(choices):
            raise ArgumentError(f"qobz: no {kind} track {track} (the movie has {len(choices)})")
        return choices[track]

    @property
    def info(self) -> MovieInfo:
        """Frame count, duration, rate, key frames, size, tracks. Costs a walk over the file's list
        headers the first time (no picture is decoded); kept afterwards."""
        table = self._check()
        if self._info is None:
            self._need_extensions("movie information")
            record = _native.MovieInfo()
            record.structSize = ctypes.sizeof(record)
            _raise_for(self._library.dll.QbX_GetMovieInfo(self._movie, ctypes.byref(record)), "qobz: movie information")
            header = table.GetMovieHeader().contents
            self._info = MovieInfo(
                frame_count=record.frameCount,
                duration=record.duration,
                frame_rate=record.frameRate,
                key_frame_count=record.keyFrameCount,
                byte_size=record.byteSize,
                cut_off=bool(record.flags & _native.QBX_INFO_CUT_OFF),
                name=_texts(table.GetName()),
                info=_texts(table.GetInfo()),
                header_word=header.headerWord,
                tracks=self.tracks,
            )
        return self._info

    @property
    def key_frames(self) -> tuple:
        """The frames playback can restart from without earlier ones, in order (frame 0 first)."""
        self._check()
        self._need_extensions("key frames")
        count = ctypes.c_uint32()
        dll = self._library.dll
        _raise_for(dll.QbX_GetKeyFrames(self._movie, None, 0, ctypes.byref(count)), "qobz: key frames")
        frames = (ctypes.c_uint32 * max(1, count.value))()
        _raise_for(dll.QbX_GetKeyFrames(self._movie, frames, count.value, ctypes.byref(count)), "qobz: key frames")
        return tuple(frames[: count.value])

    @property
    def position(self) -> int:
        """The index of the frame whose pictures and sound the movie now holds."""
        self._check()
        if not self._library.has_extensions:
            return self._table.GetFrameNumber()
        value = ctypes.c_uint32()
        _raise_for(self._library.dll.QbX_GetPosition(self._movie, ctypes.byref(value)), "qobz: position")
        return value.value

    def statistics(self) -> Statistics:
        """Timing statistics since opening or the last rewind."""
        s = self._check().GetStatistics()
        return Statistics(
            s.frameRate,
            s.achievedFrameRate,
            s.shownFrameRate,
            s.frames,
            s.droppedFrames,
            s.decodePercent,
            s.convertPercent,
            s.readPercent,
        )

    # --- moving ---------------------------------------------------------------------------------

    def seek(self, index: Optional[int] = None, *, seconds: Optional[float] = None, key_frame: bool = False) -> int:
        """Moves to frame ``index`` (or to the frame shown at ``seconds``): afterwards the movie holds
        exactly what playing from the start up to that frame gives. With ``key_frame=True`` it lands on
        the last key frame at or before the target instead (faster). Returns the new position."""
        table = self._check()
        if (index is None) == (seconds is None):
            raise ArgumentError("qobz: seek takes a frame index or seconds=, not both")
        if seconds is not None:
            rate = self.info.frame_rate
            index = int(seconds * rate + 1e-9) if rate > 0 else 0
        if not isinstance(index, int) or index < 0:
            raise ArgumentError(f"qobz: no frame {index}")
        if not self._library.has_extensions:
            if key_frame or index != 0:
                self._need_extensions("seeking")
            _raise_for(_native.QBX_ERROR_FORMAT if table.Rewind() else 0, "qobz: rewind")
            return 0
        flags = _native.QBX_SEEK_KEY_FRAME if key_frame else 0
        result = self._library.dll.QbX_SeekToFrame(self._movie, index, flags)
        if result == _native.QBX_ERROR_RANGE:
            raise RangeError(f"qobz: no frame {index} (the movie has {self.info.frame_count})", result)
        _raise_for(result, f"qobz: seek to frame {index}")
        return self.position

    def _move_to(self, index: int) -> None:
        # The movie already holding that frame stays as it is (nothing is read again).
        if self.position != index:
            self.seek(index)

    def rewind(self) -> None:
        """Back to frame 0, as after opening."""
        if self._check().Rewind() != 0:
            raise QobzError("qobz: rewind failed")

    def next_frame(self) -> bool:
        """Advances to the next frame; False at the end of the movie."""
        more = bool(self._check().NextFrame())
        self._raise_stream_error()
        return more

    def _raise_stream_error(self) -> None:
        stream = self._stream
        if stream is not None and stream.error is not None:
            error, stream.error = stream.error, None
            raise IOError(f"qobz: the file-like object failed while playing: {error}") from error

    # --- pictures and sound ---------------------------------------------------------------------

    def picture(self, track: int = 0, format: str = "rgb565") -> Frame:
        """The picture the movie holds now for video track ``track``, with this frame's sound. It is
        the track's visible picture (:attr:`Track.width` x :attr:`Track.height`)."""
        table = self._check()
        if format not in PIXEL_FORMATS:
            raise ArgumentError(f"qobz: unknown pixel format {format!r} (one of {', '.join(PIXEL_FORMATS)})")
        video = self._kind_track("video", track)
        return self._picture(table, video, format, self.position)

    def _picture(self, table, video: Track, format: str, index: int) -> Frame:
        library_format, size, _, _ = PIXEL_FORMATS[format]
        width, height = video.width, video.height
        pitch = width * size
        narrow555 = library_format == _native.PIXEL_RGB555 and width % 16 != 0
        if narrow555:
            # The library converts to 15 bits in groups of 16 pixels; other widths take the 16-bit
            # picture and drop the lowest green bit here, which is the same conversion.
            library_format = _native.PIXEL_RGB565
        buffer = ctypes.create_string_buffer(pitch * height)
        if width and height:
            table.GetVideoFrame(video.kind_index, 0, 0, width, height, pitch, buffer, library_format)
        data = buffer.raw
        if narrow555:
            data = _rgb565_to_rgb555(data)
        elif format == "rgb24" and _numpy is not None:
            words = _numpy.frombuffer(data, dtype="<u4")
            triples = _numpy.empty((words.size, 3), dtype=_numpy.uint8)
            triples[:, 0] = words >> 16
            triples[:, 1] = words >> 8
            triples[:, 2] = words
            data = triples.tobytes()
        elif format == "rgb24":
            out = bytearray(width * height * 3)
            out[0::3] = data[2::4]
            out[1::3] = data[1::4]
            out[2::3] = data[0::4]
            data = bytes(out)
        return Frame(index, width, height, format, data, self._sounds(table))

    def _sounds(self, table) -> dict:
        sounds = {}
        for index in range(table.GetTrackCount(_native.TRACK_SOUND)):
            size = table.GetAudioSize(index)
            buffer = ctypes.create_string_buffer(max(0, size))
            if size > 0:
                table.GetAudioData(index, buffer, size, None, 0)
            sounds[index] = buffer.raw[: max(0, size)]
        return sounds

    def frames(
        self, track: int = 0, format: str = "rgb565", *, start: int = 0, stop: Optional[int] = None
    ) -> Iterator[Frame]:
        """Frames ``start`` up to (not including) ``stop`` of video track ``track``, in order: the movie
        is first moved to ``start`` (exactly, as :meth:`seek` does) unless it holds that frame now."""
        table = self._check()
        if format not in PIXEL_FORMATS:
            raise ArgumentError(f"qobz: unknown pixel format {format!r} (one of {', '.join(PIXEL_FORMATS)})")
        video = self._kind_track("video", track)
        self._move_to(start)
        index = start
        while stop is None or index < stop:
            yield self._picture(table, video, format, index)
            if not self.next_frame():
                return
            index += 1

    def sound(self, track: int = 0, *, start: int = 0, stop: Optional[int] = None, frame: Optional[int] = None) -> Sound:
        """Sound track ``track``'s PCM for frames ``start`` up to ``stop`` (the whole movie by default),
        or for the one frame ``frame``. Moves the movie."""
        table = self._check()
        audio = self._kind_track("sound", track)
        if frame is not None:
            start, stop = frame, frame + 1
        self._move_to(start)
        pieces = []
        index = start
        while stop is None or index < stop:
            size = table.GetAudioSize(audio.kind_index)
            if size > 0:
                buffer = ctypes.create_string_buffer(size)
                table.GetAudioData(audio.kind_index, buffer, size, None, 0)
                pieces.append(buffer.raw)
            if not self.next_frame():
                break
            index += 1
        return Sound(b"".join(pieces), audio.sample_rate, audio.channels, audio.bits_per_sample)

    def __repr__(self) -> str:
        return "<qobz.Movie closed>" if self.closed else f"<qobz.Movie at frame {self.position}>"


def open(  # noqa: A001 - the module's idiom, like io.open
    source: Union[str, os.PathLike, bytes, bytearray, memoryview, io.IOBase],
    *,
    ring: Optional[int] = None,
    synchronous: bool = False,
    frame_rate: Optional[float] = None,
    loop: int = 0,
    offset: Optional[int] = None,
    length: int = 0,
    coded_size: bool = False,
) -> Movie:
    """Opens a movie.

    ``source``: a path (streamed from disk through a ring of ``ring`` 2048-byte sectors, read by a
    thread of the library unless ``synchronous``), ``bytes`` (played in place), or a binary file-like
    object with ``read`` and ``seek``. ``offset`` and ``length`` play a movie stored inside a larger
    file (length 0: to its end). ``frame_rate`` replaces the file's rate; ``loop`` restarts the movie
    that many times at its end (negative: for ever).

    Pictures are the visible part of a padded track (see :attr:`Track.visible_width`);
    ``coded_size=True`` gives the whole coded pictures, padding included, as ``qobz export
    --coded-size`` does. A visible size in a track's info that cannot be used is passed over with a
    :class:`VisibleSizeWarning`.

    Raises :class:`FormatError` for bytes that are not a movie, :class:`IOError` for a file that cannot
    be read, :class:`MemoryError`, :class:`ArgumentError`.
    """
    return Movie(
        source,
        ring=ring,
        synchronous=synchronous,
        frame_rate=frame_rate,
        loop=loop,
        offset=offset,
        length=length,
        coded_size=coded_size,
    )
