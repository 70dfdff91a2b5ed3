"""The Python module against the native library and tool."""

from __future__ import annotations

import gc
import io
import json
import os
import random
import shutil
import subprocess
import sys
import warnings
import wave
import zipfile
from pathlib import Path

import pytest

import qobz

from conftest import ROOT, run_tool

try:
    import numpy
except ImportError:  # the tests run with and without NumPy
    numpy = None

PIL = pytest.importorskip("PIL.Image")


def expand_png(rgb24: bytes) -> bytes:
    """What the tool's PNG export holds for the library's pixels: each 5- or 6-bit channel widened to
    8 bits by repeating its top bits (white is 255, 255, 255)."""
    out = bytearray(rgb24)
    for channel in range(3):
        bits = 6 if channel == 1 else 5
        table = bytes(((v >> (8 - bits)) << (8 - bits)) | ((v >> (8 - bits)) >> (2 * bits - 8)) for v in range(256))
        out[channel::3] = out[channel::3].translate(table)
    return bytes(out)


def video_tracks(movie):
    return [t for t in movie.tracks if t.kind == "video"]


def sequential(path, **options):
    """Every frame's pictures (rgb565, per video track) and sounds, played from the start."""
    frames = []
    with qobz.open(path, **options) as movie:
        videos = video_tracks(movie)
        index = 0
        while True:
            pictures = [movie.picture(v.kind_index).data for v in videos]
            frames.append((pictures, movie.picture(0).sounds if videos else None))
            if not movie.next_frame():
                break
            index += 1
    return frames


@pytest.mark.parametrize("name", ["sample", "multi", "pan", "odd"])
def test_frames_and_sound_equal_the_tools_export(movies, exports, name):
    folder = exports[name]
    with qobz.open(movies[name]) as movie:
        for video in video_tracks(movie):
            count = 0
            for frame in movie.frames(track=video.kind_index, format="rgb24"):
                png = PIL.open(folder / f"track{video.index}-{frame.index:06d}.png").convert("RGB")
                assert png.size == (frame.width, frame.height)
                assert png.tobytes() == expand_png(frame.data), f"track {video.index} frame {frame.index}"
                count += 1
            assert count == movie.info.frame_count
        sounds = [t for t in movie.tracks if t.kind == "sound"]
        for sound_track in sounds:
            sound = movie.sound(sound_track.kind_index)
            wav_name = "sound.wav" if len(sounds) == 1 else f"sound-{sound_track.index}.wav"
            with wave.open(str(folder / wav_name)) as wav:
                assert wav.getnchannels() == sound.channels == sound_track.channels
                assert wav.getframerate() == sound.sample_rate
                assert wav.getsampwidth() * 8 == sound.bits_per_sample
                assert wav.readframes(wav.getnframes()) == sound.data
            assert len(sound) > 0


