// Checks what the Windows tool exported against what the library delivers, byte for byte: every
// frame's PNG (decoded with stb's reader) against the picture in Xrgb32, no PNG past the last frame,
// and the WAV file against the sound track's PCM behind the canonical 44-byte header.
// Usage: export_check MOVIE PNG_DIR WAV FRAMES
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qobz/qobz.h"
#include "stb_image.h"

namespace {

// A bad frame only raises this count and the run goes on; main turns the count into the exit
// status at the end.
int failures = 0;

void Fail(const std::string& message) {
    ++failures;
    fprintf(stderr, "export_check: %s\n", message.c_str());
}

// Appends to whatever `bytes` already holds, so callers pass an empty vector. An empty file gives
// true and adds nothing; false means the file did not open.
bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    return true;
}

// Low byte first, as RIFF stores its numbers: 36 becomes the bytes 24 00 00 00 in hex.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies exactly four characters and no terminator, so `text` must hold at least four.
void PutText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + 4); }

std::string PngPath(const std::string& dir, uint32_t frame) {
    char name[64];
    snprintf(name, sizeof name, "/track0-%06u.png", frame);
    return dir + name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: export_check MOVIE PNG_DIR WAV FRAMES\n");
        return 2;
    }
    const std::string pngDir = argv[2], wavPath = argv[3];
    const uint32_t frames = static_cast<uint32_t>(strtoul(argv[4], nullptr, 10));
    std::vector<uint8_t> movieBytes;
    if (!ReadAll(argv[1], movieBytes)) {
        Fail(std::string("cannot read ") + argv[1]);
        return 1;
    }
    MovieInterface* movie = Qb_New();
    if (!movie || movie->OpenMemory(movieBytes.data(), static_cast<uint32_t>(movieBytes.size()), nullptr) != 0) {
        Fail("the library does not open the movie");
        return 1;
    }
    for (int32_t track = 0; track < movie->GetTrackCount(3); ++track) movie->EnableTrack(track, 3);
    const TrackDescriptor* video = movie->GetTrackDescriptor(0, 1);
    const TrackDescriptor* sound = movie->GetTrackDescriptor(0, 2);
    if (!video || !sound) {
        Fail("the movie lacks a video or a sound track");
        return 1;
    }
    const uint32_t width = video->video.width, height = video->video.height;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    std::vector<uint8_t> pcm;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        // Frame 0 is read without a step, so three frames take two NextFrame calls.
        if (frame > 0 && !movie->NextFrame()) {
            Fail("the movie ends before frame " + std::to_string(frame));
            break;
        }
        movie->GetVideoFrame(0, 0, 0, width, height, static_cast<int32_t>(width * 4), picture.data(),
                             PixelFormat::Xrgb32);
        // Sound is taken before the PNG is looked at, so a frame whose PNG fails to decode still
        // adds its bytes to `pcm` and the WAV comparison is not thrown off.
        const int32_t size = movie->GetAudioSize(0);
        if (size > 0) {
            const size_t at = pcm.size();
            pcm.resize(at + static_cast<size_t>(size));
            movie->GetAudioData(0, pcm.data() + at, size, nullptr, 0);
        }
        int w = 0, h = 0, channels = 0;
        const std::string path = PngPath(pngDir, frame);
        // The last argument makes stb return three bytes per pixel whatever the PNG holds; the 3 *
        // pixel indexing relies on it.
        stbi_uc* rgb = stbi_load(path.c_str(), &w, &h, &channels, 3);
        if (!rgb) {
            Fail("cannot decode " + path);
            continue;
        }
        // A wrong size makes `same` false before the loop starts, so `rgb` is not indexed past its
        // own pixels.
        bool same = static_cast<uint32_t>(w) == width && static_cast<uint32_t>(h) == height;
        for (size_t pixel = 0; same && pixel < static_cast<size_t>(width) * height; ++pixel) {
            // Xrgb32 lies in memory as blue, green, red, unused, so red is at offset 2. The fourth
            // byte is not compared.
            same = rgb[3 * pixel] == picture[4 * pixel + 2] && rgb[3 * pixel + 1] == picture[4 * pixel + 1] &&
                   rgb[3 * pixel + 2] == picture[4 * pixel];
        }
        if (!same) Fail(path + " differs from the library's picture");
        stbi_image_free(rgb);
    }
    // Frames count from 0, so the number `frames` is the first one past the end; only that name is
    // tried.
    FILE* extra = fopen(PngPath(pngDir, frames).c_str(), "rb");
    if (extra) {
        fclose(extra);
        Fail("a PNG past the last frame exported");
    }
    const AudioTrackHeader& a = sound->audio;
    const uint32_t blockAlign = a.channels * (a.bitsPerSample / 8);
    std::vector<uint8_t> expected;
    PutText(expected, "RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk, 8 for the data
    // chunk's header, then the sound and its pad byte. Five sound bytes give 36 + 5 + 1 = 42.
    Put32(expected, 36 + static_cast<uint32_t>(pcm.size()) + (pcm.size() & 1));
    PutText(expected, "WAVE");
    PutText(expected, "fmt ");
    Put32(expected, 16);
    // Two 16-bit fields in one word: format 1 (PCM) in the low half, channels in the high half.
    // Mono gives the bytes 01 00 01 00.
    Put32(expected, 1 | a.channels << 16);
    Put32(expected, a.sampleRate);
    Put32(expected, a.sampleRate * blockAlign);
    Put32(expected, blockAlign | a.bitsPerSample << 16);
    PutText(expected, "data");
    // The pad byte counts in the RIFF size above but not here.
    Put32(expected, static_cast<uint32_t>(pcm.size()));
    expected.insert(expected.end(), pcm.begin(), pcm.end());
    if (pcm.size() & 1) expected.push_back(0);
    std::vector<uint8_t> wav;
    if (!ReadAll(wavPath, wav)) {
        Fail("cannot read " + wavPath);
    } else if (wav != expected) {
        Fail(wavPath + " is not the sound track's PCM behind a canonical header (" + std::to_string(wav.size()) +
             " bytes, " + std::to_string(expected.size()) + " expected)");
    }
    movie->Close();
    Qb_Delete(movie);
    printf("export_check: %u frames and %zu sound bytes compared, %d failed\n", frames, pcm.size(), failures);
    return failures == 0 ? 0 : 1;
}
