#!/usr/bin/env python3
"""Draws the content of the bundled sample movie: pictures as a YUV4MPEG2 stream and sound as a WAV.

Everything is drawn here from code (shapes, a pixel font, sine tones), so the sample may be shipped
with the project. make_sample.sh runs this and then encodes the result with `qobz encode`.

The pictures: a background of diagonal stripes that scrolls sideways (long runs of displaced
copies), a ball that bounces and casts a shadow, the word QOBZ in a pixel font sliding in, a
frame counter, and halfway through a cut to a second scene with a rotating colour wheel of bars.
The sound: a little tune of sine notes in stereo, panned with the ball, and a click at every bounce.

Usage: draw_sample.py OUT.y4m OUT.wav  (standard library only)
"""
import math
import struct
import sys
import wave

WIDTH, HEIGHT = 192, 128
RATE = 15                 # frames per second
SECONDS = 10
FRAMES = RATE * SECONDS
SAMPLE_RATE = 22050

FONT = {  # 5x7 pixel font, one string of five columns' bits per row
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10011", "10101", "10101", "10101", "11001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00110", "01000", "10000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
}


def ball_position(frame):
    """The ball's centre and whether it touches the floor in this frame."""
    t = frame / RATE
    x = 24 + (WIDTH - 48) * (0.5 + 0.5 * math.sin(t * 0.9))
    period = 1.2
    phase = (t % period) / period
    y = HEIGHT - 22 - 70 * 4 * phase * (1 - phase)
    return x, y, phase < 1.0 / (period * RATE)


def draw_text(pixels, text, left, top, scale, colour):
    for i, ch in enumerate(text):
        glyph = FONT[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = left + (i * 6 + gx) * scale + dx
                        y = top + gy * scale + dy
                        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                            pixels[y][x] = colour


def draw_frame(frame):
    pixels = [[(0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    second_scene = frame >= FRAMES // 2
    shift = frame * 2
    for y in range(HEIGHT):
        row = pixels[y]
        for x in range(WIDTH):
            if not second_scene:
                stripe = ((x + shift + y) // 12) % 2
                shade = 40 + y // 2
                row[x] = (shade, 60 + 50 * stripe, 150 - y // 2) if stripe else (shade // 2, 40, 110 - y // 3)
            else:
                angle = math.atan2(y - HEIGHT / 2, x - WIDTH / 2) + frame * 0.08
                sector = int((angle % (2 * math.pi)) / (2 * math.pi) * 6)
                wheel = [(200, 60, 60), (210, 170, 50), (80, 190, 80), (50, 170, 200), (70, 80, 210), (180, 70, 190)]
                row[x] = wheel[sector]
    # Floor and shadow.
    for y in range(HEIGHT - 12, HEIGHT):
        for x in range(WIDTH):
            pixels[y][x] = (90, 70, 50) if (x // 8 + y // 4) % 2 else (110, 85, 60)
    bx, by, _ = ball_position(frame)
    size = 1 - (HEIGHT - 22 - by) / 100
    for y in range(HEIGHT - 12, HEIGHT - 7):
        for x in range(int(bx - 14 * size), int(bx + 14 * size) + 1):
            if 0 <= x < WIDTH:
                r, g, b = pixels[y][x]
                pixels[y][x] = (r // 2, g // 2, b // 2)
    # The ball, lit from the top left.
    radius = 10
    for y in range(int(by - radius), int(by + radius) + 1):
        for x in range(int(bx - radius), int(bx + radius) + 1):
            dx, dy = x - bx, y - by
            if 0 <= x < WIDTH and 0 <= y < HEIGHT and dx * dx + dy * dy <= radius * radius:
                light = max(0.0, 1 - ((dx + 4) ** 2 + (dy + 4) ** 2) / (2.2 * radius * radius))
                pixels[y][x] = (int(120 + 135 * light), int(30 + 120 * light), int(20 + 60 * light))
    # Title sliding in, and the frame counter.
    left = min(8, -120 + frame * 8)
    draw_text(pixels, "QOBZ", left, 8, 3, (250, 250, 240))
    draw_text(pixels, "%03d" % frame, WIDTH - 40, 10, 2, (250, 230, 120))
    return pixels


def to_y4m_frame(pixels):
    """BT.601 studio-range Y'CbCr, 4:4:4."""
    ys, us, vs = bytearray(), bytearray(), bytearray()
    for row in pixels:
        for r, g, b in row:
            ys.append(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16)
            us.append(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128)
            vs.append(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)
    return b"FRAME\n" + bytes(ys) + bytes(us) + bytes(vs)


def sound():
    """Stereo 16-bit: a tune of sine notes, panned with the ball, and a click at each bounce."""
    notes = [0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, 0, 4, 7, 11]
    beat = SAMPLE_RATE // 4
    total = SAMPLE_RATE * SECONDS
    bounces = [f for f in range(FRAMES) if ball_position(f)[2]]
    clicks = {int(f * SAMPLE_RATE / RATE) for f in bounces}
    out = bytearray()
    click_left = 0
    for i in range(total):
        note = notes[(i // beat) % len(notes)]
        frequency = 330.0 * 2 ** (note / 12)
        within = (i % beat) / beat
        envelope = min(1.0, within * 20) * (1 - within) ** 1.5
        value = 0.32 * envelope * math.sin(2 * math.pi * frequency * i / SAMPLE_RATE)
        value += 0.08 * math.sin(2 * math.pi * 110 * i / SAMPLE_RATE)
        if i in clicks:
            click_left = SAMPLE_RATE // 40
        if click_left > 0:
            value += 0.4 * (click_left / (SAMPLE_RATE / 40)) * math.sin(2 * math.pi * 1800 * click_left / SAMPLE_RATE)
            click_left -= 1
        bx = ball_position(int(i * RATE / SAMPLE_RATE))[0]
        pan = (bx - 24) / (WIDTH - 48)
        left = int(32767 * max(-1.0, min(1.0, value * (1.2 - pan * 0.8))))
        right = int(32767 * max(-1.0, min(1.0, value * (0.4 + pan * 0.8))))
        out += struct.pack("<hh", left, right)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: draw_sample.py OUT.y4m OUT.wav")
    with open(sys.argv[1], "wb") as video:
        video.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C444\n" % (WIDTH, HEIGHT, RATE))
        for frame in range(FRAMES):
            video.write(to_y4m_frame(draw_frame(frame)))
    with wave.open(sys.argv[2], "wb") as audio:
        audio.setnchannels(2)
        audio.setsampwidth(2)
        audio.setframerate(SAMPLE_RATE)
        audio.writeframes(sound())


if __name__ == "__main__":
    main()
