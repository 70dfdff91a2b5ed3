/* qobz: playback of QOBZ movies (RIFF form "QOBZ").
 *
 * The C++ view of the library. A host creates a movie object with Qb_New, drives it through the 23
 * virtual operations of MovieInterface (their order is the binary interface and never changes), and
 * destroys it with Qb_Delete. C hosts use <qobz/qobz_c.h>, which describes the same object; both headers
 * may be included in one translation unit.
 *
 * Everything here uses fixed-width types only. Records are plain and their layout is pinned by the
 * static_asserts at the end of this file.
 *
 * The types live in namespace qobz. For hosts written against earlier versions of this header they are
 * also declared in the global namespace (MovieInterface, PixelFormat, ...); a host whose own names
 * clash defines QB_NO_GLOBAL_NAMES before including this header and writes qobz::MovieInterface and so
 * on. The exported functions are C functions and keep their names either way.
 */
#ifndef QOBZ_QOBZ_H
#define QOBZ_QOBZ_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of the exported functions: the C default, stated explicitly so that a host
 * compiled with another default still calls them correctly. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define QB_CDECL __cdecl
#else
#define QB_CDECL
#endif

/* Hosts of the Windows DLLs are compiled with Microsoft's C++ ABI, where a virtual operation returning
 * a 48-byte record by value takes `this` first and the result address second: on 32-bit Windows
 * `this` in ECX and the address on the stack, on 64-bit Windows `this` in RCX and the address in RDX.
 * GCC passes them the other way round on 64-bit Windows (the address in RCX, `this` in RDX). The
 * table declares slot 22 in the explicit form, which every compiler lays out as Microsoft's does for
 * the by-value one. */
#if defined(_WIN32)
#define QB_STATISTICS_BY_POINTER 1
#else
#define QB_STATISTICS_BY_POINTER 0
#endif

/* Hosts may define QB_API (for example as __declspec(dllimport)) before including this header. */
#ifndef QB_API
#define QB_API
#endif

