// SDL2 window and sound for the player.
#include "sdl_player.h"

#include <SDL.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "bare_x.h"

namespace qb::tool {

namespace {
// SDL2 provides the window, the scaled picture, the text overlay, the sound queue and the keys.
// OpenWindow has to succeed before a picture is set or presented; OpenSound is separate, and with
// no device open the other sound calls do nothing. New pictures, overlay changes and window events
// only set redraw_, and Present draws everything and clears it. The handles are held untyped, and
// these three helpers cast them back for SDL.
SDL_Window* AsWindow(void* p) { return static_cast<SDL_Window*>(p); }
SDL_Renderer* AsRenderer(void* p) { return static_cast<SDL_Renderer*>(p); }
SDL_Texture* AsTexture(void* p) { return static_cast<SDL_Texture*>(p); }

// Standard error pointed at /dev/null for as long as the object lives: the sound library that SDL
// loads prints a page of messages when there is no sound card, before SDL reports the failure in
// its own words.
class QuietStandardError {
public:
    QuietStandardError() {
        // Text already buffered belongs to the real standard error, so it goes out before the
        // switch.
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
#if defined(_WIN32)
        const int null = open("NUL", O_WRONLY);
#else
        const int null = open("/dev/null", O_WRONLY);
#endif
        // The switch is made only when a saved copy exists, since the original could not be put
        // back without one.
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        // Anything still buffered from the quiet period is flushed into the null device before the
        // original returns.
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

// Digits and the few signs the overlay uses, 3x5 pixels, one row per entry, bit 2 the left pixel.
struct Glyph {
    char c;
    uint8_t rows[5];
};
// The rows of '1' are 2, 6, 2, 2, 7, in bits 010, 110, 010, 010, 111: a stem with a flag at its
// left and a foot. A sign used in OverlayText needs an entry here, or it shows as a gap.
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}}, {'.', {0, 0, 0, 0, 2}},
    {'/', {1, 1, 2, 4, 4}}, {'#', {5, 7, 5, 7, 5}}, {'|', {5, 5, 5, 5, 5}}, {'>', {4, 6, 7, 6, 4}},
    {' ', {0, 0, 0, 0, 0}},
};

// Rounding to whole tenths comes before the split, so a carry reaches the minutes: 59.96 becomes
// 600 tenths and prints 1:00.0, not 0:60.0. Minutes are not folded into hours, so 3600 seconds
// print as 60:00.0.
void Clock(std::string& out, double seconds) {
    const long tenths = static_cast<long>(seconds * 10 + 0.5);
    char buf[32];
    snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    out += buf;
}

// The overlay's text: a pause or play sign, the time and length, and the frame number.
std::string OverlayText(const OverlayState& o) {
    std::string text = o.paused ? "| " : "> ";
    Clock(text, o.seconds);
    // A length of zero or less is left out, and the time stands alone.
    if (o.duration > 0) {
        text += " / ";
        Clock(text, o.duration);
    }
    text += "  #" + std::to_string(o.frame);
    return text;
}

void DrawOverlay(SDL_Renderer* renderer, const OverlayState& o, int outW, int outH) {
    const std::string text = OverlayText(o);
    // At 640x480 the shorter side gives 480 / 160 = 3, so the signs are 15 pixels high; small
    // windows keep at least 2 per dot.
    const int pixel = std::max(2, std::min(outW, outH) / 160);  // about 1/30 of the window's height
    const int margin = 2 * pixel;
    // A sign takes four dots, three of picture and one of gap, and the gap after the last is taken
    // off.
    const int textW = static_cast<int>(text.size()) * 4 * pixel - pixel, textH = 5 * pixel;
    // The box is one margin taller than the text at top and bottom and stays one margin above the
    // window's edge: at 480 high it starts at 447, is 27 high and ends at 474.
    SDL_Rect box{margin, outH - textH - 3 * margin, textW + 2 * margin, textH + 2 * margin};
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 160);
    SDL_RenderFillRect(renderer, &box);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    int x = box.x + margin;
    for (char c : text) {
        for (const Glyph& g : kGlyphs) {
            if (g.c != c) continue;
            for (int row = 0; row < 5; ++row) {
                for (int col = 0; col < 3; ++col) {
                    if ((g.rows[row] >> (2 - col) & 1) == 0) continue;
                    SDL_Rect dot{x + col * pixel, box.y + margin + row * pixel, pixel, pixel};
                    SDL_RenderFillRect(renderer, &dot);
                }
            }
        }
        x += 4 * pixel;
    }
    // Present clears with the current draw colour, so leaving it white would turn the bars around
    // the next picture white.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

}  // namespace

// Each handle is tested, so this also cleans up after an OpenWindow that failed halfway. The
// texture goes before its renderer, the renderer before its window, and SDL itself last.
SdlPlayer::~SdlPlayer() {
    QuietStandardError quiet;
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (texture_ != nullptr) SDL_DestroyTexture(AsTexture(texture_));
    if (renderer_ != nullptr) SDL_DestroyRenderer(AsRenderer(renderer_));
    if (window_ != nullptr) SDL_DestroyWindow(AsWindow(window_));
    if (videoStarted_) SDL_Quit();
}

