"""Fixtures: the bundled sample, movies our encoder makes from a photograph (real P-frames; one of them
of a size that is not a multiple of 16), a multi-track movie, and what the native tool exports of
each."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))


def _setting(name: str, default: Path) -> Path:
    value = os.environ.get(name)
    return Path(value) if value else default


TOOL = _setting("QOBZ_TOOL", ROOT / "build/linux/tools/qobz")
FIXTURE_MAKER = _setting("QOBZ_FIXTURE_MAKER", ROOT / "build/linux/tests/python/make_python_fixture")
SAMPLE = _setting("QOBZ_SAMPLE", ROOT / "samples/sample.qobz")
os.environ.setdefault("QOBZ_LIBRARY", str(ROOT / "build/linux/src/libqobz.so.0"))


def run_tool(*arguments, check=True) -> subprocess.CompletedProcess:
    return subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True, check=check)


@pytest.fixture(scope="session")
def movies(tmp_path_factory) -> dict:
    """name -> path of every movie the comparisons run over."""
    folder = tmp_path_factory.mktemp("movies")
    multi = folder / "multi.qobz"
    subprocess.run([str(FIXTURE_MAKER), str(multi)], check=True)
    # A pan over the test photograph, encoded at default settings with short key intervals so that
    # seeks start from several key frames and decode P-frames forward.
    from PIL import Image

    photo = Image.open(ROOT / "tests/fixtures/photo/coffee_320x208.ppm").convert("RGB")

    def encode_pan(name, width, height, count):
        frames = folder / name
        frames.mkdir()
        for index in range(count):
            photo.crop((index * 3, index, index * 3 + width, index + height)).save(frames / f"{index:04d}.png")
        movie = folder / f"{name}.qobz"
        run_tool("encode", frames / "%04d.png", "-o", movie, "--keyint", "8", "--fps", "24",
                 "--audio", ROOT / "tests/fixtures/sound/voice_8012hz_mono.wav", "--quiet")
        return movie

    pan = encode_pan("pan", 160, 112, 24)
    # The same pan at a size that is not a multiple of 16: coded 160x112, visible 150x100.
    odd = encode_pan("odd", 150, 100, 12)
    return {"sample": SAMPLE, "multi": multi, "pan": pan, "odd": odd}


@pytest.fixture(scope="session")
def exports(movies, tmp_path_factory) -> dict:
    """name -> folder holding the native tool's PNG and WAV export of that movie."""
    result = {}
    for name, path in movies.items():
        folder = tmp_path_factory.mktemp(f"export-{name}")
        run_tool("export", path, "--png", folder, "--wav", folder / "sound.wav")
        result[name] = folder
    return result


@pytest.fixture
def scratch(tmp_path) -> Path:
    yield tmp_path
    shutil.rmtree(tmp_path, ignore_errors=True)