def test_a_padded_movie_gives_its_visible_picture_or_on_request_the_coded_one(movies, tmp_path):
    path = movies["odd"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a well-formed visible size warns of nothing
        visible, coded = qobz.open(path), qobz.open(path, coded_size=True)
    with visible, coded:
        track = visible.tracks[0]
        assert (track.width, track.height) == (track.visible_width, track.visible_height) == (150, 100)
        assert (track.coded_width, track.coded_height) == (160, 112)
        assert (coded.tracks[0].width, coded.tracks[0].height) == (160, 112)
        assert coded.tracks[0].visible_width == 150
        for index in (0, 9):
            visible.seek(index)
            coded.seek(index)
            for format, (_, _, channels, dtype) in qobz.PIXEL_FORMATS.items():
                small, whole = visible.picture(0, format), coded.picture(0, format)
                assert (small.width, small.height, whole.width, whole.height) == (150, 100, 160, 112)
                size = 3 if format == "rgb24" else 4 if format == "xrgb32" else 2
                rows = [whole.data[y * 160 * size : (y * 160 + 150) * size] for y in range(100)]
                assert small.data == b"".join(rows), f"{format} frame {index}"
                # The padding repeats the last column and row: it is not a copy of picture.
                assert whole.data != small.data
    # The coded picture is the tool's with --coded-size.
    run_tool("export", path, "--png", tmp_path, "--coded-size", "--frames", "0:1")
    with qobz.open(path, coded_size=True) as movie:
        png = PIL.open(tmp_path / "track0-000000.png").convert("RGB")
        assert png.size == (160, 112) and png.tobytes() == expand_png(movie.picture(0, "rgb24").data)


# Same-length replacements of the movie's "visible=150x100" line (its chunks keep their sizes), as
# (info text, the visible size to expect, whether it is passed over with a warning).
VISIBLE_TEXTS = [
    (b"visible=150x100", (150, 100), False),
    (b"visible=160x112", (160, 112), False),  # the whole coded picture
    (b"x\nvisible=64x32", (64, 32), False),  # any line of the text
    (b"visible=15x100\r", (15, 100), False),  # a line may end in a carriage return
    (b"visible=150x1\x000", (150, 1), False),  # the text ends at a zero byte
    (b"Visible=150x100", (160, 112), False),  # not the key: no visible size at all
    (b"visible=161x100", (160, 112), True),
    (b"visible=150x113", (160, 112), True),
    (b"visible=1500x10", (160, 112), True),
    (b"visible=000x100", (160, 112), True),
    (b"visible=150y100", (160, 112), True),
    (b"visible= 50x100", (160, 112), True),
    (b"visible=150x10 ", (160, 112), True),
    (b"visible=99999x0", (160, 112), True),
]


@pytest.mark.parametrize("text, size, rejected", VISIBLE_TEXTS)
def test_a_visible_size_is_read_as_the_tool_reads_it(movies, tmp_path, text, size, rejected):
    data = movies["odd"].read_bytes()
    assert len(text) == 15 and data.count(b"visible=150x100") == 1
    path = tmp_path / "m.qobz"
    path.write_bytes(data.replace(b"visible=150x100", text))
    tool = json.loads(run_tool("info", path, "--json").stdout)
    assert (tool["tracks"][0]["visibleWidth"], tool["tracks"][0]["visibleHeight"]) == size
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        movie = qobz.open(path)
    with movie:
        track = movie.tracks[0]
        assert (track.visible_width, track.visible_height) == (track.width, track.height) == size
        frame = movie.picture(0, "rgb24")
        assert (frame.width, frame.height) == size and len(frame.data) == size[0] * size[1] * 3
    assert [str(w.message) for w in caught] == ["qobz: " + t for t in tool["warnings"]]
    assert all(w.category is qobz.VisibleSizeWarning for w in caught) and len(caught) == rejected


def test_pixel_formats_agree(movies):
    with qobz.open(movies["pan"]) as movie:
        movie.seek(5)
        f565 = movie.picture(0, "rgb565")
        f555 = movie.picture(0, "rgb555")
        f32 = movie.picture(0, "xrgb32")
        f24 = movie.picture(0, "rgb24")
    pixels = len(f565.data) // 2
    assert pixels == f565.width * f565.height
    for i in range(0, pixels, 97):
        v = int.from_bytes(f565.data[2 * i : 2 * i + 2], "little")
        r, g, b = v >> 11, (v >> 5) & 63, v & 31
        assert int.from_bytes(f555.data[2 * i : 2 * i + 2], "little") == (r << 10) | ((g >> 1) << 5) | b
        assert f32.data[4 * i : 4 * i + 4] == bytes([b << 3, g << 2, r << 3, 0])
        assert f24.data[3 * i : 3 * i + 3] == bytes([r << 3, g << 2, b << 3])


@pytest.mark.skipif(numpy is None, reason="NumPy is not installed")
def test_numpy_views_share_the_frame_bytes(movies):
    with qobz.open(movies["multi"]) as movie:
        frame = movie.picture(1, "rgb24")
        array = frame.array()
        assert array.shape == (32, 32, 3) and array.dtype == numpy.uint8
        assert not array.flags.writeable and array.base is not None
        assert array.tobytes() == frame.data
        assert movie.picture(0, "rgb565").array().shape == (48, 64, 1)
        sound = movie.sound(1, frame=3)
        samples = sound.array()
        assert samples.shape == (sound.sample_frames, 2) and samples.dtype == numpy.uint8


def test_without_numpy_everything_but_arrays_works(movies):
    """The module must not need NumPy: run the 15-bit fallback and the array() error without it."""
    script = (
        "import sys; sys.modules['numpy'] = None\n"
        "import qobz\n"
        f"m = qobz.open({str(movies['pan'])!r})\n"
        "f = m.picture(0, 'rgb555')\n"
        "g = m.picture(0, 'rgb565')\n"
        "v = [int.from_bytes(g.data[i:i+2], 'little') for i in range(0, len(g.data), 2)]\n"
        "w = [int.from_bytes(f.data[i:i+2], 'little') for i in range(0, len(f.data), 2)]\n"
        "assert w == [((x >> 1) & 0x7FE0) | (x & 0x1F) for x in v]\n"
        "try:\n    f.array()\nexcept ImportError:\n    print('ok')\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": str(ROOT / "python")})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_info_tracks_and_key_frames(movies):
    with qobz.open(movies["multi"]) as movie:
        info = movie.info
        assert (info.frame_count, info.frame_rate, info.cut_off) == (12, 12.0, False)
        assert info.duration == pytest.approx(1.0)
        assert info.byte_size == os.path.getsize(movies["multi"])
        assert info.name == b"two of each"
        assert [(t.kind, t.width, t.height) for t in info.tracks[:2]] == [("video", 64, 48), ("video", 32, 32)]
        assert [(t.coding, t.channels, t.bits_per_sample) for t in info.tracks[2:]] == [("adpcm", 1, 16), ("pcm", 2, 8)]
        assert movie.key_frames == tuple(range(12))  # I-frames in every list
    with qobz.open(movies["pan"]) as movie:
        keys = movie.key_frames
        assert keys[0] == 0 and len(keys) == movie.info.key_frame_count
        assert list(keys) == sorted(set(keys)) and all(k < movie.info.frame_count for k in keys)