bool SdlPlayer::OpenWindow(const std::string& title, uint32_t width, uint32_t height, uint32_t scale, bool fullscreen,
                           std::string& error) {
    int started;
    {
        // Video drivers that find no display may print their own complaints before SDL gives up.
        QuietStandardError quiet;
        started = SDL_Init(SDL_INIT_VIDEO);
    }
    if (started != 0) {
        error = std::string("no display to play on (") + SDL_GetError() + ")";
        return false;
    }
    // Set before the later checks, so that a failure in them still leads to SDL_Quit in the
    // destructor.
    videoStarted_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = getenv("SDL_VIDEODRIVER");
    // SDL can fall back to a driver that shows nothing. Such a driver is accepted only when the
    // environment variable names exactly that one.
    if (driver != nullptr && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) &&
        (asked == nullptr || strcmp(asked, driver) != 0)) {
        error = std::string("no display to play on (SDL found only its '") + driver +
                "' driver, which shows nothing; set SDL_VIDEODRIVER=" + driver + " to play without a display)";
        return false;
    }
    width_ = width;
    height_ = height;
    // The product is made in 64 bits and then capped, so a width of 3000 at scale 8 asks for 16384
    // instead of 24000. The sides are capped separately; Present keeps the picture's shape
    // regardless.
    const int w = static_cast<int>(std::min<uint64_t>(uint64_t{width} * scale, 16384));
    const int h = static_cast<int>(std::min<uint64_t>(uint64_t{height} * scale, 16384));
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        error = std::string("cannot open a window (") + SDL_GetError() + ")";
        return false;
    }
    window_ = window;
    // ToggleFullscreen flips this flag, so it has to start out false for the call below to switch
    // fullscreen on.
    fullscreen_ = false;
    // Nearest-pixel scaling: pictures are shown as decoded, each pixel a square of screen pixels.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // SDL picks the renderer first; the software one is the fallback when that fails.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) {
        error = std::string("cannot draw in the window (") + SDL_GetError() + ")";
        return false;
    }
    renderer_ = renderer;
    // SDL2 reads the scaling hint when a texture is created, so the hint has to be set before this
    // call. The 16-bit format matches the pixels SetPicture takes.
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                             static_cast<int>(width), static_cast<int>(height));
    if (texture == nullptr) {
        error = std::string("cannot make a picture of ") + std::to_string(width) + "x" + std::to_string(height) + " (" +
                SDL_GetError() + ")";
        return false;
    }
    texture_ = texture;
    // After the renderer, which may make the window anew.
    coverScreen_ = OnBareX(window);
    // Has to follow the coverScreen_ test, which decides how the switch is made.
    if (fullscreen) ToggleFullscreen();
    // The window turns black before the first picture arrives, and the same colour later fills the
    // bars around it.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    return true;
}

bool SdlPlayer::OpenSound(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample, std::string& error) {
    QuietStandardError quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound device (") + SDL_GetError() + ")";
        return false;
    }
    // Refused before the casts below, which would cut larger values short. device_ is still unset,
    // so playing can go on in silence.
    if ((bitsPerSample != 8 && bitsPerSample != 16) || channels == 0 || channels > 8 || sampleRate == 0 ||
        sampleRate > 384000) {
        error = "the sound track's format (" + std::to_string(channels) + " channels, " + std::to_string(sampleRate) +
                " Hz, " + std::to_string(bitsPerSample) + " bits) cannot be played";
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(sampleRate);
    want.format = bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    SDL_AudioSpec have{};
    // SDL converts to whatever the device takes; the queue holds the track's own format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        error = std::string("cannot open the sound device (") + SDL_GetError() + ")";
        return false;
    }
    // Stereo at 16 bits makes 4 bytes a frame, and at 22050 Hz 88200 bytes a second.
    frameBytes_ = static_cast<size_t>(channels) * (bitsPerSample / 8);
    bytesPerSecond_ = frameBytes_ * sampleRate;
    // SDL opens a device paused, and nothing would be heard without this.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlPlayer::SetPicture(const uint16_t* pixels, int pitch) {
    SDL_UpdateTexture(AsTexture(texture_), nullptr, pixels, pitch);
    redraw_ = true;
}

void SdlPlayer::Present() {
    SDL_Renderer* renderer = AsRenderer(renderer_);
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer, &outW, &outH);
    // The largest rectangle of the picture's aspect ratio that fits, centred.
    SDL_Rect dest{0, 0, outW, outH};
    // Cross-multiplying compares the two shapes without fractions. For a 320x240 picture in
    // 1920x1080, 460800 exceeds 345600, so the height is filled, the width becomes 1440 and 240
    // pixels stay free on each side.
    if (uint64_t{static_cast<uint32_t>(outW)} * height_ > uint64_t{static_cast<uint32_t>(outH)} * width_) {
        dest.w = static_cast<int>(uint64_t{static_cast<uint32_t>(outH)} * width_ / height_);
    } else {
        dest.h = static_cast<int>(uint64_t{static_cast<uint32_t>(outW)} * height_ / width_);
    }
    dest.x = (outW - dest.w) / 2;
    dest.y = (outH - dest.h) / 2;
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, AsTexture(texture_), nullptr, &dest);
    if (overlayOn_) DrawOverlay(renderer, overlay_, outW, outH);
    SDL_RenderPresent(renderer);
    redraw_ = false;
}

