// The player's window and sound device, through SDL2: a window showing RGB565 pictures scaled with
// their aspect ratio kept (nearest-pixel scaling, black bars), and a queued sound device.
#ifndef QB_TOOLS_SDL_PLAYER_H
#define QB_TOOLS_SDL_PLAYER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qb::tool {

enum class PlayerKey {
    None,
    Quit,
    Pause,
    Step,
    StepBack,
    Rewind,
    End,
    Back10Seconds,
    Forward10Seconds,
    BackMinute,
    ForwardMinute,
    Loop,
    Fullscreen,
    Overlay
};

// What the on-screen display shows: small, in a corner, over the picture.
struct OverlayState {
    bool paused = false;
    uint64_t frame = 0;   // the frame shown, counted from 0
    double seconds = 0;   // its time
    double duration = 0;  // the movie's length, 0 when unknown
};

class SdlPlayer {
public:
    SdlPlayer() = default;
    ~SdlPlayer();
    SdlPlayer(const SdlPlayer&) = delete;
    SdlPlayer& operator=(const SdlPlayer&) = delete;

    // Opens a window of scale x the picture size. False, with `error` set, when no display can be
    // used. SDL's offscreen and dummy video drivers show nothing, so they count as no display
    // unless SDL_VIDEODRIVER names them.
    bool OpenWindow(const std::string& title, uint32_t width, uint32_t height, uint32_t scale, bool fullscreen,
                    std::string& error);
    // Opens the sound device for the library's PCM output (8-bit unsigned or 16-bit signed).
    // False, with `error` set, when there is none; the player then goes on without sound. What
    // the system's sound library prints while SDL looks for a device is kept off the terminal.
    bool OpenSound(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample, std::string& error);

    // Copies a picture (width x height RGB565, rows `pitch` bytes apart) to the window's texture.
    void SetPicture(const uint16_t* pixels, int pitch);
    // Draws the texture scaled into the window, the overlay when it is on, and shows it.
    void Present();
    void SetOverlay(const OverlayState& state);
    void SetTitle(const std::string& title);
    void ToggleOverlay();
    bool OverlayOn() const { return overlayOn_; }
    bool NeedsRedraw() const { return redraw_; }

    void ToggleFullscreen();
    bool Fullscreen() const { return fullscreen_; }

    bool HasSound() const { return device_ != 0; }
    void QueueSound(const uint8_t* bytes, size_t size);
    size_t QueuedSoundBytes() const;
    void ClearSound();
    void PauseSound(bool paused);
    // Bytes of sound the device plays per second.
    size_t SoundBytesPerSecond() const { return bytesPerSecond_; }
    size_t SoundFrameBytes() const { return frameBytes_; }

    // The next key the user pressed (or a window close as Quit); None when there is none waiting.
    PlayerKey PollKey();
    // Waits for an event for at most `milliseconds`.
    void Wait(int milliseconds);
    // The window's identifier on the display, for diagnostics.
    uint32_t WindowId() const;

private:
    void* window_ = nullptr;    // SDL_Window*
    void* renderer_ = nullptr;  // SDL_Renderer*
    void* texture_ = nullptr;   // SDL_Texture*
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool fullscreen_ = false;
    bool coverScreen_ = false;  // fullscreen by covering the screen with the window (bare X)
    int windowedX_ = 0, windowedY_ = 0, windowedW_ = 0, windowedH_ = 0;
    bool overlayOn_ = false;
    OverlayState overlay_;
    bool redraw_ = true;
    bool videoStarted_ = false;
    uint32_t device_ = 0;  // SDL_AudioDeviceID
    size_t bytesPerSecond_ = 0;
    size_t frameBytes_ = 0;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_SDL_PLAYER_H