namespace qobz {

/* Track kinds; track queries take a mask of them (1 video, 2 sound, 3 all). */
enum class TrackKind : uint32_t { Video = 1, Sound = 2 };

/* The kind masks the track queries take (kindMask). */
struct TrackKindMask {
    static constexpr uint32_t Video = static_cast<uint32_t>(TrackKind::Video);
    static constexpr uint32_t Sound = static_cast<uint32_t>(TrackKind::Sound);
    static constexpr uint32_t All = Video | Sound;
};

/* Pixel formats of GetVideoFrame's destination. */
enum class PixelFormat : uint32_t {
    Rgb555 = 1, /* 16 bits, 0RRRRRGGGGGBBBBB */
    Rgb565 = 2, /* 16 bits, RRRRRGGGGGGBBBBB */
    Xrgb32 = 3  /* 32 bits, 0x00RRGGBB */
};

/* Optional settings for OpenMemory and OpenFile; copied during the call. */
struct OpenOptions {
    float frameRate;            /* above 0: replaces the file's rate; otherwise the file's rate */
    uint32_t bufferSectors;     /* OpenFile: ring size in 2048-byte sectors, 128..4096, else 1024 */
    int32_t loopCount;          /* restarts after the last frame; negative loops until Close */
    uint8_t allowFrameSkip;     /* nonzero: frames found late are not converted */
    uint8_t synchronousReading; /* OpenFile, nonzero: no reader thread, refills inside NextFrame */
    uint8_t reserved[2];        /* set to 0 */
};

/* The movie's std_ chunk. */
struct MovieHeader {
    uint32_t headerWord; /* not interpreted by the library */
    float frameRate;     /* frames per second as stored in the file */
};

/* A video track's vtrk chunk, as stored in the file. */
struct VideoTrackHeader {
    uint32_t trackNumber;
    uint32_t reserved1[6];
    uint32_t width;
    uint32_t height;
    uint32_t reserved2[8];
};

/* A sound track's strk chunk, as stored in the file. */
struct AudioTrackHeader {
    uint32_t trackNumber;
    uint32_t coding; /* 0 PCM, 1 ADPCM */
    uint32_t reserved[5];
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
};

/* What GetTrackDescriptor returns: the kind, then the track's header as read from the file. A video
 * descriptor is 72 bytes, a sound descriptor 44; code that does not know the kind reads only `kind`
 * and the header's first field. */
struct TrackDescriptor {
    uint32_t kind;
    union {
        VideoTrackHeader video;
        AudioTrackHeader audio;
    };
};

/* Timing statistics returned by GetStatistics. */
struct PlaybackStats {
    float frameRate;
    float achievedFrameRate;
    float shownFrameRate;
    uint32_t frames;
    int32_t droppedFrames;
    float decodePercent;
    float convertPercent;
    float readPercent;
    uint32_t slowestFrame;
    uint32_t runnerUpFrame;
    float slowestFrameRate;
    float runnerUpFrameRate;
};

/* The movie object. Every operation of one object is called from one thread at a time. Pointers
 * returned by queries stay valid until Close, a new Open or Qb_Delete. Indexes count from 0 among the
 * tracks a kind mask selects, in file order. */
class MovieInterface {
public:
    /* 0: opens a movie held in the host's memory, read in place; the bytes must stay valid and
     * unchanged until Close. options may be null. Returns 0 when opened, 1 on failure. */
    virtual int32_t OpenMemory(const void* data, uint32_t size, const OpenOptions* options) = 0;
    /* 1: opens a movie file (a NUL-terminated path) and streams it. Returns 0 or 1. */
    virtual int32_t OpenFile(const char* path, const OpenOptions* options) = 0;
    /* 2: closes the movie and releases everything it holds. Always returns 0. */
    virtual int32_t Close() = 0;
    /* 3: restarts the movie: the first frame is decoded again with frame number 0, as after opening.
     * Returns 0 on success, 1 on failure or when no movie is open. */
    virtual int32_t Rewind() = 0;
    /* 4: the movie's header record; never null. Zero until a movie is opened; after Close it still
     * holds the closed movie's header, until the next open replaces it (with zeros if that fails). */
    virtual const MovieHeader* GetMovieHeader() = 0;
    /* 5: the movie's name, NUL-terminated bytes, or null. */
    virtual const char* GetName() = 0;
    /* 6: the movie's info text, or null. */
    virtual const char* GetInfo() = 0;
    /* 7: number of tracks whose kind has a bit in common with kindMask. */
    virtual int32_t GetTrackCount(uint32_t kindMask) = 0;
    /* 8: the track's descriptor, or null. */
    virtual const TrackDescriptor* GetTrackDescriptor(int32_t index, uint32_t kindMask) = 0;
    /* 9: the track's name, or null. */
    virtual const char* GetTrackName(int32_t index, uint32_t kindMask) = 0;
    /* 10: the track's info text, or null. */
    virtual const char* GetTrackInfo(int32_t index, uint32_t kindMask) = 0;
    /* 11: copies a rectangle of video track `track`'s most recent picture to destination, rows
     * `pitch` bytes apart (negative walks upwards), in `format`. Returns 0 when the frame was skipped
     * as late (nothing written), 1 otherwise. */
    virtual int32_t GetVideoFrame(int32_t track, int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t pitch,
                                  void* destination, PixelFormat format) = 0;
    /* 12: bytes of PCM that sound track `track` holds for the current frame. */
    virtual int32_t GetAudioSize(int32_t track) = 0;
    /* 13: copies that sound into region1 (length1 bytes) and the rest into region2 (length2 bytes). */
    virtual void GetAudioData(int32_t track, void* region1, int32_t length1, void* region2, int32_t length2) = 0;
    /* 14: enables a track; a video track only before the first NextFrame after opening or Rewind. */
    virtual void EnableTrack(int32_t index, uint32_t kindMask) = 0;
    /* 15: disables a track, at any time. */
    virtual void DisableTrack(int32_t index, uint32_t kindMask) = 0;
    /* 16: whether the track is enabled; false when there is no such track. */
    virtual bool IsTrackEnabled(int32_t index, uint32_t kindMask) = 0;
    /* 17: frames advanced by NextFrame since opening or the last restart. */
    virtual uint32_t GetFrameNumber() = 0;
    /* 18: advances to and decodes the next frame. False at the end of the movie; true when a frame
     * was decoded or playback is paused. */
    virtual bool NextFrame() = 0;
    /* 19: true when the host should show the frame it holds and advance. */
    virtual bool IsFrameDue() = 0;
    /* 20: pauses or resumes playback. */
    virtual void TogglePause() = 0;
    /* 21: whether playback is paused. */
    virtual bool IsPaused() = 0;
#if QB_STATISTICS_BY_POINTER
    /* 22: fills *out with the timing statistics and returns out. */
    virtual PlaybackStats* GetStatistics(PlaybackStats* out) = 0;
    /* By-value convenience over slot 22 (not a table entry). */
    PlaybackStats GetStatistics() {
        PlaybackStats stats;
        GetStatistics(&stats);
        return stats;
    }
#else
    /* 22: the timing statistics. */
    virtual PlaybackStats GetStatistics() = 0;
#endif

protected:
    /* Objects are destroyed by Qb_Delete, never through this class. The destructor is neither public
     * nor virtual, so it adds no table entry. */
    ~MovieInterface() = default;
};

} /* namespace qobz */

