"""ctypes view of the qobz library: its records, the movie object's table and the extension functions.

Nothing here is meant for scripts; the public interface is the package itself.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
from pathlib import Path

__all__ = ["load", "Library"]

# Track kinds and pixel formats, as the C header numbers them.
TRACK_VIDEO = 1
TRACK_SOUND = 2
TRACK_ALL = 3
PIXEL_RGB555 = 1
PIXEL_RGB565 = 2
PIXEL_XRGB32 = 3

# Result codes of the extension functions.
QBX_OK = 0
QBX_ERROR_ARGUMENT = 1
QBX_ERROR_NO_MOVIE = 2
QBX_ERROR_RANGE = 3
QBX_ERROR_IO = 4
QBX_ERROR_MEMORY = 5
QBX_ERROR_FORMAT = 6

QBX_INFO_CUT_OFF = 1
QBX_SEEK_KEY_FRAME = 1
QBX_VISIBLE_FOUND = 1
QBX_VISIBLE_REJECTED = 2


class OpenOptions(ctypes.Structure):
    _fields_ = [
        ("frameRate", ctypes.c_float),
        ("bufferSectors", ctypes.c_uint32),
        ("loopCount", ctypes.c_int32),
        ("allowFrameSkip", ctypes.c_uint8),
        ("synchronousReading", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 2),
    ]


class MovieHeader(ctypes.Structure):
    _fields_ = [("headerWord", ctypes.c_uint32), ("frameRate", ctypes.c_float)]


class VideoTrackHeader(ctypes.Structure):
    _fields_ = [
        ("trackNumber", ctypes.c_uint32),
        ("reserved1", ctypes.c_uint32 * 6),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("reserved2", ctypes.c_uint32 * 8),
    ]


class AudioTrackHeader(ctypes.Structure):
    _fields_ = [
        ("trackNumber", ctypes.c_uint32),
        ("coding", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32 * 5),
        ("channels", ctypes.c_uint32),
        ("sampleRate", ctypes.c_uint32),
        ("bitsPerSample", ctypes.c_uint32),
    ]


class _TrackHeader(ctypes.Union):
    _fields_ = [("video", VideoTrackHeader), ("audio", AudioTrackHeader)]


class TrackDescriptor(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("header", _TrackHeader)]


class PlaybackStats(ctypes.Structure):
    _fields_ = [
        ("frameRate", ctypes.c_float),
        ("achievedFrameRate", ctypes.c_float),
        ("shownFrameRate", ctypes.c_float),
        ("frames", ctypes.c_uint32),
        ("droppedFrames", ctypes.c_int32),
        ("decodePercent", ctypes.c_float),
        ("convertPercent", ctypes.c_float),
        ("readPercent", ctypes.c_float),
        ("slowestFrame", ctypes.c_uint32),
        ("runnerUpFrame", ctypes.c_uint32),
        ("slowestFrameRate", ctypes.c_float),
        ("runnerUpFrameRate", ctypes.c_float),
    ]


class MovieInfo(ctypes.Structure):
    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("byteSize", ctypes.c_uint64),
        ("duration", ctypes.c_double),
        ("frameCount", ctypes.c_uint32),
        ("keyFrameCount", ctypes.c_uint32),
        ("frameRate", ctypes.c_float),
        ("flags", ctypes.c_uint32),
    ]


# The host's reader callbacks, called from the library's reader thread (ctypes takes the interpreter
# lock for them).
READ_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_uint32)
SIZE_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p)
CLOSE_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class StreamFunctions(ctypes.Structure):
    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("read", READ_FUNCTION),
        ("size", SIZE_FUNCTION),
        ("close", CLOSE_FUNCTION),
    ]


for _record, _size in [
    (OpenOptions, 16),
    (MovieHeader, 8),
    (TrackDescriptor, 72),
    (PlaybackStats, 48),
    (MovieInfo, 40),
    (StreamFunctions, 8 + 3 * ctypes.sizeof(ctypes.c_void_p)),
]:
    assert ctypes.sizeof(_record) == _size, _record.__name__

_c_void_p = ctypes.c_void_p
_c_int32 = ctypes.c_int32
_c_uint32 = ctypes.c_uint32
_c_bool = ctypes.c_uint8


def _slot(restype, *argtypes):
    """A table operation: a plain C function taking the object first (every target Python runs on
    except 32-bit Windows, whose thiscall operations ctypes cannot call)."""
    return ctypes.CFUNCTYPE(restype, _c_void_p, *argtypes)


# The 23 operations, in table order.
_TABLE = [
    ("OpenMemory", _slot(_c_int32, _c_void_p, _c_uint32, ctypes.POINTER(OpenOptions))),
    ("OpenFile", _slot(_c_int32, ctypes.c_char_p, ctypes.POINTER(OpenOptions))),
    ("Close", _slot(_c_int32)),
    ("Rewind", _slot(_c_int32)),
    ("GetMovieHeader", _slot(ctypes.POINTER(MovieHeader))),
    ("GetName", _slot(_c_void_p)),
    ("GetInfo", _slot(_c_void_p)),
    ("GetTrackCount", _slot(_c_int32, _c_uint32)),
    ("GetTrackDescriptor", _slot(ctypes.POINTER(TrackDescriptor), _c_int32, _c_uint32)),
    ("GetTrackName", _slot(_c_void_p, _c_int32, _c_uint32)),
    ("GetTrackInfo", _slot(_c_void_p, _c_int32, _c_uint32)),
    (
        "GetVideoFrame",
        _slot(_c_int32, _c_int32, _c_int32, _c_int32, _c_uint32, _c_uint32, _c_int32, _c_void_p, _c_uint32),
    ),
    ("GetAudioSize", _slot(_c_int32, _c_int32)),
    ("GetAudioData", _slot(None, _c_int32, _c_void_p, _c_int32, _c_void_p, _c_int32)),
    ("EnableTrack", _slot(None, _c_int32, _c_uint32)),
    ("DisableTrack", _slot(None, _c_int32, _c_uint32)),
    ("IsTrackEnabled", _slot(_c_bool, _c_int32, _c_uint32)),
    ("GetFrameNumber", _slot(_c_uint32)),
    ("NextFrame", _slot(_c_bool)),
    ("IsFrameDue", _slot(_c_bool)),
    ("TogglePause", _slot(None)),
    ("IsPaused", _slot(_c_bool)),
]


def _statistics_slot():
    """Slot 22 returns a 48-byte record, which compiled C++ passes differently per target."""
    machine = struct.calcsize("P") * 8
    if sys.platform == "win32":
        # Microsoft's x64 layout: the object in the first register, the result address in the second.
        return "object-first", ctypes.CFUNCTYPE(ctypes.POINTER(PlaybackStats), _c_void_p, ctypes.POINTER(PlaybackStats))
    if machine == 64 and _is_x86_64():
        # Itanium C++ ABI on x86-64: the result address first, then the object.
        return "result-first", ctypes.CFUNCTYPE(ctypes.POINTER(PlaybackStats), ctypes.POINTER(PlaybackStats), _c_void_p)
    # Elsewhere a member function returns the record as a C function does.
    return "by-value", ctypes.CFUNCTYPE(PlaybackStats, _c_void_p)


def _is_x86_64() -> bool:
    import platform

    return platform.machine().lower() in ("x86_64", "amd64")


class Table:
    """The operations of one movie object, bound to it."""

    def __init__(self, library: "Library", movie: int) -> None:
        self._movie = movie
        vtbl = ctypes.cast(movie, ctypes.POINTER(ctypes.POINTER(_c_void_p))).contents
        for index, (name, prototype) in enumerate(_TABLE):
            setattr(self, "_" + name, prototype(vtbl[index]))
        self._statistics_form, prototype = library.statistics_slot
        self._GetStatistics = prototype(vtbl[22])

    def __getattr__(self, name):
        function = self.__dict__.get("_" + name)
        if function is None:
            raise AttributeError(name)
        movie = self._movie
        return lambda *arguments: function(movie, *arguments)

    def GetStatistics(self) -> PlaybackStats:
        stats = PlaybackStats()
        if self._statistics_form == "object-first":
            self._GetStatistics(self._movie, ctypes.byref(stats))
        elif self._statistics_form == "result-first":
            self._GetStatistics(ctypes.byref(stats), self._movie)
        else:
            stats = self._GetStatistics(self._movie)
        return stats


def _candidates():
    """Where the library is looked for, in order: QOBZ_LIBRARY, beside this package, the system."""
    named = os.environ.get("QOBZ_LIBRARY")
    if named:
        yield named
        return
    here = Path(__file__).resolve().parent
    names = ["qobz.dll"] if sys.platform == "win32" else ["libqobz.so.0", "libqobz.so", "libqobz.dylib"]
    for name in names:
        if (here / name).exists():
            yield str(here / name)
    for name in names:
        yield name
    found = ctypes.util.find_library("qobz")
    if found:
        yield found


class Library:
    """The loaded shared library and the prototypes of its exported functions."""

    def __init__(self, path: str) -> None:
        if sys.platform == "win32" and struct.calcsize("P") == 4:
            raise OSError("qobz: 32-bit Windows is not supported from Python (its table uses thiscall)")
        self.path = path
        self.dll = ctypes.CDLL(path)
        self.statistics_slot = _statistics_slot()
        d = self.dll
        d.QB_C_New.restype = _c_void_p
        d.QB_C_New.argtypes = []
        d.QB_C_Delete.restype = None
        d.QB_C_Delete.argtypes = [_c_void_p]
        # The visible size of padded tracks; libraries without it leave every picture whole.
        self.has_visible_size = hasattr(d, "QbX_ReadVisibleSize")
        if self.has_visible_size:
            d.QbX_ReadVisibleSize.restype = _c_int32
            d.QbX_ReadVisibleSize.argtypes = [ctypes.c_char_p, _c_uint32, _c_uint32] + [ctypes.POINTER(_c_uint32)] * 3
        self.has_extensions = hasattr(d, "QbX_GetVersion")
        if not self.has_extensions:
            return
        prototypes = {
            "QbX_GetVersion": (_c_uint32, []),
            "QbX_GetMovieInfo": (_c_int32, [_c_void_p, ctypes.POINTER(MovieInfo)]),
            "QbX_GetPosition": (_c_int32, [_c_void_p, ctypes.POINTER(_c_uint32)]),
            "QbX_SeekToFrame": (_c_int32, [_c_void_p, _c_uint32, _c_uint32]),
            "QbX_GetKeyFrames": (
                _c_int32,
                [_c_void_p, ctypes.POINTER(_c_uint32), _c_uint32, ctypes.POINTER(_c_uint32)],
            ),
            "QbX_OpenStream": (
                _c_int32,
                [_c_void_p, ctypes.POINTER(StreamFunctions), _c_void_p, ctypes.POINTER(OpenOptions)],
            ),
            "QbX_OpenFileRange": (
                _c_int32,
                [_c_void_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64, ctypes.POINTER(OpenOptions)],
            ),
            "QbX_GetLastError": (_c_int32, [_c_void_p]),
        }
        for name, (restype, argtypes) in prototypes.items():
            function = getattr(d, name)
            function.restype = restype
            function.argtypes = argtypes

    def visible_size(self, info: bytes | None, coded_width: int, coded_height: int) -> tuple[int, int, bool]:
        """(width, height, rejected): the visible size the library reads from a video track's info
        text, and whether the text's visible size was passed over as unusable."""
        if not self.has_visible_size:
            return coded_width, coded_height, False
        width, height, flags = _c_uint32(), _c_uint32(), _c_uint32()
        result = self.dll.QbX_ReadVisibleSize(
            info, coded_width, coded_height, ctypes.byref(width), ctypes.byref(height), ctypes.byref(flags)
        )
        if result != QBX_OK:
            return coded_width, coded_height, False
        return width.value, height.value, bool(flags.value & QBX_VISIBLE_REJECTED)

    def version(self) -> tuple[int, int, int]:
        if not self.has_extensions:
            return (0, 0, 0)
        value = self.dll.QbX_GetVersion()
        return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


_library: Library | None = None


def load() -> Library:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        errors = []
        for candidate in _candidates():
            try:
                _library = Library(candidate)
                break
            except OSError as error:
                errors.append(f"{candidate}: {error}")
        else:
            raise OSError(
                "qobz: the qobz shared library was not found; set QOBZ_LIBRARY to its path ("
                + "; ".join(errors)
                + ")"
            )
    return _library
