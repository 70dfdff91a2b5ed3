/* The host conversation of abi_scenario.h. Every call goes through the table as a C host writes it,
 * movie->vtbl->Op(QB_SELF(movie), ...), so a slot that moved or a convention that differs shows up
 * as a wrong answer or a crash here. Buffers handed to the library carry guard bytes on every side. */
#include "abi_scenario.h"

#include "abi_fixture.h"

/* Needs a variable named `host` in scope. A failure is counted and reported, but the function goes
   on, so a pointer that is used later needs its own test. The do-while form makes the macro one
   statement, which lets it follow an unbraced `if`. */
#define CHECK(condition)                      \
    do {                                      \
        ++host->checks;                       \
        if (!(condition)) {                   \
            ++host->failures;                 \
            host->fail(__LINE__, #condition); \
        }                                     \
    } while (0)

/* kGuard marks bytes the library must leave alone, kAudioRoom is the size of each sound buffer,
   and kVideoGap is the unused space after each picture row. */
enum { kGuard = 0xEE, kAudioRoom = 64, kVideoGap = 8 };

/* Destinations live outside the stack: hosts without a C runtime have no stack probes. */
static uint8_t audio1[kAudioRoom];
static uint8_t audio2[kAudioRoom];
/* Sized for the larger case, the whole picture at 4 bytes a pixel with a gap after each row, plus
   64 guard bytes at the end. */
static uint8_t picture[(QBT_VIDEO_WIDTH * 4 + kVideoGap) * QBT_VIDEO_HEIGHT + 64];
/* Two rooms, each a record between 16-byte guards, so that the results of two calls can be
   compared. */
static uint8_t statsRoom[2][16 + sizeof(QbPlaybackStats) + 16];

/* Digits come out lowest first and are then written in reverse: 305 yields 5, 0, 3 and becomes
   "305". The do loop makes 0 print as "0". `text` needs up to 11 bytes, ten digits for 4294967295
   and the terminator. */
void QbtDecimal(uint32_t value, char* text) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *text++ = digits[--count];
    *text = 0;
}

static void Fill(uint8_t* bytes, uint32_t count, uint8_t value) {
    uint32_t i;
    for (i = 0; i < count; ++i) bytes[i] = value;
}

/* A count of zero gives 1, which HoldsSound relies on when a region is filled to its last byte. */
static int AllEqual(const uint8_t* bytes, uint32_t count, uint8_t value) {
    uint32_t i;
    for (i = 0; i < count; ++i)
        if (bytes[i] != value) return 0;
    return 1;
}

static int SameBytes(const uint8_t* a, const uint8_t* b, uint32_t count) {
    uint32_t i;
    for (i = 0; i < count; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

/* A null `text` matches nothing, not even an empty string. A shorter `text` fails at its
   terminator, so it is not read past its end; a longer one fails at the final test. */
static int SameText(const char* text, const char* expected) {
    if (!text) return 0;
    while (*expected)
        if (*text++ != *expected++) return 0;
    return *text == 0;
}

/* Whether sound track `track` holds frame `frame`'s sound, checked through GetAudioSize and through
 * GetAudioData split over two regions at `split` bytes. */
static int HoldsSound(QbMovie* movie, int track, int frame, int32_t split) {
    int32_t size = QBT_SOUND_SIZE(track, frame);
    int32_t i;
    /* Checked first because the size decides how many bytes are compared below and where the
       guards begin. */
    if (movie->vtbl->GetAudioSize(QB_SELF(movie), track) != size) return 0;
    Fill(audio1, kAudioRoom, kGuard);
    Fill(audio2, kAudioRoom, kGuard);
    /* The second region is declared 8 bytes shorter than its buffer, so a write past the declared
       size still lands in guard bytes that are checked. */
    movie->vtbl->GetAudioData(QB_SELF(movie), track, audio1, split, audio2, kAudioRoom - 8);
    for (i = 0; i < size; ++i) {
        /* With a split of 7, byte 6 is expected at audio1[6] and byte 7 at audio2[0]. */
        uint8_t got = i < split ? audio1[i] : audio2[i - split];
        if (got != QBT_SOUND_BYTE(track, frame, i)) return 0;
    }
    /* When the first region holds the whole sound, the second must be untouched. Otherwise the
       first must be filled exactly to `split` and the second must hold just the remainder. */
    if (split >= size)
        return AllEqual(audio1 + size, kAudioRoom - size, kGuard) && AllEqual(audio2, kAudioRoom, kGuard);
    return AllEqual(audio1 + split, kAudioRoom - split, kGuard) &&
           AllEqual(audio2 + (size - split), kAudioRoom - (size - split), kGuard);
}

/* What an object without a movie must answer. It is used on a new object, after failed opens and
   after Close, so all three must look the same to a host. */
static void CheckEmptyObject(QbtHost* host, QbMovie* movie) {
    const QbMovieHeader* header = movie->vtbl->GetMovieHeader(QB_SELF(movie));
    /* The header pointer is non-null even without a movie, unlike the name and info pointers. */
    CHECK(header != 0);
    CHECK(movie->vtbl->GetName(QB_SELF(movie)) == 0);
    CHECK(movie->vtbl->GetInfo(QB_SELF(movie)) == 0);
    CHECK(movie->vtbl->GetTrackCount(QB_SELF(movie), QB_TRACK_ALL) == 0);
    CHECK(movie->vtbl->GetTrackDescriptor(QB_SELF(movie), 0, QB_TRACK_ALL) == 0);
    CHECK(movie->vtbl->NextFrame(QB_SELF(movie)) == 0);
    CHECK(movie->vtbl->Rewind(QB_SELF(movie)) == 1);
    CHECK(movie->vtbl->GetAudioSize(QB_SELF(movie), 0) == 0);
    Fill(audio1, kAudioRoom, kGuard);
    /* The null second region has size 0. Without a movie, nothing may be written to the first one
       either. */
    movie->vtbl->GetAudioData(QB_SELF(movie), 0, audio1, kAudioRoom, 0, 0);
    CHECK(AllEqual(audio1, kAudioRoom, kGuard));
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 0, QB_TRACK_ALL) == 0);
}