extern "C" {
/* Creates a movie object with no movie open; null when memory cannot be obtained. */
QB_API qobz::MovieInterface* QB_CDECL Qb_New(void);
/* Destroys a movie object (open or not), stopping any reader thread first. Null does nothing. */
QB_API void QB_CDECL Qb_Delete(qobz::MovieInterface* movie);
}

#ifndef QB_NO_GLOBAL_NAMES
using qobz::AudioTrackHeader;
using qobz::MovieHeader;
using qobz::MovieInterface;
using qobz::OpenOptions;
using qobz::PixelFormat;
using qobz::PlaybackStats;
using qobz::TrackDescriptor;
using qobz::TrackKind;
using qobz::TrackKindMask;
using qobz::VideoTrackHeader;
#endif

namespace qobz {
static_assert(sizeof(OpenOptions) == 16, "OpenOptions layout");
static_assert(offsetof(OpenOptions, bufferSectors) == 4, "OpenOptions layout");
static_assert(offsetof(OpenOptions, loopCount) == 8, "OpenOptions layout");
static_assert(offsetof(OpenOptions, allowFrameSkip) == 12, "OpenOptions layout");
static_assert(offsetof(OpenOptions, synchronousReading) == 13, "OpenOptions layout");
static_assert(sizeof(MovieHeader) == 8, "MovieHeader layout");
static_assert(offsetof(MovieHeader, frameRate) == 4, "MovieHeader layout");
static_assert(sizeof(VideoTrackHeader) == 68, "VideoTrackHeader layout");
static_assert(offsetof(VideoTrackHeader, width) == 28, "VideoTrackHeader layout");
static_assert(offsetof(VideoTrackHeader, height) == 32, "VideoTrackHeader layout");
static_assert(sizeof(AudioTrackHeader) == 40, "AudioTrackHeader layout");
static_assert(offsetof(AudioTrackHeader, coding) == 4, "AudioTrackHeader layout");
static_assert(offsetof(AudioTrackHeader, channels) == 28, "AudioTrackHeader layout");
static_assert(offsetof(AudioTrackHeader, sampleRate) == 32, "AudioTrackHeader layout");
static_assert(offsetof(AudioTrackHeader, bitsPerSample) == 36, "AudioTrackHeader layout");
static_assert(sizeof(TrackDescriptor) == 72, "TrackDescriptor layout");
static_assert(offsetof(TrackDescriptor, video) == 4, "TrackDescriptor layout");
static_assert(4 + sizeof(AudioTrackHeader) == 44, "sound descriptor layout");
static_assert(sizeof(PlaybackStats) == 48, "PlaybackStats layout");
static_assert(offsetof(PlaybackStats, frames) == 12, "PlaybackStats layout");
static_assert(offsetof(PlaybackStats, decodePercent) == 20, "PlaybackStats layout");
static_assert(offsetof(PlaybackStats, slowestFrame) == 32, "PlaybackStats layout");
static_assert(offsetof(PlaybackStats, runnerUpFrameRate) == 44, "PlaybackStats layout");
} /* namespace qobz */

#endif /* QOBZ_QOBZ_H */
