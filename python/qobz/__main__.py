"""python -m qobz info MOVIE | frames MOVIE OUTDIR: the common jobs from the shell."""

from __future__ import annotations

import argparse
import json
import os
import sys
import warnings

import qobz


def _text(value):
    return None if value is None else value.decode("utf-8", "surrogateescape")


def _info(arguments) -> int:
    with qobz.open(arguments.movie) as movie:
        info = movie.info
        keys = movie.key_frames
        if arguments.json:
            record = {
                "file": arguments.movie,
                "byteSize": info.byte_size,
                "name": _text(info.name),
                "info": _text(info.info),
                "frameRate": info.frame_rate,
                "frames": info.frame_count,
                "durationSeconds": info.duration,
                "keyFrames": list(keys),
                "cutOff": info.cut_off,
                "tracks": [
                    {k: (_text(v) if isinstance(v, bytes) else v) for k, v in vars(track).items()}
                    for track in info.tracks
                ],
            }
            json.dump(record, sys.stdout, indent=2, ensure_ascii=False)
            print()
            return 0
        print(f"{arguments.movie}: {info.byte_size} bytes")
        if info.name:
            print(f"  name: {_text(info.name)}")
        print(f"  {info.frame_count} frame{'s' if info.frame_count != 1 else ''} at {info.frame_rate:g} per second, "
              f"{info.duration:.3f} s")
        shown = ", ".join(str(k) for k in keys[:8]) + (", ..." if len(keys) > 8 else "")
        print(f"  {len(keys)} key frame{'s' if len(keys) != 1 else ''}: {shown}")
        for track in info.tracks:
            if track.kind == "video":
                visible = (track.visible_width, track.visible_height)
                cropped = visible != (track.coded_width, track.coded_height)
                print(f"  track {track.index}: video {track.coded_width}x{track.coded_height}"
                      + (f" (visible {visible[0]}x{visible[1]})" if cropped else ""))
            else:
                print(f"  track {track.index}: sound {track.coding}, {track.channels} channel"
                      f"{'s' if track.channels != 1 else ''}, {track.sample_rate} Hz, {track.bits_per_sample} bits")
        if info.cut_off:
            print("  warning: the movie is cut off; it plays up to its last whole frame")
        return 0


def _frames(arguments) -> int:
    try:
        from PIL import Image
    except ImportError:
        print("python -m qobz frames: needs Pillow (python3-pil) to write PNG files", file=sys.stderr)
        return 1
    os.makedirs(arguments.outdir, exist_ok=True)
    count = 0
    with qobz.open(arguments.movie, coded_size=arguments.coded_size) as movie:
        stop = None if arguments.count is None else arguments.start + arguments.count
        for frame in movie.frames(track=arguments.track, format="rgb24", start=arguments.start, stop=stop):
            image = Image.frombytes("RGB", (frame.width, frame.height), frame.data)
            image.save(os.path.join(arguments.outdir, f"frame-{frame.index:06d}.png"), compress_level=1)
            count += 1
    print(f"wrote {count} PNG file{'s' if count != 1 else ''} to {arguments.outdir}")
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python -m qobz", description="Look into QOBZ movies.")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="frame count, duration, key frames and tracks")
    info.add_argument("movie")
    info.add_argument("--json", action="store_true", help="print one JSON object")
    info.set_defaults(run=_info)
    frames = commands.add_parser("frames", help="write the frames of a video track as PNG files")
    frames.add_argument("movie")
    frames.add_argument("outdir")
    frames.add_argument("--track", type=int, default=0, help="video track (among video tracks), default 0")
    frames.add_argument("--start", type=int, default=0, help="first frame, default 0")
    frames.add_argument("--count", type=int, help="number of frames, default all")
    frames.add_argument("--coded-size", action="store_true",
                        help="the whole coded pictures, padding included, instead of the visible size a padded track "
                             "keeps in its info")
    frames.set_defaults(run=_frames)
    arguments = parser.parse_args(argv)

    def show(message, category, *_):
        print(f"python -m qobz {arguments.command}: warning: {message}", file=sys.stderr)

    warnings.showwarning = show
    try:
        return arguments.run(arguments)
    except qobz.QobzError as error:
        print(f"python -m qobz {arguments.command}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