/* Expects the movie to be freshly opened from the fixture. The index given to the table counts
   within the kinds selected by the mask, so the same track is reached under different numbers. */
static void CheckHeaderAndTracks(QbtHost* host, QbMovie* movie) {
    const QbMovieHeader* header = movie->vtbl->GetMovieHeader(QB_SELF(movie));
    const QbTrackDescriptor* video;
    const QbTrackDescriptor* voice;
    const QbTrackDescriptor* music;
    CHECK(header != 0 && header->headerWord == QBT_HEADER_WORD && header->frameRate == QBT_FRAME_RATE);
    CHECK(SameText(movie->vtbl->GetName(QB_SELF(movie)), QBT_MOVIE_NAME));
    CHECK(SameText(movie->vtbl->GetInfo(QB_SELF(movie)), QBT_MOVIE_INFO));

    CHECK(movie->vtbl->GetTrackCount(QB_SELF(movie), QB_TRACK_VIDEO) == 1);
    CHECK(movie->vtbl->GetTrackCount(QB_SELF(movie), QB_TRACK_SOUND) == 2);
    CHECK(movie->vtbl->GetTrackCount(QB_SELF(movie), QB_TRACK_ALL) == 3);
    /* An empty mask selects no track, so the count is 0 although the movie has three. */
    CHECK(movie->vtbl->GetTrackCount(QB_SELF(movie), 0) == 0);

    video = movie->vtbl->GetTrackDescriptor(QB_SELF(movie), 0, QB_TRACK_VIDEO);
    CHECK(video != 0 && video->kind == QB_TRACK_VIDEO && video->header.video.trackNumber == QBT_VIDEO_NUMBER &&
          video->header.video.width == QBT_VIDEO_WIDTH && video->header.video.height == QBT_VIDEO_HEIGHT);
    /* Index 1 among all tracks is the first sound track, because the video track takes index 0.
       Index 1 among sound tracks, below, is the second one. */
    voice = movie->vtbl->GetTrackDescriptor(QB_SELF(movie), 1, QB_TRACK_ALL);
    CHECK(voice != 0 && voice->kind == QB_TRACK_SOUND && voice->header.audio.trackNumber == QBT_SOUND0_NUMBER &&
          voice->header.audio.coding == 0 && voice->header.audio.channels == 1 &&
          voice->header.audio.sampleRate == QBT_SOUND0_RATE && voice->header.audio.bitsPerSample == 16);
    music = movie->vtbl->GetTrackDescriptor(QB_SELF(movie), 1, QB_TRACK_SOUND);
    CHECK(music != 0 && music->kind == QB_TRACK_SOUND && music->header.audio.trackNumber == QBT_SOUND1_NUMBER &&
          music->header.audio.channels == 2 && music->header.audio.sampleRate == QBT_SOUND1_RATE &&
          music->header.audio.bitsPerSample == 8);
    /* With two sound tracks, index 2 is the first one out of range. Negative indexes must be
       refused too. */
    CHECK(movie->vtbl->GetTrackDescriptor(QB_SELF(movie), 2, QB_TRACK_SOUND) == 0);
    CHECK(movie->vtbl->GetTrackDescriptor(QB_SELF(movie), -1, QB_TRACK_ALL) == 0);

    CHECK(SameText(movie->vtbl->GetTrackName(QB_SELF(movie), 0, QB_TRACK_VIDEO), QBT_VIDEO_NAME));
    CHECK(SameText(movie->vtbl->GetTrackInfo(QB_SELF(movie), 0, QB_TRACK_VIDEO), QBT_VIDEO_INFO));
    CHECK(SameText(movie->vtbl->GetTrackName(QB_SELF(movie), 0, QB_TRACK_SOUND), QBT_SOUND0_NAME));
    CHECK(SameText(movie->vtbl->GetTrackInfo(QB_SELF(movie), 1, QB_TRACK_ALL), QBT_SOUND0_INFO));
    CHECK(SameText(movie->vtbl->GetTrackName(QB_SELF(movie), 2, QB_TRACK_ALL), QBT_SOUND1_NAME));
    /* This track exists but has no info text, which is reported as null. The next check gets null
       for another reason: its index is out of range. */
    CHECK(movie->vtbl->GetTrackInfo(QB_SELF(movie), 1, QB_TRACK_SOUND) == 0);
    CHECK(movie->vtbl->GetTrackName(QB_SELF(movie), 2, QB_TRACK_SOUND) == 0);
}