void SdlPlayer::SetOverlay(const OverlayState& state) {
    // The seconds are left out of the test, so a change in them alone does not cause a redraw. The
    // state is stored even while the overlay is off, so switching it on shows the latest one.
    const bool changed = state.paused != overlay_.paused || state.frame != overlay_.frame;
    overlay_ = state;
    if (changed && overlayOn_) redraw_ = true;
}

void SdlPlayer::SetTitle(const std::string& title) {
    if (window_ != nullptr) SDL_SetWindowTitle(AsWindow(window_), title.c_str());
}

void SdlPlayer::ToggleOverlay() {
    overlayOn_ = !overlayOn_;
    redraw_ = true;
}

void SdlPlayer::ToggleFullscreen() {
    SDL_Window* window = AsWindow(window_);
    fullscreen_ = !fullscreen_;
    redraw_ = true;
    if (!coverScreen_) {
        SDL_SetWindowFullscreen(window, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        return;
    }
    // No window manager: a borderless window over the whole display, and back to where it was.
    if (fullscreen_) {
        // The window's place and size are saved before it is changed, as the way back depends on
        // them.
        SDL_GetWindowPosition(window, &windowedX_, &windowedY_);
        SDL_GetWindowSize(window, &windowedW_, &windowedH_);
        SDL_Rect bounds{0, 0, 0, 0};
        const int display = SDL_GetWindowDisplayIndex(window);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) return;
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowPosition(window, bounds.x, bounds.y);
        SDL_SetWindowSize(window, bounds.w, bounds.h);
        SDL_RaiseWindow(window);
    } else {
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, windowedW_, windowedH_);
        SDL_SetWindowPosition(window, windowedX_, windowedY_);
    }
}

void SdlPlayer::QueueSound(const uint8_t* bytes, size_t size) {
    if (device_ == 0 || size == 0) return;
    SDL_QueueAudio(device_, bytes, static_cast<Uint32>(std::min<size_t>(size, 0x7FFFFFFF)));
}

// The queue is in the track's own format, so this count can be divided by bytesPerSecond_ to get a
// time: 44100 bytes at 88200 a second are half a second still to be heard.
size_t SdlPlayer::QueuedSoundBytes() const { return device_ == 0 ? 0 : SDL_GetQueuedAudioSize(device_); }

void SdlPlayer::ClearSound() {
    if (device_ != 0) SDL_ClearQueuedAudio(device_);
}

void SdlPlayer::PauseSound(bool paused) {
    if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

PlayerKey SdlPlayer::PollKey() {
    SDL_Event event;
    // Events that mean nothing to the player are used up here until one gives a key; the rest stay
    // queued for the next call. None therefore means that the queue ran empty.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) return PlayerKey::Quit;
        if (event.type == SDL_WINDOWEVENT) {
            // Uncovering or resizing a window can lose what was drawn, so any window event asks
            // for a new drawing.
            redraw_ = true;
            continue;
        }
        // Repeats from a held key are ignored, so holding an arrow jumps once.
        if (event.type != SDL_KEYDOWN || event.key.repeat != 0) continue;
        switch (event.key.keysym.sym) {
            case SDLK_q:
            case SDLK_ESCAPE:
                return PlayerKey::Quit;
            case SDLK_SPACE:
            case SDLK_p:
                return PlayerKey::Pause;
            case SDLK_r:
            case SDLK_HOME:
                return PlayerKey::Rewind;
            case SDLK_l:
                return PlayerKey::Loop;
            case SDLK_PERIOD:
                return PlayerKey::Step;
            case SDLK_COMMA:
                return PlayerKey::StepBack;
            case SDLK_END:
                return PlayerKey::End;
            case SDLK_LEFT:
                return PlayerKey::Back10Seconds;
            case SDLK_RIGHT:
                return PlayerKey::Forward10Seconds;
            case SDLK_DOWN:
                return PlayerKey::BackMinute;
            case SDLK_UP:
                return PlayerKey::ForwardMinute;
            case SDLK_o:
                return PlayerKey::Overlay;
            case SDLK_f:
            case SDLK_F11:
                return PlayerKey::Fullscreen;
            // This leaves only the switch, and the loop goes on to the next event.
            default:
                break;
        }
    }
    return PlayerKey::None;
}

// With a null pointer SDL leaves the event in its queue, so a key that ends the wait is still
// there for PollKey.
void SdlPlayer::Wait(int milliseconds) { SDL_WaitEventTimeout(nullptr, milliseconds); }

uint32_t SdlPlayer::WindowId() const { return window_ == nullptr ? 0 : SDL_GetWindowID(AsWindow(window_)); }

}  // namespace qb::tool