@pytest.mark.parametrize("options", [{}, {"synchronous": True, "ring": 128}])
def test_seeking_is_exact(movies, options):
    path = movies["pan"]
    expected = sequential(path, **options)
    order = list(range(len(expected)))
    random.Random(7).shuffle(order)
    with qobz.open(path, **options) as movie:
        for target in order[:12]:
            assert movie.seek(target) == target == movie.position
            pictures, sounds = expected[target]
            frame = movie.picture(0)
            assert frame.data == pictures[0] and frame.sounds == sounds, f"frame {target}"
        # Playing on from a seek gives what sequential playback gives.
        movie.seek(3)
        for index, frame in enumerate(movie.frames(start=3, stop=9), start=3):
            assert frame.data == expected[index][0][0]
        # By time, and to the key frame before a target.
        assert movie.seek(seconds=0.5) == 12
        landed = movie.seek(11, key_frame=True)
        assert landed in movie.key_frames and landed <= 11
        with pytest.raises(qobz.RangeError):
            movie.seek(len(expected))
        assert movie.position == landed  # a refused seek leaves the movie where it was


def test_file_like_objects_play_as_the_file_does(movies, tmp_path):
    path = movies["pan"]
    expected = sequential(path)
    data = path.read_bytes()
    archive = tmp_path / "pack.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("movies/pan.qobz", data)
    with zipfile.ZipFile(archive) as z, z.open("movies/pan.qobz") as member:
        for source in (io.BytesIO(data), member):
            with qobz.open(source, ring=128) as movie:
                got = [f.data for f in movie.frames()]
                assert got == [e[0][0] for e in expected]
                assert movie.seek(7) == 7 and movie.picture(0).data == expected[7][0][0]


def test_movie_inside_a_pack_file(movies, tmp_path):
    path = movies["multi"]
    pack = tmp_path / "pack.bin"
    pack.write_bytes(b"x" * 12345 + path.read_bytes() + b"trailer")
    expected = sequential(path)
    with qobz.open(pack, offset=12345, length=os.path.getsize(path)) as movie:
        assert movie.info.byte_size == os.path.getsize(path)
        assert [f.data for f in movie.frames(track=1)] == [e[0][1] for e in expected]


class FailingReader(io.RawIOBase):
    """A file-like object that raises once the library has read `budget` bytes."""

    def __init__(self, data: bytes, budget: int) -> None:
        self.inner = io.BytesIO(data)
        self.budget = budget

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        return self.inner.seek(offset, whence)

    def tell(self):
        return self.inner.tell()

    def read(self, size=-1):
        data = self.inner.read(size)
        self.budget -= len(data)
        if self.budget < 0:
            raise ValueError("the archive is damaged")
        return data


def test_a_failing_file_like_object_ends_playback_and_raises_in_the_caller(movies):
    data = movies["sample"].read_bytes()
    ring = 128 * 2048
    assert len(data) > ring + 50000  # the failure comes after the first filling, while playing
    with qobz.open(movies["sample"]) as whole:
        frames = whole.info.frame_count
    movie = qobz.open(FailingReader(data, ring + 1000), ring=128, synchronous=True)
    played = 0
    with pytest.raises(qobz.IOError, match="the archive is damaged"):
        for _ in movie.frames():
            played += 1
    assert 0 < played < frames
    stream = movie._stream
    movie.close()
    assert stream.closed.is_set()  # the library called the close callback