/* The Xrgb32 word an RGB565 pixel converts to. */
static uint32_t Xrgb32(uint32_t p) { return ((p >> 11) << 19) | (((p >> 5) & 63) << 10) | ((p & 31) << 3); }

/* Puts the bytes together lowest first, whatever the alignment of `p`. The casts come before the
   shifts so that a high top byte does not overflow a signed int. */
static uint32_t Load32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Copies frame `frame`'s whole picture in Xrgb32 and a part of it (crossing blocks both ways) in
 * Rgb565, each into rows followed by a gap, and checks every pixel, every gap and the guard after. */
static void CheckPictures(QbtHost* host, QbMovie* movie, int frame) {
    const int32_t pitch = QBT_VIDEO_WIDTH * 4 + kVideoGap;
    /* Columns 4 to 19 and rows 6 to 9. With 8-pixel blocks this touches block columns 0, 1 and 2
       and block rows 0 and 1. */
    const uint32_t partX = 4, partY = 6, partWidth = 16, partHeight = 4;
    /* 16 pixels of 2 bytes and the 8-byte gap make 40 bytes a row. */
    const int32_t partPitch = partWidth * 2 + kVideoGap;
    uint32_t row, column;
    /* Flags collect the result over all pixels, so a bad picture reports one failure and not one
       per pixel. */
    int pixelsRight = 1, gapsKept = 1;
    Fill(picture, sizeof picture, kGuard);
    CHECK(movie->vtbl->GetVideoFrame(QB_SELF(movie), 0, 0, 0, QBT_VIDEO_WIDTH, QBT_VIDEO_HEIGHT, pitch, picture,
                                     QB_PIXEL_XRGB32) == 1);
    for (row = 0; row < QBT_VIDEO_HEIGHT; ++row) {
        const uint8_t* line = picture + row * pitch;
        /* Dividing by 8 turns a pixel position into its block: column 12 in row 9 belongs to block
           column 1, block row 1. */
        for (column = 0; column < QBT_VIDEO_WIDTH; ++column)
            if (Load32(line + column * 4) != Xrgb32(QBT_BLOCK_COLOUR(frame, column / 8, row / 8))) pixelsRight = 0;
        if (!AllEqual(line + QBT_VIDEO_WIDTH * 4, kVideoGap, kGuard)) gapsKept = 0;
    }
    CHECK(pixelsRight);
    CHECK(gapsKept);
    CHECK(AllEqual(picture + pitch * QBT_VIDEO_HEIGHT, sizeof picture - pitch * QBT_VIDEO_HEIGHT, kGuard));

    /* The larger picture has left its pixels here, so the guard bytes must be laid down again. */
    Fill(picture, sizeof picture, kGuard);
    CHECK(movie->vtbl->GetVideoFrame(QB_SELF(movie), 0, (int32_t)partX, (int32_t)partY, partWidth, partHeight,
                                     partPitch, picture, QB_PIXEL_RGB565) == 1);
    pixelsRight = gapsKept = 1;
    for (row = 0; row < partHeight; ++row) {
        const uint8_t* line = picture + row * partPitch;
        for (column = 0; column < partWidth; ++column) {
            /* The part's own offset is added before dividing: column 4 of the part is picture
               column 8, the first of block 1, and row 2 is picture row 8. */
            uint32_t expected = QBT_BLOCK_COLOUR(frame, (partX + column) / 8, (partY + row) / 8);
            if ((uint32_t)(line[column * 2] | line[column * 2 + 1] << 8) != expected) pixelsRight = 0;
        }
        if (!AllEqual(line + partWidth * 2, kVideoGap, kGuard)) gapsKept = 0;
    }
    CHECK(pixelsRight);
    CHECK(gapsKept);
    /* The part uses 4 rows of 40 bytes, so everything from byte 160 on must still be guard bytes. */
    CHECK(AllEqual(picture + partPitch * partHeight, sizeof picture - partPitch * partHeight, kGuard));
}

