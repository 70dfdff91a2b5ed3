// A C++ host built with the Microsoft ABI against <qobz/qobz.h>, the hosts the table was frozen
// for: clang with --target=i686-pc-windows-msvc (or x86_64-pc-windows-msvc) lays out and calls
// virtual operations as Microsoft's compiler does. It plays the fixture through all 23 operations:
// on 32-bit Windows four times, with the stack at each misalignment in turn; on 64-bit Windows once
// directly and once through proxies that check the callee-saved registers. Slot 22 is called every
// way a C++ host may write it (through the by-value convenience, the pointer form, and a table that
// declares the slot by value), into records with guard bytes, while the object's first bytes are
// watched. The C header is included as well: both headers
// must live in one translation unit.
#include "qobz/qobz.h"
#include "qobz/qobz_c.h"
#include "qobz/qobz_ext.h"

#include "abi_fixture.h"
#include "msvc_host_support.h"

namespace {

struct Run {
    const QbtLoaded* loaded;
    int checks;
    int failures;
};

#define CHECK(condition)                                  \
    do {                                                  \
        ++run->checks;                                    \
        if (!(condition)) {                               \
            ++run->failures;                              \
            QbtPrint("abi_msvc_cpp_host.cpp:");           \
            QbtPrintNumber(__LINE__);                     \
            QbtPrint(": check failed: " #condition "\n"); \
        }                                                 \
    } while (0)

uint8_t audio1[64];
uint8_t audio2[64];
uint8_t picture[QBT_VIDEO_WIDTH * 4 * QBT_VIDEO_HEIGHT + 32];
uint8_t statsRoom[16 + sizeof(PlaybackStats) + 16];

void Fill(uint8_t* bytes, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = value;
}

bool AllEqual(const uint8_t* bytes, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] != value) return false;
    return true;
}

bool SameBytes(const void* a, const void* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (static_cast<const uint8_t*>(a)[i] != static_cast<const uint8_t*>(b)[i]) return false;
    return true;
}

bool SameText(const char* text, const char* expected) {
    if (!text) return false;
    while (*expected)
        if (*text++ != *expected++) return false;
    return *text == 0;
}

// Whether sound track `track` holds frame `frame`'s sound, split over two regions at `split`.
bool HoldsSound(MovieInterface* movie, int track, int frame, int32_t split) {
    const int32_t size = QBT_SOUND_SIZE(track, frame);
    if (movie->GetAudioSize(track) != size) return false;
    Fill(audio1, sizeof audio1, 0xEE);
    Fill(audio2, sizeof audio2, 0xEE);
    movie->GetAudioData(track, audio1, split, audio2, sizeof audio2);
    for (int32_t i = 0; i < size; ++i)
        if ((i < split ? audio1[i] : audio2[i - split]) != QBT_SOUND_BYTE(track, frame, i)) return false;
    return split >= size ? AllEqual(audio1 + size, sizeof audio1 - size, 0xEE) && AllEqual(audio2, sizeof audio2, 0xEE)
                         : AllEqual(audio2 + (size - split), sizeof audio2 - (size - split), 0xEE);
}

// The table as a host sees it whose header declares slot 22 returning the record by value: the
// compiler passes `this` and the result address in its own way, which the library must match.
class ByValueTable {
public:
    virtual void Slot0() = 0;
    virtual void Slot1() = 0;
    virtual void Slot2() = 0;
    virtual void Slot3() = 0;
    virtual void Slot4() = 0;
    virtual void Slot5() = 0;
    virtual void Slot6() = 0;
    virtual void Slot7() = 0;
    virtual void Slot8() = 0;
    virtual void Slot9() = 0;
    virtual void Slot10() = 0;
    virtual void Slot11() = 0;
    virtual void Slot12() = 0;
    virtual void Slot13() = 0;
    virtual void Slot14() = 0;
    virtual void Slot15() = 0;
    virtual void Slot16() = 0;
    virtual void Slot17() = 0;
    virtual void Slot18() = 0;
    virtual void Slot19() = 0;
    virtual void Slot20() = 0;
    virtual void Slot21() = 0;
    virtual PlaybackStats GetStatistics() = 0;
};

void CheckStatistics(Run* run, MovieInterface* movie, float frameRate) {
    uint8_t object[48];
    PlaybackStats* out = reinterpret_cast<PlaybackStats*>(statsRoom + 16);
    const uint32_t frameNumber = movie->GetFrameNumber();
    // The by-value form first: it fixes the end of the statistics period, so what follows is stable.
    const PlaybackStats byValue = movie->GetStatistics();
    for (int i = 0; i < 48; ++i) object[i] = reinterpret_cast<const uint8_t*>(movie)[i];
    const PlaybackStats declaredByValue = reinterpret_cast<ByValueTable*>(movie)->GetStatistics();
    CHECK(SameBytes(&declaredByValue, &byValue, sizeof byValue));
    CHECK(SameBytes(object, movie, sizeof object));
    Fill(statsRoom, sizeof statsRoom, 0xA5);
    CHECK(movie->GetStatistics(out) == out);
    CHECK(AllEqual(statsRoom, 16, 0xA5) && AllEqual(statsRoom + 16 + 48, 16, 0xA5));
    CHECK(SameBytes(out, &byValue, sizeof byValue));
    CHECK(SameBytes(object, movie, sizeof object));
    CHECK(byValue.frameRate == frameRate);
    CHECK(byValue.frames == frameNumber - 1);
    CHECK(movie->GetFrameNumber() == frameNumber);
}

