// Writes the movie with several tracks that the browser tests open: two video tracks of different
// sizes (I-frames every ten frames, P-frames of displaced copies, fills and kept blocks between)
// and three sound tracks (16-bit mono PCM, two-channel ADPCM, 8-bit two-channel PCM), with track
// numbers that differ from the track order so that chunks must be dispatched by number.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "iframe_encoder.h"
#include "movie_writer.h"
#include "pframe_writer.h"
#include "sound_encoder.h"

namespace {

constexpr float kFrameRate = 12.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr int kFrames = 40;

struct Video {
    uint32_t number, width, height;
};
constexpr Video kVideos[] = {{7, 96, 64}, {2, 48, 32}};

struct Sound {
    uint32_t number, coding, channels, rate, bits;
};
constexpr Sound kSounds[] = {{3, 0, 1, 8000, 16}, {9, 1, 2, 22050, 16}, {5, 0, 2, 11025, 8}};

uint16_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>(((r & 31) << 11) | ((g & 63) << 5) | (b & 31));
}

std::vector<uint8_t> IntraPicture(const Video& v, int frame) {
    std::vector<uint16_t> pixels(static_cast<size_t>(v.width) * v.height);
    for (uint32_t y = 0; y < v.height; ++y)
        for (uint32_t x = 0; x < v.width; ++x)
            pixels[y * v.width + x] = Rgb(x * 31 / v.width + static_cast<uint32_t>(frame), y * 63 / v.height,
                                          ((x + y) / 4 + static_cast<uint32_t>(frame) * 3) & 31);
    qb::IFrameEncoderOptions options;
    options.rateWeight = 10;
    std::vector<uint8_t> payload;
    qb::EncodeIFrame(pixels.data(), v.width, v.width, v.height, options, payload);
    return payload;
}

// Every 8x8 block gets one of the P-frame actions, chosen from the block and the frame, so a
// picture mixes copies from the picture before, fills and (from the third picture on) kept blocks.
std::vector<uint8_t> PredictedPicture(const Video& v, int frame) {
    qb::PFrameWriter p;
    for (uint32_t by = 0; by < v.height / 8; ++by) {
        for (uint32_t bx = 0; bx < v.width / 8; ++bx) {
            const uint32_t choice = (bx * 7 + by * 3 + static_cast<uint32_t>(frame)) % 5;
            const uint8_t motion = static_cast<uint8_t>((bx + by * 5 + static_cast<uint32_t>(frame) * 11) & 255);
            switch (choice) {
                case 0:
                    p.CopyDisplaced(8, 8, motion);
                    break;
                case 1:
                    p.CopyDisplacedAdd(8, 8, motion, Rgb(1, 2, 1));
                    break;
                case 2:
                    p.Fill(8, 8, Rgb(bx * 4, by * 8, static_cast<uint32_t>(frame)));
                    break;
                case 3:
                    p.SplitLeftRight(8, 8);
                    p.Fill(4, 8, Rgb(31 - bx, 0, by));
                    p.CopyDisplaced(4, 8, motion);
                    break;
                default:
                    if (frame % 10 >= 2) {
                        p.Keep(8, 8);
                    } else {
                        p.Fill(8, 8, Rgb(0, 63 - by, bx));
                    }
                    break;
            }
        }
    }
    return p.Finish();
}

// 16-bit samples of track `t` for one frame: a tone per track and channel.
std::vector<int16_t> Tone(const Sound& s, int t, int frame, size_t frames) {
    std::vector<int16_t> out(frames * s.channels);
    const size_t first = static_cast<size_t>(frame) * s.rate / 12;
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < s.channels; ++c)
            out[i * s.channels + c] = static_cast<int16_t>(
                9000 * sin(2 * kPi * (220.0 * (t + 1) + 110.0 * c) * static_cast<double>(first + i) / s.rate));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_web_fixture OUTPUT\n");
        return 2;
    }
    qb::MovieWriter movie(kFrameRate, 0, "Several tracks", "Two pictures and three sounds");
    int i = 0;
    for (const Video& v : kVideos) {
        qb::VideoTrackSpec track;
        track.trackNumber = v.number;
        track.width = v.width;
        track.height = v.height;
        track.name = "picture " + std::to_string(i++);
        movie.AddVideoTrack(track);
    }
    std::vector<std::unique_ptr<qb::SoundEncoder>> encoders;
    i = 0;
    for (const Sound& s : kSounds) {
        qb::AudioTrackSpec track;
        track.trackNumber = s.number;
        track.coding = s.coding;
        track.channels = s.channels;
        track.sampleRate = s.rate;
        track.bitsPerSample = s.bits;
        track.name = "sound " + std::to_string(i++);
        movie.AddAudioTrack(track);
        qb::SoundFormat format;
        format.coding = s.coding;
        format.channels = s.channels;
        format.bitsPerSample = s.bits;
        encoders.push_back(std::make_unique<qb::SoundEncoder>(format));
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        movie.BeginFrame();
        // Sound first in some frames, pictures first in others.
        for (int t = 2; t >= 0; --t) {
            const Sound& s = kSounds[t];
            if (frame % 7 == 3 && t == 1) continue;  // a frame without sound on one track
            const size_t first = static_cast<size_t>(frame) * s.rate / 12;
            const size_t end = static_cast<size_t>(frame + 1) * s.rate / 12;
            const std::vector<int16_t> tone = Tone(s, t, frame, end - first);
            qb::SoundChunk chunk = encoders[static_cast<size_t>(t)]->Encode(tone.data(), end - first);
            movie.Sound(s.number, chunk.decodedSize, chunk.samples);
        }
        for (const Video& v : kVideos) {
            if (frame % 10 == 0) {
                movie.IFrame(v.number, IntraPicture(v, frame));
            } else {
                movie.PFrame(v.number, PredictedPicture(v, frame));
            }
        }
        movie.EndFrame();
    }
    std::vector<uint8_t> bytes = movie.Finish();
    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "make_web_fixture: cannot write %s\n", argv[1]);
        return 1;
    }
    const size_t written = fwrite(bytes.data(), 1, bytes.size(), out);
    if (fclose(out) != 0 || written != bytes.size()) {
        fprintf(stderr, "make_web_fixture: writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