/* Slot 22 twice, into records filled beforehand with different bytes: both calls must write the same
 * 48 bytes (so every byte was written), nothing around them, and nothing over the object. */
static void CheckStatistics(QbtHost* host, QbMovie* movie, float frameRate) {
    /* As many bytes as the record has, so a record written over the start of the object would be
       noticed. */
    uint8_t object[48];
    QbPlaybackStats* first = (QbPlaybackStats*)(statsRoom[0] + 16);
    QbPlaybackStats* second = (QbPlaybackStats*)(statsRoom[1] + 16);
    uint32_t frameNumber = movie->vtbl->GetFrameNumber(QB_SELF(movie));
    int i;
    Fill(statsRoom[0], sizeof statsRoom[0], 0xA5);
    Fill(statsRoom[1], sizeof statsRoom[1], 0x5A);
    /* The first call may still change the object, so its bytes are saved after it and compared
       after the second. */
    CHECK(QB_GET_STATISTICS(movie, first) == first);
    for (i = 0; i < 48; ++i) object[i] = ((const uint8_t*)movie)[i];
    CHECK(QB_GET_STATISTICS(movie, second) == second);
    CHECK(SameBytes((const uint8_t*)first, (const uint8_t*)second, sizeof(QbPlaybackStats)));
    CHECK(SameBytes(object, (const uint8_t*)movie, sizeof object));
    CHECK(AllEqual(statsRoom[0], 16, 0xA5) && AllEqual(statsRoom[0] + 16 + 48, 16, 0xA5));
    CHECK(AllEqual(statsRoom[1], 16, 0x5A) && AllEqual(statsRoom[1] + 16 + 48, 16, 0x5A));
    CHECK(first->frameRate == frameRate);
    /* Callers must have advanced at least one frame, since at frame 0 the subtraction would wrap. */
    CHECK(first->frames == frameNumber - 1);
    /* Reading statistics must not move the playback position. */
    CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == frameNumber);
}

/* The order of the addresses is a contract with whoever fills the array. A swapped entry would
   still compile, because the casts hide it, and the call would then go out with the wrong
   signature. */
void QbtSetExtensions(QbtExtensions* ext, void* const addresses[QBT_EXTENSION_COUNT]) {
    ext->getVersion = (uint32_t(QB_CDECL*)(void))addresses[0];
    ext->getMovieInfo = (int32_t(QB_CDECL*)(QbMovie*, QbMovieInfo*))addresses[1];
    ext->getPosition = (int32_t(QB_CDECL*)(QbMovie*, uint32_t*))addresses[2];
    ext->seekToFrame = (int32_t(QB_CDECL*)(QbMovie*, uint32_t, uint32_t))addresses[3];
    ext->getKeyFrames = (int32_t(QB_CDECL*)(QbMovie*, uint32_t*, uint32_t, uint32_t*))addresses[4];
    ext->openStream = (int32_t(QB_CDECL*)(QbMovie*, const QbStreamFunctions*, void*, const QbOpenOptions*))addresses[5];
    ext->openFileRange =
        (int32_t(QB_CDECL*)(QbMovie*, const char*, uint64_t, uint64_t, const QbOpenOptions*))addresses[6];
    ext->getLastError = (int32_t(QB_CDECL*)(QbMovie*))addresses[7];
}