// The extension functions through the C++ view of the object, as a C++ host declares them.
void CheckExtensions(Run* run) {
    const QbtLoaded* loaded = run->loaded;
    auto qbNew = reinterpret_cast<MovieInterface*(QB_CDECL*)()>(loaded->qbNew);
    auto qbDelete = reinterpret_cast<void(QB_CDECL*)(MovieInterface*)>(loaded->qbDelete);
    auto getMovieInfo = reinterpret_cast<int32_t(QB_CDECL*)(MovieInterface*, QbMovieInfo*)>(loaded->ext[1]);
    auto getPosition = reinterpret_cast<int32_t(QB_CDECL*)(MovieInterface*, uint32_t*)>(loaded->ext[2]);
    auto seekToFrame = reinterpret_cast<int32_t(QB_CDECL*)(MovieInterface*, uint32_t, uint32_t)>(loaded->ext[3]);
    auto openFileRange =
        reinterpret_cast<int32_t(QB_CDECL*)(MovieInterface*, const char*, uint64_t, uint64_t, const OpenOptions*)>(
            loaded->ext[6]);
    auto getLastError = reinterpret_cast<int32_t(QB_CDECL*)(MovieInterface*)>(loaded->ext[7]);

    MovieInterface* movie = qbNew();
    CHECK(movie != nullptr);
    if (!movie) return;
    OpenOptions options{};
    options.synchronousReading = 1;
    CHECK(openFileRange(movie, loaded->moviePath, 0, loaded->movieSize, &options) == QBX_OK);
    CHECK(getLastError(movie) == QBX_OK);
    movie->EnableTrack(0, 2);
    QbMovieInfo info{};
    info.structSize = sizeof info;
    CHECK(getMovieInfo(movie, &info) == QBX_OK);
    CHECK(info.frameCount == QBT_FRAMES && info.byteSize == loaded->movieSize && info.frameRate == QBT_FRAME_RATE);
    static const uint32_t order[] = {2, 3, 0, 1};
    for (uint32_t frame : order) {
        CHECK(seekToFrame(movie, frame, 0) == QBX_OK);
        uint32_t position = 99;
        CHECK(getPosition(movie, &position) == QBX_OK && position == frame);
        CHECK(movie->GetFrameNumber() == frame);
        CHECK(HoldsSound(movie, 0, static_cast<int>(frame), 6));
    }
    CHECK(seekToFrame(movie, QBT_FRAMES, 0) == QBX_ERROR_RANGE);
    CHECK(seekToFrame(movie, 3, QBX_SEEK_KEY_FRAME) == QBX_OK && movie->GetFrameNumber() == 0);
    CHECK(movie->NextFrame());
    CHECK(HoldsSound(movie, 0, 1, 3));
    qbDelete(movie);
}