def test_bad_inputs_raise_the_right_errors(movies, tmp_path):
    with pytest.raises(qobz.IOError):
        qobz.open(tmp_path / "missing.qobz")
    not_a_movie = tmp_path / "picture.qobz"
    PIL.new("RGB", (4, 4)).save(not_a_movie, format="PNG")
    for source in (not_a_movie, not_a_movie.read_bytes(), b""):
        with pytest.raises(qobz.FormatError) as raised:
            qobz.open(source)
        assert raised.value.code == 6
    with pytest.raises(TypeError):
        qobz.open(42)
    movie = qobz.open(movies["multi"])
    with pytest.raises(qobz.ArgumentError):
        movie.picture(0, "yuv420")
    with pytest.raises(qobz.ArgumentError):
        movie.picture(2)
    with pytest.raises(qobz.ArgumentError):
        movie.sound(5)
    movie.close()
    movie.close()  # twice is fine
    for operation in (lambda: movie.info, lambda: movie.picture(0), lambda: movie.seek(1), lambda: movie.tracks):
        with pytest.raises(qobz.NoMovieError):
            operation()


def test_a_cut_off_file_plays_its_whole_frames(movies, tmp_path):
    data = movies["multi"].read_bytes()
    cut = tmp_path / "cut.qobz"
    cut.write_bytes(data[: len(data) * 2 // 3])
    with qobz.open(cut) as movie:
        info = movie.info
        assert info.cut_off and 0 < info.frame_count < 12
        assert sum(1 for _ in movie.frames()) == info.frame_count


def _threads_and_files():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_nothing_is_left_behind(movies):
    before = _threads_and_files()
    for _ in range(3):
        with qobz.open(movies["pan"]) as movie:  # a reader thread and the file
            for _ in movie.frames(stop=5):
                pass
        movie = qobz.open(io.BytesIO(movies["pan"].read_bytes()))
        movie.seek(4)
        del movie  # dropped without close
        gc.collect()
    assert _threads_and_files() == before


def test_command_line(movies, tmp_path):
    python = [sys.executable, "-m", "qobz"]
    env = {**os.environ, "PYTHONPATH": str(ROOT / "python")}
    info = subprocess.run([*python, "info", str(movies["multi"])], capture_output=True, text=True, env=env)
    assert info.returncode == 0, info.stderr
    assert "12 frames at 12 per second" in info.stdout and "12 key frames" in info.stdout
    out = tmp_path / "frames"
    frames = subprocess.run([*python, "frames", str(movies["multi"]), str(out), "--track", "1", "--count", "3"],
                            capture_output=True, text=True, env=env)
    assert frames.returncode == 0, frames.stderr
    assert sorted(p.name for p in out.iterdir()) == [f"frame-{i:06d}.png" for i in range(3)]
    odd = subprocess.run([*python, "info", str(movies["odd"])], capture_output=True, text=True, env=env)
    assert "track 0: video 160x112 (visible 150x100)" in odd.stdout, odd.stdout
    coded = subprocess.run([*python, "frames", str(movies["odd"]), str(tmp_path / "coded"), "--count", "1",
                            "--coded-size"], capture_output=True, text=True, env=env)
    assert coded.returncode == 0, coded.stderr
    assert PIL.open(tmp_path / "coded" / "frame-000000.png").size == (160, 112)
    bad = subprocess.run([*python, "info", str(tmp_path / "none.qobz")], capture_output=True, text=True, env=env)
    assert bad.returncode == 1 and "cannot open" in bad.stderr


def test_library_version_is_the_projects():
    text = (ROOT / "CMakeLists.txt").read_text()
    version = text.split("project(qobz VERSION ", 1)[1].split()[0]
    assert qobz.library_version() == tuple(int(p) for p in version.split("."))


def test_pip_installs_the_package_offline(tmp_path):
    # From a copy, since setuptools builds inside the source folder.
    source = tmp_path / "python"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    target = tmp_path / "site"
    build = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index", "--no-deps",
         "--target", str(target), str(source)],
        capture_output=True, text=True, cwd=tmp_path)
    if build.returncode != 0 and "No module named pip" in build.stderr:
        pytest.skip("pip is not installed")
    assert build.returncode == 0, build.stderr
    check = subprocess.run([sys.executable, "-c", "import qobz, sys; print(qobz.__file__); print(qobz.library_version())"],
                           capture_output=True, text=True, cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(target)})
    assert check.returncode == 0, check.stderr
    assert check.stdout.startswith(str(target))