/* The host's reading functions for QbX_OpenStream: the fixture's bytes in memory. */
static int64_t QBX_CALLBACK StreamRead(void* user, uint64_t offset, void* buffer, uint32_t size) {
    QbtHost* host = (QbtHost*)user;
    uint8_t* out = (uint8_t*)buffer;
    uint32_t i, start;
    /* Tested before the offset is narrowed to 32 bits; otherwise an offset of 4294967296 would
       turn into 0 and return the movie's beginning. */
    if (offset >= host->movieSize) return 0;
    start = (uint32_t)offset;
    /* Cannot wrap, because `start` lies below the movie's size here. With 100 bytes, a request for
       32 at offset 90 is cut to 10. */
    if (size > host->movieSize - start) size = host->movieSize - start;
    for (i = 0; i < size; ++i) out[i] = host->movie[start + i];
    return size;
}

static int64_t QBX_CALLBACK StreamSize(void* user) { return ((QbtHost*)user)->movieSize; }

/* Only counts, because the bytes belong to the host. CheckExtensions uses the count to see when
   the library lets go of each stream. */
static void QBX_CALLBACK StreamClose(void* user) { ++((QbtHost*)user)->streamCloses; }

/* Plays the open movie's frames from `from` to the end, checking each picture and sound. */
static void CheckPlaysFrom(QbtHost* host, QbMovie* movie, int from) {
    int frame;
    /* No frame of the fixture has this number, so a call that succeeds without writing the
       position is caught. */
    uint32_t position = 99;
    CHECK(host->ext.getPosition(movie, &position) == QBX_OK && position == (uint32_t)from);
    CheckPictures(host, movie, from);
    /* The caller must have enabled the tracks, and the movie must be open without loops, or the
       last check below would not see the end. */
    CHECK(HoldsSound(movie, 0, from, 9));
    for (frame = from + 1; frame < QBT_FRAMES; ++frame) {
        CHECK(movie->vtbl->NextFrame(QB_SELF(movie)) == 1);
        CheckPictures(host, movie, frame);
        CHECK(HoldsSound(movie, 0, frame, 2));
    }
    CHECK(movie->vtbl->NextFrame(QB_SELF(movie)) == 0);
}