void Play(void* context) {
    Run* run = static_cast<Run*>(context);
    const QbtLoaded* loaded = run->loaded;
    auto qbNew = reinterpret_cast<MovieInterface*(QB_CDECL*)()>(loaded->qbNew);
    auto qbDelete = reinterpret_cast<void(QB_CDECL*)(MovieInterface*)>(loaded->qbDelete);
    auto qbCNew = reinterpret_cast<QbMovie*(QB_CDECL*)()>(loaded->qbCNew);
    auto qbCDelete = reinterpret_cast<void(QB_CDECL*)(QbMovie*)>(loaded->qbCDelete);

    MovieInterface* movie = qbNew();
    CHECK(movie != nullptr);
    if (!movie) return;
    CHECK(movie->OpenFile("no such directory/no such movie.qobz", nullptr) == 1);
    CHECK(movie->Rewind() == 1);
    CHECK(movie->OpenMemory(loaded->movie, loaded->movieSize, nullptr) == 0);

    const MovieHeader* header = movie->GetMovieHeader();
    CHECK(header && header->headerWord == QBT_HEADER_WORD && header->frameRate == QBT_FRAME_RATE);
    CHECK(SameText(movie->GetName(), QBT_MOVIE_NAME));
    CHECK(SameText(movie->GetInfo(), QBT_MOVIE_INFO));
    CHECK(movie->GetTrackCount(1) == 1 && movie->GetTrackCount(2) == 2 && movie->GetTrackCount(3) == 3);
    const TrackDescriptor* video = movie->GetTrackDescriptor(0, 1);
    CHECK(video && video->kind == 1 && video->video.width == QBT_VIDEO_WIDTH &&
          video->video.height == QBT_VIDEO_HEIGHT && video->video.trackNumber == QBT_VIDEO_NUMBER);
    const TrackDescriptor* music = movie->GetTrackDescriptor(2, 3);
    CHECK(music && music->kind == 2 && music->audio.channels == 2 && music->audio.sampleRate == QBT_SOUND1_RATE);
    CHECK(movie->GetTrackDescriptor(3, 3) == nullptr);
    CHECK(SameText(movie->GetTrackName(1, 2), QBT_SOUND1_NAME));
    CHECK(SameText(movie->GetTrackInfo(0, 2), QBT_SOUND0_INFO));
    CHECK(movie->GetTrackName(2, 2) == nullptr);

    CHECK(!movie->IsTrackEnabled(0, 1));
    for (int track = 0; track < 3; ++track) movie->EnableTrack(track, 3);
    CHECK(movie->IsTrackEnabled(0, 1) && movie->IsTrackEnabled(1, 2));
    movie->DisableTrack(1, 2);
    CHECK(!movie->IsTrackEnabled(1, 2));
    movie->EnableTrack(1, 2);

    CHECK(movie->GetFrameNumber() == 0);
    CHECK(HoldsSound(movie, 0, 0, 7));
    Fill(picture, sizeof picture, 0xEE);
    const int32_t pitch = QBT_VIDEO_WIDTH * 4;
    const int32_t delivered =
        movie->GetVideoFrame(0, 0, 0, QBT_VIDEO_WIDTH, QBT_VIDEO_HEIGHT, pitch, picture, PixelFormat::Xrgb32);
    CHECK(delivered == 1);
    bool pixelsRight = true;
    for (uint32_t pixel = 0; pixel < QBT_VIDEO_WIDTH * QBT_VIDEO_HEIGHT; ++pixel) {
        const uint32_t p = QBT_BLOCK_COLOUR(0, pixel % QBT_VIDEO_WIDTH / 8, pixel / QBT_VIDEO_WIDTH / 8);
        const uint32_t expected = ((p >> 11) << 19) | (((p >> 5) & 63) << 10) | ((p & 31) << 3);
        const uint8_t* got = picture + pixel * 4;
        if ((got[0] | got[1] << 8 | got[2] << 16 | static_cast<uint32_t>(got[3]) << 24) != expected)
            pixelsRight = false;
    }
    CHECK(pixelsRight);
    CHECK(AllEqual(picture + pitch * QBT_VIDEO_HEIGHT, 32, 0xEE));

    for (int frame = 1; frame < QBT_FRAMES; ++frame) {
        const bool due = movie->IsFrameDue();
        CHECK(static_cast<uint8_t>(due) <= 1);
        CHECK(movie->NextFrame());
        CHECK(movie->GetFrameNumber() == static_cast<uint32_t>(frame));
        CHECK(HoldsSound(movie, 0, frame, 3) && HoldsSound(movie, 1, frame, 100));
    }
    CHECK(!movie->NextFrame());
    CHECK(!movie->IsPaused());
    movie->TogglePause();
    CHECK(movie->IsPaused());
    CHECK(movie->NextFrame());
    movie->TogglePause();
    CHECK(!movie->IsPaused());
    CheckStatistics(run, movie, QBT_FRAME_RATE);

    CHECK(movie->Rewind() == 0);
    CHECK(movie->GetFrameNumber() == 0);
    CHECK(HoldsSound(movie, 0, 0, 64));
    OpenOptions options = {12.5f, 0, 0, 0, 0, {0, 0}};
    CHECK(movie->OpenMemory(loaded->movie, loaded->movieSize, &options) == 0);
    CHECK(movie->NextFrame());
    CheckStatistics(run, movie, 12.5f);
    CHECK(movie->Close() == 0);
    CHECK(movie->GetName() == nullptr && movie->GetTrackCount(3) == 0);
    qbDelete(movie);

    // The C names hand out the same object; a C++ host may use them too.
    MovieInterface* viaC = reinterpret_cast<MovieInterface*>(qbCNew());
    CHECK(viaC != nullptr);
    if (viaC) {
        CHECK(viaC->OpenMemory(loaded->movie, loaded->movieSize, nullptr) == 0);
        CHECK(SameText(viaC->GetTrackName(0, 1), QBT_VIDEO_NAME));
        qbCDelete(reinterpret_cast<QbMovie*>(viaC));
    }
    qbDelete(nullptr);
    CheckExtensions(run);
}

}  // namespace

extern "C" int QbtMain(const QbtLoaded* loaded) {
    Run run = {loaded, 0, 0};
#if defined(_M_X64)
    // On the library's own objects, then through proxies that check every call's callee-saved
    // registers.
    Play(&run);
    QbtLoaded checked;
    QbtCheckedExports(loaded, &checked);
    run.loaded = &checked;
    Play(&run);
    run.failures += QbtCheckedVerdict();
#else
    for (uint32_t residue = 0; residue < 16; residue += 4) QbtRunMisaligned(Play, &run, residue);
#endif
    QbtPrint("abi_msvc_cpp_host: ");
    QbtPrintNumber(static_cast<uint32_t>(run.checks));
    QbtPrint(" checks, ");
    QbtPrintNumber(static_cast<uint32_t>(run.failures));
    QbtPrint(" failed\n");
    return run.failures == 0 && run.checks > 0 ? 0 : 1;
}
