// Writes the movie the Python module's tests play beside the bundled sample: two video tracks of
// different sizes (I-frames only, so every frame is a key frame of its own), a 16-bit ADPCM mono
// track and an 8-bit PCM stereo track, with a name and info text.
//
//   make_python_fixture OUT.qobz
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <vector>

#include "iframe_encoder.h"
#include "movie_writer.h"
#include "sound_encoder.h"

namespace {

// Builds a one-second movie in memory and writes it to the path on the command line. main declares
// all four tracks first, then for each frame draws two pictures and two stretches of tone, encodes
// them and files them under the declared track numbers. Picture and Tone compute everything from
// their arguments, so the source material is the same on each run.
constexpr uint32_t kFrames = 12;
constexpr uint32_t kSampleRate = 11025;
// Keep this a whole number: Tone cuts it to an integer, while the writer takes it as it is.
constexpr float kFrameRate = 12.0f;

// Packs 5-6-5 colour, and the masks wrap each gradient within its bits. Frame 1 with seed 1 starts
// with r 4, g 5, b 7, which gives 0x20A7.
std::vector<uint16_t> Picture(uint32_t width, uint32_t height, uint32_t frame, uint32_t seed) {
    std::vector<uint16_t> pixels(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t r = (x * 2 + frame * 3 + seed) & 31, g = (y * 3 + frame * 5) & 63;
            const uint32_t b = ((x + y) / 4 + seed * 7) & 31;
            pixels[size_t{y} * width + x] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
        }
    }
    return pixels;
}

// Returns interleaved samples, 11025 / 12 = 918 per channel with the fraction dropped. Time runs
// on from earlier frames, so frame 1 starts at sample 918 and the wave has no jump between chunks.
// Channel c plays (c + 1) times the pitch: 330 and 660 Hz for the stereo track.
std::vector<int16_t> Tone(uint32_t frame, uint32_t channels, double hertz) {
    const uint32_t samples = kSampleRate / static_cast<uint32_t>(kFrameRate);
    std::vector<int16_t> out(size_t{samples} * channels);
    for (uint32_t i = 0; i < samples; ++i) {
        const double t = (double(frame) * samples + i) / kSampleRate;
        for (uint32_t c = 0; c < channels; ++c) {
            out[size_t{i} * channels + c] = static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * hertz * (c + 1) * t));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_python_fixture OUT.qobz\n");
        return 2;
    }
    qb::MovieWriter writer(kFrameRate, 7, "two of each", "made for the Python module's tests");
    const uint32_t sizes[2][2] = {{64, 48}, {32, 32}};
    for (uint32_t t = 0; t < 2; ++t) {
        qb::VideoTrackSpec video;
        video.trackNumber = t + 1;
        video.width = sizes[t][0];
        video.height = sizes[t][1];
        video.name = t == 0 ? "wide" : "square";
        writer.AddVideoTrack(video);
    }
    qb::AudioTrackSpec adpcm;
    adpcm.trackNumber = 3;
    adpcm.coding = 1;
    adpcm.channels = 1;
    adpcm.sampleRate = kSampleRate;
    adpcm.bitsPerSample = 16;
    writer.AddAudioTrack(adpcm);
    qb::AudioTrackSpec pcm;
    pcm.trackNumber = 4;
    pcm.coding = 0;
    pcm.channels = 2;
    pcm.sampleRate = kSampleRate;
    pcm.bitsPerSample = 8;
    writer.AddAudioTrack(pcm);

    // The encoders see only these formats, not the track specs, so coding, channels and bits must
    // be changed in both places together.
    qb::SoundFormat adpcmFormat;
    adpcmFormat.coding = 1;
    adpcmFormat.channels = 1;
    adpcmFormat.bitsPerSample = 16;
    qb::SoundEncoder adpcmEncoder(adpcmFormat);
    qb::SoundFormat pcmFormat;
    pcmFormat.coding = 0;
    pcmFormat.channels = 2;
    pcmFormat.bitsPerSample = 8;
    qb::SoundEncoder pcmEncoder(pcmFormat);

    for (uint32_t f = 0; f < kFrames; ++f) {
        writer.BeginFrame();
        for (uint32_t t = 0; t < 2; ++t) {
            const std::vector<uint16_t> picture = Picture(sizes[t][0], sizes[t][1], f, t);
            std::vector<uint8_t> payload;
            if (!qb::EncodeIFrame(picture.data(), sizes[t][0], sizes[t][0], sizes[t][1], {}, payload)) return 1;
            writer.IFrame(t + 1, payload);
        }
        const std::vector<int16_t> mono = Tone(f, 1, 440.0), stereo = Tone(f, 2, 330.0);
        const qb::SoundChunk a = adpcmEncoder.Encode(mono.data(), mono.size());
        writer.Sound(3, a.decodedSize, a.samples);
        // The count is per channel: 1836 interleaved values make 918.
        const qb::SoundChunk p = pcmEncoder.Encode(stereo.data(), stereo.size() / 2);
        writer.Sound(4, p.decodedSize, p.samples);
        writer.EndFrame();
    }
    const std::vector<uint8_t> movie = writer.Finish();
    // Opened only once the movie is complete, so a failed picture encode leaves an existing file
    // untouched.
    FILE* out = fopen(argv[1], "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only then.
    if (out == nullptr || fwrite(movie.data(), 1, movie.size(), out) != movie.size() || fclose(out) != 0) {
        fprintf(stderr, "make_python_fixture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