/* Every extension function, through the addresses the host found. */
static void CheckExtensions(QbtHost* host, QbMovie* movie) {
    /* The order jumps to the last frame, goes back twice and then forward, so seeking is tested in
       both directions. */
    static const int order[QBT_FRAMES] = {3, 1, 0, 2};
    QbMovieInfo info;
    QbStreamFunctions functions;
    QbOpenOptions options;
    uint32_t keys[4], count = 0, position = 0, version;
    int i, track;

    version = host->ext.getVersion();
    CHECK(version != 0 && version < (1u << 24));
    /* The structure states its own size, so this must be set before it is handed over. */
    info.structSize = sizeof info;
    CHECK(host->ext.getMovieInfo(0, &info) == QBX_ERROR_ARGUMENT);
    /* The object must come in without a movie: these two calls test that state. */
    CHECK(host->ext.getPosition(movie, &position) == QBX_ERROR_NO_MOVIE);
    CHECK(host->ext.seekToFrame(movie, 0, 0) == QBX_ERROR_NO_MOVIE);
    CHECK(movie->vtbl->OpenFile(QB_SELF(movie), "no such directory/no such movie.qobz", 0) == 1);
    /* The failed open went through the table, yet its reason is available from the extension
       function. */
    CHECK(host->ext.getLastError(movie) == QBX_ERROR_IO);

    options.frameRate = 0.0f;
    options.bufferSectors = 0;
    options.loopCount = 0;
    options.allowFrameSkip = 0;
    options.synchronousReading = 0;
    options.reserved[0] = options.reserved[1] = 0;
    CHECK(movie->vtbl->OpenMemory(QB_SELF(movie), host->movie, host->movieSize, &options) == 0);
    /* The successful open must replace the earlier I/O error. */
    CHECK(host->ext.getLastError(movie) == QBX_OK);
    /* Done right after opening, while the movie is at frame 0, because video tracks cannot be
       enabled later. */
    for (track = 0; track < 3; ++track) movie->vtbl->EnableTrack(QB_SELF(movie), track, QB_TRACK_ALL);
    CHECK(host->ext.getMovieInfo(movie, &info) == QBX_OK);
    CHECK(info.structSize == sizeof info && info.reserved == 0 && info.byteSize == host->movieSize);
    CHECK(info.frameCount == QBT_FRAMES && info.keyFrameCount == 1 && info.frameRate == QBT_FRAME_RATE);
    CHECK(info.duration == QBT_FRAMES / (double)QBT_FRAME_RATE && info.flags == 0);
    /* The capacity is 4 but one entry is expected: frame 0 is the fixture's only key frame. */
    CHECK(host->ext.getKeyFrames(movie, keys, 4, &count) == QBX_OK && count == 1 && keys[0] == 0);
    for (i = 0; i < QBT_FRAMES; ++i) {
        CHECK(host->ext.seekToFrame(movie, (uint32_t)order[i], 0) == QBX_OK);
        CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == (uint32_t)order[i]);
        CHECK(host->ext.getPosition(movie, &position) == QBX_OK && position == (uint32_t)order[i]);
        CheckPictures(host, movie, order[i]);
        CHECK(HoldsSound(movie, 0, order[i], 4));
        CHECK(HoldsSound(movie, 1, order[i], 7));
    }
    /* Frames count from 0, so QBT_FRAMES is the first number out of range. The next call passes a
       valid frame with a flag value that must be refused. */
    CHECK(host->ext.seekToFrame(movie, QBT_FRAMES, 0) == QBX_ERROR_RANGE);
    CHECK(host->ext.seekToFrame(movie, 1, 2) == QBX_ERROR_ARGUMENT);
    /* Goes to the key frame at or before frame 2, which is frame 0, so playing is checked from
       there. */
    CHECK(host->ext.seekToFrame(movie, 2, QBX_SEEK_KEY_FRAME) == QBX_OK);
    CheckPlaysFrom(host, movie, 0);

    /* Through the host's functions, on the reader thread and synchronously. */
    functions.structSize = sizeof functions;
    functions.reserved = 0;
    functions.read = StreamRead;
    functions.size = StreamSize;
    functions.close = StreamClose;
    /* Reset here because the same host may play the scenario several times. */
    host->streamCloses = 0;
    for (i = 0; i < 2; ++i) {
        options.synchronousReading = (uint8_t)i;
        CHECK(host->ext.openStream(movie, &functions, host, &options) == QBX_OK);
        /* Opening the second stream must close the first, so the count is 0 on the first pass and
           1 on the second. */
        CHECK(host->streamCloses == i);
        for (track = 0; track < 3; ++track) movie->vtbl->EnableTrack(QB_SELF(movie), track, QB_TRACK_ALL);
        CHECK(host->ext.seekToFrame(movie, 1, 0) == QBX_OK);
        /* Frame 1 is not a key frame, so its picture shows whether the seek through the host's
           functions decoded what it depends on. */
        CheckPlaysFrom(host, movie, 1);
    }
    CHECK(movie->vtbl->Close(QB_SELF(movie)) == 0);
    /* Close released the second stream, so each one was closed exactly once. */
    CHECK(host->streamCloses == 2);

    /* The fixture's file as a range of itself: all of it, and a range past its end. */
    CHECK(host->ext.openFileRange(movie, host->moviePath, 0, 0, &options) == QBX_OK);
    for (track = 0; track < 3; ++track) movie->vtbl->EnableTrack(QB_SELF(movie), track, QB_TRACK_ALL);
    CHECK(host->ext.seekToFrame(movie, 2, 0) == QBX_OK);
    CheckPlaysFrom(host, movie, 2);
    /* One byte starting at the file's end does not exist. The failed open also drops the movie
       that was playing, as the last check shows. */
    CHECK(host->ext.openFileRange(movie, host->moviePath, host->movieSize, 1, 0) == QBX_ERROR_RANGE);
    CHECK(host->ext.getLastError(movie) == QBX_ERROR_RANGE);
    CHECK(host->ext.getMovieInfo(movie, &info) == QBX_ERROR_NO_MOVIE);
}

/* The caller fills in the exports, the extensions, the movie and `fail`, and sets both counters
   first; the counters are added to, not cleared. The untyped parameter lets QbtRunMisaligned call
   this directly. */
