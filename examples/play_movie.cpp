// play_movie: a small host to start from. It plays the movie file it is given in a window with its
// sound, using SDL2 for both, and uses the library only through <qobz/qobz.h>:
//
//     play_movie MOVIE [--frames N]
//
// The library says when each frame is due; the loop shows the picture, queues the frame's sound and
// advances. The sound queue is kept about one frame long: the sound device's clock and the library's
// drift apart slowly, so each frame's sound is stretched or shrunk by a few sample frames (at most
// one in fifty) to bring the queue back to that length. Space pauses, Escape or closing the window
// quits. --frames N stops after N frames. At the end it prints what it played, with a hash of the
// sound it received.
#define QB_NO_GLOBAL_NAMES  // this host writes the qualified names: qobz::MovieInterface and so on
#include <qobz/qobz.h>

#include <SDL.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

constexpr uint32_t kVideo = static_cast<uint32_t>(qobz::TrackKind::Video);
constexpr uint32_t kSound = static_cast<uint32_t>(qobz::TrackKind::Sound);

// The sound device and the queue length aimed at.
struct Sound {
    SDL_AudioDeviceID device = 0;
    size_t frameBytes = 0;   // one sample frame, all channels
    size_t targetBytes = 0;  // about one movie frame of sound
    uint8_t silence = 0;
};

// Opens a device for the movie's first sound track as its descriptor describes it: 16-bit signed
// little-endian or 8-bit unsigned samples, one channel or two interleaved.
bool OpenSound(const qobz::AudioTrackHeader& track, float frameRate, Sound& sound) {
    if (track.channels == 0 || track.channels > 2 || track.sampleRate == 0 ||
        (track.bitsPerSample != 8 && track.bitsPerSample != 16))
        return false;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(track.sampleRate);
    want.format = track.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = static_cast<Uint8>(track.channels);
    want.samples = 512;
    SDL_AudioSpec have;
    sound.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
    if (sound.device == 0) return false;
    sound.frameBytes = track.channels * (track.bitsPerSample / 8);
    const double perFrame = frameRate > 0 ? track.sampleRate / frameRate : track.sampleRate / 25.0;
    sound.targetBytes = static_cast<size_t>(perFrame) * sound.frameBytes;
    sound.silence = track.bitsPerSample == 16 ? 0 : 0x80;
    return true;
}

// Queues one frame's sound, stretched or shrunk towards the target queue length.
void QueueSound(const Sound& sound, const std::vector<uint8_t>& chunk) {
    const size_t queued = SDL_GetQueuedAudioSize(sound.device);
    if (queued > 4 * sound.targetBytes + chunk.size()) return;  // after a stall: leave this chunk out
    const size_t frames = chunk.size() / sound.frameBytes;
    const size_t gap = queued > sound.targetBytes ? queued - sound.targetBytes : sound.targetBytes - queued;
    size_t change = gap / sound.frameBytes;
    if (change > frames / 50) change = frames / 50;
    std::vector<uint8_t> out;
    out.reserve(chunk.size() + change * sound.frameBytes);
    const bool drop = queued > sound.targetBytes;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = chunk.data() + f * sound.frameBytes;
        // Every (frames / change)-th sample frame is dropped or doubled.
        const bool marked = change > 0 && (f + 1) % (frames / change) == 0 && (f + 1) / (frames / change) <= change;
        if (marked && drop) continue;
        out.insert(out.end(), frame, frame + sound.frameBytes);
        if (marked) out.insert(out.end(), frame, frame + sound.frameBytes);
    }
    if (!out.empty()) SDL_QueueAudio(sound.device, out.data(), static_cast<Uint32>(out.size()));
}

