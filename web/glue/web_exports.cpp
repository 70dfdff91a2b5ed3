// The functions the viewer's worker calls in the WebAssembly module: plain C names over one
// WebMovie per open file, and `qobz info` run on a file placed in the module's file system.
#include <emscripten/emscripten.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "commands.h"
#include "web_digest.h"
#include "web_movie.h"

using qb::web::WebMovie;

namespace {

std::vector<uint8_t> gIncoming;  // the bytes of the movie qbw_open takes next
std::string gText;               // the result of the last call that returns text
uint32_t gSoundBytes = 0;        // size of what qbw_sound returned last

}  // namespace

extern "C" {

// Room for the next movie's bytes, which the caller fills before qbw_open.
EMSCRIPTEN_KEEPALIVE uint8_t* qbw_buffer(uint32_t size) {
    gIncoming.assign(size, 0);
    return gIncoming.data();
}

EMSCRIPTEN_KEEPALIVE WebMovie* qbw_open() { return new WebMovie(std::move(gIncoming)); }
EMSCRIPTEN_KEEPALIVE void qbw_close(WebMovie* m) { delete m; }

EMSCRIPTEN_KEEPALIVE int qbw_opened(WebMovie* m) { return m->Opened(); }
EMSCRIPTEN_KEEPALIVE int qbw_damaged(WebMovie* m) { return m->Damaged(); }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_frame_count(WebMovie* m) { return m->FrameCount(); }
EMSCRIPTEN_KEEPALIVE float qbw_frame_rate(WebMovie* m) { return m->FrameRate(); }

EMSCRIPTEN_KEEPALIVE int qbw_video_count(WebMovie* m) { return m->VideoCount(); }
EMSCRIPTEN_KEEPALIVE int qbw_sound_count(WebMovie* m) { return m->SoundCount(); }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_video_width(WebMovie* m, int video) { return m->VideoWidth(video); }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_video_height(WebMovie* m, int video) { return m->VideoHeight(video); }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_sound_coding(WebMovie* m, int sound) { return m->Sound(sound).coding; }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_sound_channels(WebMovie* m, int sound) { return m->Sound(sound).channels; }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_sound_rate(WebMovie* m, int sound) { return m->Sound(sound).sampleRate; }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_sound_bits(WebMovie* m, int sound) { return m->Sound(sound).bitsPerSample; }

EMSCRIPTEN_KEEPALIVE int qbw_select(WebMovie* m, int video, int sound) { return m->Select(video, sound); }
EMSCRIPTEN_KEEPALIVE int qbw_selected_video(WebMovie* m) { return m->SelectedVideo(); }
EMSCRIPTEN_KEEPALIVE int qbw_selected_sound(WebMovie* m) { return m->SelectedSound(); }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_position(WebMovie* m) { return m->Position(); }
EMSCRIPTEN_KEEPALIVE int qbw_advance(WebMovie* m) { return m->Advance(); }
EMSCRIPTEN_KEEPALIVE int qbw_seek(WebMovie* m, uint32_t frame) { return m->Seek(frame); }

EMSCRIPTEN_KEEPALIVE const uint8_t* qbw_picture(WebMovie* m) { return m->Picture(); }
EMSCRIPTEN_KEEPALIVE uint32_t qbw_picture_bytes(WebMovie* m) { return static_cast<uint32_t>(m->PictureBytes()); }
// The sound of the frame held; its size is qbw_sound_bytes until the next call.
EMSCRIPTEN_KEEPALIVE const uint8_t* qbw_sound(WebMovie* m) {
    const std::vector<uint8_t>& sound = m->FrameSound();
    gSoundBytes = static_cast<uint32_t>(sound.size());
    return sound.data();
}
EMSCRIPTEN_KEEPALIVE uint32_t qbw_sound_bytes() { return gSoundBytes; }

EMSCRIPTEN_KEEPALIVE uint32_t qbw_key_frame_count(WebMovie* m) { return static_cast<uint32_t>(m->KeyFrames().size()); }
EMSCRIPTEN_KEEPALIVE const uint32_t* qbw_key_frames(WebMovie* m) { return m->KeyFrames().data(); }

// Plays the movie from its first frame to its last; the fingerprints are qbw_text.
EMSCRIPTEN_KEEPALIVE uint32_t qbw_play_through(WebMovie* m, int digests) {
    gText.clear();
    return qb::web::PlayThrough(*m, digests ? &gText : nullptr);
}
EMSCRIPTEN_KEEPALIVE const char* qbw_text() { return gText.c_str(); }

// `qobz info PATH` (with `json`: `--json`); what it prints goes to the module's standard output and
// error. Returns its exit code.
EMSCRIPTEN_KEEPALIVE int qbw_info(const char* path, int json) {
    std::string file = path;
    std::string flag = "--json";
    char* argv[] = {file.data(), flag.data()};
    return qb::tool::RunInfo(json ? 2 : 1, argv);
}

}  // extern "C"