void QbtPlayFixture(void* context) {
    QbtHost* host = (QbtHost*)context;
    /* A well-formed RIFF header of another format: the length 4 covers just the "AVI " that
       follows. */
    static const uint8_t notAMovie[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
    QbOpenOptions options;
    QbMovie* movie;
    QbMovie* other;
    int frame, track, advanced;

    /* Both delete exports must accept null. */
    host->cDelete(0);
    host->cppDelete(0);
    movie = host->cNew();
    CHECK(movie != 0);
    if (!movie) return;

    /* No movie open yet, then failed opens. */
    CheckEmptyObject(host, movie);
    CHECK(movie->vtbl->OpenFile(QB_SELF(movie), "no such directory/no such movie.qobz", 0) == 1);
    CHECK(movie->vtbl->OpenMemory(QB_SELF(movie), notAMovie, sizeof notAMovie, 0) == 1);
    CHECK(movie->vtbl->Close(QB_SELF(movie)) == 0);
    /* Failed opens must leave nothing behind, so the object passes the same checks as when it was
       new. */
    CheckEmptyObject(host, movie);

    /* Opened without options: the file's rate, no loops. The first frame is decoded already. */
    CHECK(movie->vtbl->OpenMemory(QB_SELF(movie), host->movie, host->movieSize, 0) == 0);
    CheckHeaderAndTracks(host, movie);
    CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == 0);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 0, QB_TRACK_ALL) == 0);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 1, QB_TRACK_SOUND) == 0);
    movie->vtbl->EnableTrack(QB_SELF(movie), 0, QB_TRACK_VIDEO);
    movie->vtbl->EnableTrack(QB_SELF(movie), 0, QB_TRACK_SOUND);
    /* Index 2 among all tracks is the second sound track, which the checks below reach as index 1
       among sound tracks. */
    movie->vtbl->EnableTrack(QB_SELF(movie), 2, QB_TRACK_ALL);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 0, QB_TRACK_VIDEO) == 1);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 1, QB_TRACK_ALL) == 1);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 1, QB_TRACK_SOUND) == 1);
    movie->vtbl->DisableTrack(QB_SELF(movie), 1, QB_TRACK_SOUND);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 1, QB_TRACK_SOUND) == 0);
    movie->vtbl->EnableTrack(QB_SELF(movie), 1, QB_TRACK_SOUND);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 5, QB_TRACK_ALL) == 0);

    /* Reopened with options on the open object: skipping off, so every picture is delivered. */
    options.frameRate = 0.0f;
    options.bufferSectors = 0;
    options.loopCount = 0;
    options.allowFrameSkip = 0;
    options.synchronousReading = 0;
    options.reserved[0] = options.reserved[1] = 0;
    CHECK(movie->vtbl->OpenMemory(QB_SELF(movie), host->movie, host->movieSize, &options) == 0);
    /* Opening again turns off the tracks that were enabled for the previous movie. */
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 0, QB_TRACK_SOUND) == 0);
    for (track = 0; track < 3; ++track) movie->vtbl->EnableTrack(QB_SELF(movie), track, QB_TRACK_ALL);
    CHECK(HoldsSound(movie, 0, 0, 7));
    CHECK(HoldsSound(movie, 1, 0, 100));
    /* The sound calls count sound tracks alone, so 2 is out of range here although the movie has
       three tracks. */
    CHECK(movie->vtbl->GetAudioSize(QB_SELF(movie), 2) == 0);
    Fill(audio1, kAudioRoom, kGuard);
    /* Negative sizes and a track that does not exist must both leave the buffer untouched. */
    movie->vtbl->GetAudioData(QB_SELF(movie), 0, audio1, -4, audio1, -4);
    movie->vtbl->GetAudioData(QB_SELF(movie), 2, audio1, kAudioRoom, 0, 0);
    CHECK(AllEqual(audio1, kAudioRoom, kGuard));
    CheckPictures(host, movie, 0);

    /* Frame by frame to the end; each frame's sound replaces the last. */
    for (frame = 1; frame < QBT_FRAMES; ++frame) {
        QbBool due = movie->vtbl->IsFrameDue(QB_SELF(movie));
        /* Whether a frame is due depends on the clock, so the answer is checked only for being a
           proper bool. */
        CHECK(due <= 1);
        CHECK(movie->vtbl->NextFrame(QB_SELF(movie)) == 1);
        CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == (uint32_t)frame);
        CHECK(HoldsSound(movie, 0, frame, 10));
        CHECK(HoldsSound(movie, 1, frame, 3));
        CheckPictures(host, movie, frame);
    }
    CHECK(movie->vtbl->NextFrame(QB_SELF(movie)) == 0);
    /* The failed advance still moves the counter, one past the last frame's number, while the last
       sound stays available. */
    CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == QBT_FRAMES);
    CHECK(HoldsSound(movie, 0, QBT_FRAMES - 1, 0));

    /* Pause holds the frame counter; NextFrame reports true meanwhile. */
    CHECK(movie->vtbl->IsPaused(QB_SELF(movie)) == 0);
    movie->vtbl->TogglePause(QB_SELF(movie));
    CHECK(movie->vtbl->IsPaused(QB_SELF(movie)) == 1);
    CHECK(movie->vtbl->NextFrame(QB_SELF(movie)) == 1);
    CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == QBT_FRAMES);
    movie->vtbl->TogglePause(QB_SELF(movie));
    CHECK(movie->vtbl->IsPaused(QB_SELF(movie)) == 0);
    CheckStatistics(host, movie, QBT_FRAME_RATE);

    /* Video tracks can be switched on only at frame 0, which Rewind brings back. */
    movie->vtbl->DisableTrack(QB_SELF(movie), 0, QB_TRACK_VIDEO);
    /* The counter stands at QBT_FRAMES here, so this call must have no effect. */
    movie->vtbl->EnableTrack(QB_SELF(movie), 0, QB_TRACK_VIDEO);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 0, QB_TRACK_VIDEO) == 0);
    CHECK(movie->vtbl->Rewind(QB_SELF(movie)) == 0);
    CHECK(movie->vtbl->GetFrameNumber(QB_SELF(movie)) == 0);
    /* Rewind decodes the first frame again, so its sound and picture are back without a call to
       NextFrame. */
    CHECK(HoldsSound(movie, 0, 0, 64));
    CheckPictures(host, movie, 0);
    movie->vtbl->EnableTrack(QB_SELF(movie), 0, QB_TRACK_VIDEO);
    CHECK(movie->vtbl->IsTrackEnabled(QB_SELF(movie), 0, QB_TRACK_VIDEO) == 1);

    /* A rate of our own and one loop: the frames play twice; the header keeps the file's rate. A
     * second object, made by the other export, plays the same bytes without disturbing the first. */
    options.frameRate = 12.5f;
    options.loopCount = 1;
    options.allowFrameSkip = 2;
    CHECK(movie->vtbl->OpenMemory(QB_SELF(movie), host->movie, host->movieSize, &options) == 0);
    CHECK(movie->vtbl->GetMovieHeader(QB_SELF(movie))->frameRate == QBT_FRAME_RATE);
    other = host->cppNew();
    CHECK(other != 0);
    if (other) CHECK(other->vtbl->OpenMemory(QB_SELF(other), host->movie, host->movieSize, 0) == 0);
    for (track = 0; track < 2; ++track) movie->vtbl->EnableTrack(QB_SELF(movie), track, QB_TRACK_SOUND);
    /* The limit of four playings ends the loop if the library never reports the end. */
    for (advanced = 0; advanced < 4 * QBT_FRAMES && movie->vtbl->NextFrame(QB_SELF(movie));) {
        ++advanced;
        /* The remainder follows the loop: with four frames, the fourth advance brings back frame
           0. */
        CHECK(HoldsSound(movie, 0, advanced % QBT_FRAMES, 5));
    }
    /* The first frame is there once the movie is open, so two playings of four frames take 7
       advances, not 8. */
    CHECK(advanced == 2 * QBT_FRAMES - 1);
    CheckStatistics(host, movie, 12.5f);
    if (other) {
        /* The first object has played to its end by now; the second must still be at its own first
           frame. */
        CHECK(other->vtbl->GetFrameNumber(QB_SELF(other)) == 0);
        CHECK(HoldsSound(other, 0, 0, 1));
        CHECK(other->vtbl->NextFrame(QB_SELF(other)) == 1);
        host->cppDelete(other);
    }

    /* Close, twice, leaves an empty object that can be deleted; deleting an open object is fine too. */
    CHECK(movie->vtbl->Close(QB_SELF(movie)) == 0);
    CHECK(movie->vtbl->Close(QB_SELF(movie)) == 0);
    CheckEmptyObject(host, movie);
    /* Relies on the object being empty, as just checked, and leaves it empty again. */
    CheckExtensions(host, movie);
    /* Opened once more so that the delete below meets an object that still holds a movie. */
    CHECK(movie->vtbl->OpenMemory(QB_SELF(movie), host->movie, host->movieSize, 0) == 0);
    host->cDelete(movie);
}
