// The host behaviour shared by the whole-interface targets; see movie_driver.h.
#include "movie_driver.h"

#include <string.h>

#include "qobz/qobz_ext.h"

namespace qb {
namespace fuzz {
namespace {

constexpr uint32_t kMaxRectSide = 128;        // bounds the host's own buffers (and their cost)
constexpr int32_t kMaxAudioBytes = 16 << 20;  // sound the host is willing to hold
constexpr uint32_t kReopenFrames = 3;
constexpr uint32_t kVideoMask = 1;
constexpr uint32_t kSoundMask = 2;
constexpr uint32_t kAllMask = 3;

// The three bits ReadHostPlan takes for the index cover exactly these eight entries, and two bits
// cover the four loop counts below; change a table's length and its mask must change too.
const uint32_t kBufferSectors[8] = {0, 1, 127, 128, 129, 130, 4096, 4097};
const int32_t kLoopCounts[4] = {0, 1, 2, -1};

// Codes other than 1 and 2, including 0 and 4, which are not real formats, count as four bytes, so
// their buffer has the larger size.
uint32_t BytesPerPixel(uint32_t format) { return format == 1 || format == 2 ? 2 : 4; }

// Works on a movie in any state: DriveMovie calls it before the first open and after Close as well
// as through Play. The order of the folds is part of the checksum.
void FoldQueries(MovieInterface& movie, Checksum& sum) {
    const MovieHeader* header = movie.GetMovieHeader();
    if (header) sum.Fold(header, sizeof *header);
    sum.FoldString(movie.GetName());
    sum.FoldString(movie.GetInfo());
    const uint32_t masks[5] = {0, kVideoMask, kSoundMask, kAllMask, 0xFFFFFFFFu};
    for (uint32_t mask : masks) {
        const int32_t count = movie.GetTrackCount(mask);
        sum.FoldValue(static_cast<uint32_t>(count));
        // The loop below includes both ends, so a count of 2 asks for tracks -1, 0, 1 and 2, the
        // outer two being out of range. The cap bounds the work when a movie claims many tracks.
        const int32_t last = count < 64 ? count : 64;
        for (int32_t i = -1; i <= last; ++i) {
            const TrackDescriptor* descriptor = movie.GetTrackDescriptor(i, mask);
            if (descriptor) {
                // Only the kind and the first field are known to exist before the kind is read.
                sum.Fold(descriptor, 8);
                // The kind decides how many bytes may be read. Both lengths start at the
                // descriptor's beginning, so its first 8 bytes enter the sum twice.
                if (descriptor->kind == 1) sum.Fold(descriptor, 72);
                if (descriptor->kind == 2) sum.Fold(descriptor, 44);
            }
            sum.FoldString(movie.GetTrackName(i, mask));
            sum.FoldString(movie.GetTrackInfo(i, mask));
            sum.FoldValue(movie.IsTrackEnabled(i, mask));
        }
    }
}

void EnableAll(MovieInterface& movie) {
    const int32_t count = movie.GetTrackCount(kAllMask);
    for (int32_t i = -1; i <= count && i < 64; ++i) movie.EnableTrack(i, kAllMask);
}

// Switches off the odd track numbers: of three tracks 0 and 2 stay on, and a single track is left
// alone.
void DisableSome(MovieInterface& movie) {
    const int32_t count = movie.GetTrackCount(kAllMask);
    for (int32_t i = 1; i < count && i < 64; i += 2) movie.DisableTrack(i, kAllMask);
}

void FoldState(MovieInterface& movie, Checksum& sum) {
    sum.FoldValue(movie.GetFrameNumber());
    sum.FoldValue(movie.IsPaused());
    movie.IsFrameDue();  // depends on the clock: exercised, not folded
    const PlaybackStats stats = movie.GetStatistics();
    sum.FoldValue(stats.frames);
}

void ConvertPicture(MovieInterface& movie, int32_t track, uint32_t format, bool upwards, const HostPlan& plan,
                    Checksum& sum) {
    uint32_t width = plan.rectWidth;
    uint32_t height = plan.rectHeight;
    const TrackDescriptor* descriptor = movie.GetTrackDescriptor(track, kVideoMask);
    if (descriptor && descriptor->kind == 1) {
        if (width == 0) width = descriptor->video.width;
        if (height == 0) height = descriptor->video.height;
    }
    // Reached with 0 when the track has no video descriptor or its picture reports a zero side. A
    // height of 0 would make height - 1 wrap around in the size below.
    if (width == 0) width = 16;
    if (height == 0) height = 16;
    if (width > kMaxRectSide) width = kMaxRectSide;
    if (height > kMaxRectSide) height = kMaxRectSide;
    const size_t rowBytes = static_cast<size_t>(width) * BytesPerPixel(format);
    const size_t stride = rowBytes + plan.pitchPad;
    // The last row carries no padding, so the block ends at the last byte a correct conversion may
    // write. Width 10, format 1, height 4 and pitchPad 3 give rows of 20 bytes, a stride of 23 and
    // 23 * 3 + 20 = 89 bytes.
    ExactBlock destination(stride * (height - 1) + rowBytes, 0xC3);
    const int32_t pitch = upwards ? -static_cast<int32_t>(stride) : static_cast<int32_t>(stride);
    // With a negative pitch the first row lies highest in memory: in the 89-byte example rows
    // start at 69, 46, 23 and 0.
    uint8_t* first = upwards ? destination.data() + stride * (height - 1) : destination.data();
    sum.FoldValue(static_cast<uint32_t>(movie.GetVideoFrame(track, plan.rectX, plan.rectY, width, height, pitch, first,
                                                            static_cast<PixelFormat>(format))));
    // Folds the padding between rows too, so a stray write there changes the checksum; the fixed
    // fill keeps untouched bytes the same from run to run.
    sum.Fold(destination.data(), destination.size());
}

void FetchSound(MovieInterface& movie, int32_t track, const HostPlan& plan, Checksum& sum) {
    const int32_t size = movie.GetAudioSize(track);
    sum.FoldValue(static_cast<uint32_t>(size));
    // Hostile lengths and regions first: nothing may be written through them.
    movie.GetAudioData(track, nullptr, 0, nullptr, 0);
    movie.GetAudioData(track, nullptr, -1, nullptr, -7);
    // The size comes from the movie, so it is bounded before it is used for an allocation.
    if (size <= 0 || size > kMaxAudioBytes) return;
    {
        ExactBlock whole(static_cast<size_t>(size), 0x3C);
        movie.GetAudioData(track, whole.data(), size, nullptr, 0);
        sum.Fold(whole.data(), whole.size());
    }
    // Multiplied in 64 bits because 16 MiB * 255 does not fit in int32_t. A size of 1000 with
    // audioSplit 51 gives 200 and 800 bytes; 0 or 255 leaves one region empty.
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(size) * plan.audioSplit / 255);
    ExactBlock region1(static_cast<size_t>(first), 0x3C);
    ExactBlock region2(static_cast<size_t>(size - first), 0x3C);
    movie.GetAudioData(track, region1.data(), first, region2.data(), size - first);
    sum.Fold(region1.data(), region1.size());
    sum.Fold(region2.data(), region2.size());
    // Regions shorter than the sound: the rest is not delivered anywhere.
    if (size > 2) {
        ExactBlock shortRegion(static_cast<size_t>(size / 2), 0x3C);
        movie.GetAudioData(track, shortRegion.data(), size / 2, nullptr, 0);
        sum.Fold(shortRegion.data(), shortRegion.size());
    }
}

void ShowFrame(MovieInterface& movie, const HostPlan& plan, Checksum& sum) {
    const int32_t videoTracks = movie.GetTrackCount(kVideoMask);
    for (int32_t track = -1; track <= videoTracks && track < 8; ++track) {
        // No destination: nothing may be written.
        movie.GetVideoFrame(track, 0, 0, 16, 16, 32, nullptr, PixelFormat::Rgb565);
        for (uint32_t format = 0; format <= 4; ++format) {
            if (!(plan.formatMask & (1u << format))) continue;
            ConvertPicture(movie, track, format, false, plan, sum);
            ConvertPicture(movie, track, format, true, plan, sum);
        }
    }
    const int32_t soundTracks = movie.GetTrackCount(kSoundMask);
    for (int32_t track = -1; track <= soundTracks && track < 8; ++track) FetchSound(movie, track, plan, sum);
}

// The extension functions: the movie's information and key frames, then a seek to a target the
// plan picks (past the end at times), exact or to a key frame, and what the movie then holds.
void Seek(MovieInterface& movie, const HostPlan& plan, Checksum& sum) {
    QbMovieInfo info{};
    info.structSize = sizeof info;
    const int32_t result = QbX_GetMovieInfo(&movie, &info);
    sum.FoldValue(static_cast<uint32_t>(result));
    if (result == QBX_OK) {
        sum.FoldValue(info.frameCount);
        sum.FoldValue(info.keyFrameCount);
        sum.FoldValue(info.flags);
        sum.FoldValue(static_cast<uint32_t>(info.byteSize));
    }
    // Zeroed because all eight entries are folded, however many the call fills in.
    uint32_t keys[8] = {};
    uint32_t count = 0;
    sum.FoldValue(static_cast<uint32_t>(QbX_GetKeyFrames(&movie, keys, 8, &count)));
    sum.Fold(keys, sizeof keys);
    // The target runs from 0 to frameCount + 1. With 10 frames, audioSplit 3 and rectWidth 5 it is
    // 398 % 12 = 2. A frameCount of 0 still leaves a modulus of 2.
    const uint32_t target = (plan.audioSplit * 131u + plan.rectWidth) % (info.frameCount + 2);
    const uint32_t flags = plan.pitchPad & 1 ? QBX_SEEK_KEY_FRAME : 0;
    sum.FoldValue(static_cast<uint32_t>(QbX_SeekToFrame(&movie, target, flags)));
    uint32_t position = 0;
    sum.FoldValue(static_cast<uint32_t>(QbX_GetPosition(&movie, &position)));
    sum.FoldValue(position);
    ShowFrame(movie, plan, sum);
}

void Play(MovieInterface& movie, const HostPlan& plan, uint32_t frames, Checksum& sum) {
    FoldQueries(movie, sum);
    EnableAll(movie);
    for (uint32_t frame = 0; frame < frames; ++frame) {
        ShowFrame(movie, plan, sum);
        FoldState(movie, sum);
        if (plan.rewindMidway && frame == plan.rewindAt) {
            sum.FoldValue(static_cast<uint32_t>(movie.Rewind()));
            // Brings back the tracks DisableSome may have switched off after the first frame.
            EnableAll(movie);
            ShowFrame(movie, plan, sum);
        }
        // Does not depend on rewindMidway, but is skipped when playing ends before frame rewindAt.
        // Playing goes on from wherever the seek left the movie.
        if (frame == plan.rewindAt) Seek(movie, plan, sum);
        // The pause spans one NextFrame call and the next round's ShowFrame and FoldState, until
        // the second toggle. If playing ends in between, the movie is closed or deleted while
        // paused.
        if (plan.pause && frame == 1) movie.TogglePause();
        if (plan.pause && frame == 2) movie.TogglePause();
        if (!movie.NextFrame()) break;
        // Comes after NextFrame, so the first advance is made with the tracks EnableAll asked for.
        if (plan.disableAfterFirst && frame == 0) DisableSome(movie);
    }
    ShowFrame(movie, plan, sum);
    FoldState(movie, sum);
}

}  // namespace

// Inputs shorter than kControlBytes are all plan and leave an empty movie; 100 bytes split into 84
// and 16. The reads below use exactly 16 bytes, so a new field needs a larger kControlBytes, and
// reordering them changes what existing inputs mean.
HostPlan ReadHostPlan(const uint8_t* data, size_t size, size_t* movieSize) {
    const size_t tail = size < kControlBytes ? size : kControlBytes;
    *movieSize = size - tail;
    ControlBytes control(data + *movieSize, tail);
    HostPlan plan{};
    const uint8_t flags = control.U8();
    plan.passOptions = flags & 1;
    plan.options.allowFrameSkip = (flags >> 1) & 1;
    plan.options.synchronousReading = (flags >> 2) & 1;
    plan.rewindMidway = (flags >> 3) & 1;
    plan.pause = (flags >> 4) & 1;
    plan.disableAfterFirst = (flags >> 5) & 1;
    plan.reopen = (flags >> 6) & 1;
    plan.deleteOpen = (flags >> 7) & 1;
    const uint8_t loops = control.U8();
    // The byte packs the loop count in bits 0 and 1, the buffer size in bits 2 to 4, rawRate in
    // bit 5 and onDisk in bit 6. For example, 0x4D means loop count 1, 128 sectors, no raw rate
    // and onDisk set.
    plan.options.loopCount = kLoopCounts[loops & 3];
    plan.options.bufferSectors = kBufferSectors[(loops >> 2) & 7];
    const bool rawRate = loops & 0x20;
    plan.onDisk = loops & 0x40;
    plan.frameLimit = 1 + control.U8() % 64;
    plan.rewindAt = control.U8() % 16;
    // The signed cast gives offsets from -128 to 127, so 0xF0 becomes -16 and the rectangle can
    // start left of or above the picture.
    plan.rectX = static_cast<int8_t>(control.U8());
    plan.rectY = static_cast<int8_t>(control.U8());
    plan.rectWidth = control.U8();
    plan.rectHeight = control.U8();
    plan.pitchPad = control.U8() % 8;
    plan.audioSplit = control.U8();
    plan.formatMask = control.U8() & 0x1F;
    if (plan.formatMask == 0) plan.formatMask = 0x0E;  // the three real formats
    // Read even when rawRate is clear, so that stretch stays the sixteenth byte. The bits are
    // copied unchecked, whatever value they form.
    const uint32_t rateBits = control.U32();
    if (rawRate) memcpy(&plan.options.frameRate, &rateBits, sizeof rateBits);
    plan.stretch = control.U8();
    return plan;
}

void DriveMovie(const HostPlan& plan, OpenMovie open, void* context, Checksum& sum) {
    MovieInterface* movie = Qb_New();
    if (!movie) return;
    // A movie object with nothing open answers everything safely.
    FoldQueries(*movie, sum);
    ShowFrame(*movie, plan, sum);
    FoldState(*movie, sum);
    movie->NextFrame();
    movie->Rewind();

    const int32_t opened = open(*movie, plan.passOptions ? &plan.options : nullptr, context);
    sum.FoldValue(static_cast<uint32_t>(opened));
    if (opened == 0) Play(*movie, plan, plan.frameLimit, sum);
    // With both flags set, deletion of an open movie is left to the second open, since reopening
    // needs the Close below first.
    if (plan.deleteOpen && !plan.reopen) {
        Qb_Delete(movie);
        return;
    }
    // Also runs after a failed open, so Close is tried on an object with nothing open.
    sum.FoldValue(static_cast<uint32_t>(movie->Close()));
    FoldQueries(*movie, sum);
    if (plan.reopen) {
        // Uses null options whatever the plan says, and the same context as the first open.
        if (open(*movie, nullptr, context) == 0) Play(*movie, plan, kReopenFrames, sum);
        if (!plan.deleteOpen) movie->Close();
    }
    Qb_Delete(movie);
}

}  // namespace fuzz
}  // namespace qb