uint32_t Hash(uint32_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

int Play(qobz::MovieInterface* movie, const char* path, long frameLimit) {
    if (movie->OpenFile(path, nullptr) != 0) {
        fprintf(stderr, "play_movie: %s is not a movie that can be played\n", path);
        return 1;
    }
    const qobz::TrackDescriptor* video = movie->GetTrackDescriptor(0, kVideo);
    const qobz::TrackDescriptor* audio = movie->GetTrackDescriptor(0, kSound);
    if (!video || video->video.width == 0 || video->video.height == 0 || video->video.width > 4096 ||
        video->video.height > 4096) {
        fprintf(stderr, "play_movie: %s has no picture to show\n", path);
        return 1;
    }
    const uint32_t width = video->video.width;
    const uint32_t height = video->video.height;
    movie->EnableTrack(0, kVideo);

    Sound sound;
    if (audio && OpenSound(audio->audio, movie->GetMovieHeader()->frameRate, sound)) {
        movie->EnableTrack(0, kSound);
        // Start the queue one frame long, so the first frame's sound does not run dry at once.
        std::vector<uint8_t> silence(sound.targetBytes, sound.silence);
        SDL_QueueAudio(sound.device, silence.data(), static_cast<Uint32>(silence.size()));
        SDL_PauseAudioDevice(sound.device, 0);
    } else if (audio) {
        fprintf(stderr, "play_movie: no sound (%s)\n", SDL_GetError());
    }

    SDL_Window* window = SDL_CreateWindow(path, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(width),
                                          static_cast<int>(height), SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    // Xrgb32 is 0x00RRGGBB in a 32-bit word, which SDL calls RGB888.
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                                        static_cast<int>(width), static_cast<int>(height))
                                    : nullptr;
    if (!texture) {
        fprintf(stderr, "play_movie: no window (%s)\n", SDL_GetError());
        if (sound.device) SDL_CloseAudioDevice(sound.device);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        return 1;
    }
    SDL_RenderSetLogicalSize(renderer, static_cast<int>(width), static_cast<int>(height));

    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    std::vector<uint8_t> chunk;
    uint32_t frames = 0, pictures = 0, soundHash = 2166136261u;
    uint64_t soundBytes = 0;
    bool quit = false, playing = true;
    while (!quit) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) quit = true;
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_SPACE && playing) {
                movie->TogglePause();
                if (sound.device) SDL_PauseAudioDevice(sound.device, movie->IsPaused() ? 1 : 0);
            }
        }
        if (movie->IsPaused() || !movie->IsFrameDue()) {
            SDL_Delay(1);  // nothing in the library needs the time
            continue;
        }
        if (!playing) break;  // the last frame has had its full time
        // A frame found late is not converted (0): the previous picture stays on screen.
        if (movie->GetVideoFrame(0, 0, 0, width, height, static_cast<int32_t>(width * 4), pixels.data(),
                                 qobz::PixelFormat::Xrgb32)) {
            SDL_UpdateTexture(texture, nullptr, pixels.data(), static_cast<int>(width * 4));
            ++pictures;
        }
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        if (sound.device) {
            const int32_t size = movie->GetAudioSize(0);
            chunk.resize(size > 0 ? static_cast<size_t>(size) : 0);
            movie->GetAudioData(0, chunk.data(), static_cast<int32_t>(chunk.size()), nullptr, 0);
            soundHash = Hash(soundHash, chunk.data(), chunk.size());
            soundBytes += chunk.size();
            QueueSound(sound, chunk);
        }
        ++frames;
        if (frameLimit > 0 && frames >= static_cast<unsigned long>(frameLimit)) break;
        playing = movie->NextFrame();  // false at the end: wait until the last frame is due once more
    }

    printf("play_movie: %u frames played, %u pictures shown, %llu bytes of sound (hash %08x)\n", frames, pictures,
           static_cast<unsigned long long>(soundBytes), soundHash);
    if (sound.device) SDL_CloseAudioDevice(sound.device);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    movie->Close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long frameLimit = 0;
    if (argc == 4 && strcmp(argv[2], "--frames") == 0) frameLimit = strtol(argv[3], nullptr, 10);
    if ((argc != 2 && argc != 4) || (argc == 4 && frameLimit <= 0)) {
        fprintf(stderr, "usage: play_movie MOVIE [--frames N]\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "play_movie: %s\n", SDL_GetError());
        return 1;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) fprintf(stderr, "play_movie: no sound (%s)\n", SDL_GetError());
    qobz::MovieInterface* movie = Qb_New();
    const int result = movie ? Play(movie, argv[1], frameLimit) : 1;
    Qb_Delete(movie);
    SDL_Quit();
    return result;
}
