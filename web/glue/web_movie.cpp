// The web viewer's movie: see web_movie.h.
#include "web_movie.h"

#include <string.h>

#include <string>

#include "container/movie_limits.h"
#include "container/visible_size.h"
#include "movie_survey.h"
#include "pixel_expand.h"
#include "qobz/qobz_ext.h"

namespace qb::web {

namespace {

constexpr int32_t kVideoMask = 1;
constexpr int32_t kSoundMask = 2;

// Index among all tracks of the `index`-th track of the kind `mask` selects, or -1.
int32_t TrackIndex(MovieInterface* movie, int32_t mask, int32_t index) {
    if (index < 0) return -1;
    const int32_t count = movie->GetTrackCount(3);
    int32_t seen = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TrackDescriptor* d = movie->GetTrackDescriptor(i, 3);
        if (d == nullptr || (d->kind & static_cast<uint32_t>(mask)) == 0) continue;
        if (seen++ == index) return i;
    }
    return -1;
}

}  // namespace

WebMovie::WebMovie(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    // The survey says how many whole frames the file holds (and whether it is damaged) without
    // decoding anything; the library alone does not stop at a partial frame list.
    tool::MovieSurvey survey;
    std::string error;
    if (!tool::SurveyMovie(bytes_.data(), bytes_.size(), survey, error)) {
        damaged_ = true;
    } else {
        damaged_ = survey.Damaged();
        frameCount_ = survey.frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(survey.frames);
    }
    movie_ = Qb_New();
    if (movie_ == nullptr || bytes_.size() > UINT32_MAX) return;
    // Every frame is converted whatever the library's clock says: the page paces the pictures.
    OpenOptions options{};
    options.allowFrameSkip = 0;
    opened_ = movie_->OpenMemory(bytes_.data(), static_cast<uint32_t>(bytes_.size()), &options) == 0;
    if (!opened_) {
        frameCount_ = 0;
        return;
    }
    videoCount_ = movie_->GetTrackCount(kVideoMask);
    soundCount_ = movie_->GetTrackCount(kSoundMask);
    visible_.resize(videoCount_ > 0 ? static_cast<size_t>(videoCount_) : 0);
    for (int32_t v = 0; v < videoCount_; ++v) {
        const uint32_t width = CodedWidth(v), height = CodedHeight(v);
        const char* info = movie_->GetTrackInfo(v, kVideoMask);
        ReadVisibleSize(info, info != nullptr ? strlen(info) : 0, width, height, visible_[v].width, visible_[v].height);
    }
    uint32_t count = 0;
    if (QbX_GetKeyFrames(movie_, nullptr, 0, &count) == QBX_OK && count > 0) {
        keyFrames_.resize(count);
        if (QbX_GetKeyFrames(movie_, keyFrames_.data(), count, &count) != QBX_OK) count = 0;
        keyFrames_.resize(count < keyFrames_.size() ? count : keyFrames_.size());
    }
}

WebMovie::~WebMovie() {
    if (movie_ != nullptr) Qb_Delete(movie_);
}

float WebMovie::FrameRate() const { return opened_ ? movie_->GetMovieHeader()->frameRate : 0.0f; }

uint32_t WebMovie::VideoWidth(int32_t video) const {
    return video >= 0 && static_cast<size_t>(video) < visible_.size() ? visible_[video].width : 0;
}

uint32_t WebMovie::VideoHeight(int32_t video) const {
    return video >= 0 && static_cast<size_t>(video) < visible_.size() ? visible_[video].height : 0;
}

uint32_t WebMovie::CodedWidth(int32_t video) const {
    if (!opened_) return 0;
    const TrackDescriptor* d = movie_->GetTrackDescriptor(video, kVideoMask);
    // Pictures larger than any movie is made with are not shown (nor given room for).
    if (d == nullptr || d->video.width == 0 || d->video.height == 0 || d->video.width > kLargestPictureSide ||
        d->video.height > kLargestPictureSide)
        return 0;
    return d->video.width;
}

uint32_t WebMovie::CodedHeight(int32_t video) const {
    return CodedWidth(video) == 0 ? 0 : movie_->GetTrackDescriptor(video, kVideoMask)->video.height;
}

SoundFormat WebMovie::Sound(int32_t sound) const {
    SoundFormat f;
    if (!opened_) return f;
    const TrackDescriptor* d = movie_->GetTrackDescriptor(sound, kSoundMask);
    if (d == nullptr) return f;
    f.coding = d->audio.coding;
    // ADPCM decodes to one channel or to interleaved pairs; PCM passes its samples through.
    f.channels = d->audio.coding == 1 ? (d->audio.channels == 1 ? 1 : 2) : d->audio.channels;
    f.sampleRate = d->audio.sampleRate;
    f.bitsPerSample = d->audio.bitsPerSample;
    return f;
}

bool WebMovie::Rewind() {
    if (movie_->Rewind() != 0) return false;
    position_ = 0;
    return true;
}

bool WebMovie::Select(int32_t video, int32_t sound) {
    if (!opened_) return false;
    if (video >= videoCount_ || VideoWidth(video) == 0) video = -1;
    if (sound >= soundCount_) sound = -1;
    const uint32_t target = position_;
    // Video tracks can be switched on only before the first frame after a rewind.
    if (!Rewind()) return false;
    const int32_t count = movie_->GetTrackCount(3);
    for (int32_t i = 0; i < count; ++i) movie_->DisableTrack(i, 3);
    const int32_t videoTrack = TrackIndex(movie_, kVideoMask, video);
    const int32_t soundTrack = TrackIndex(movie_, kSoundMask, sound);
    if (videoTrack >= 0) movie_->EnableTrack(videoTrack, 3);
    if (soundTrack >= 0) movie_->EnableTrack(soundTrack, 3);
    video_ = video;
    sound_ = sound;
    picture_.assign(video >= 0 ? static_cast<size_t>(VideoWidth(video)) * VideoHeight(video) * 4 : 0, 0);
    return Seek(target < frameCount_ ? target : 0);
}

bool WebMovie::Advance() {
    if (!opened_ || position_ + 1 >= frameCount_) return false;
    if (!movie_->NextFrame()) return false;
    ++position_;
    return true;
}

bool WebMovie::Seek(uint32_t frame) {
    if (!opened_ || frame >= frameCount_) return false;
    if (frame == position_) return true;
    // Exact: the library decodes forward from the last restart point at or before the frame.
    if (QbX_SeekToFrame(movie_, frame, 0) == QBX_OK) {
        position_ = frame;
        return true;
    }
    // Where the library cannot seek (a damaged movie), exact positioning by decoding: back to the
    // first frame when the target lies behind, then forward frame by frame.
    if (frame < position_ && !Rewind()) return false;
    while (position_ < frame) {
        if (!Advance()) return false;
    }
    return true;
}

const uint8_t* WebMovie::Picture() {
    if (!opened_ || video_ < 0 || picture_.empty()) return nullptr;
    const uint32_t width = VideoWidth(video_), height = VideoHeight(video_);
    uint8_t* p = picture_.data();
    movie_->GetVideoFrame(video_, 0, 0, width, height, static_cast<int32_t>(width * 4), p, PixelFormat::Xrgb32);
    // Each channel stretched to 8 bits as the tool's exported pictures are (white is 255, not 248).
    for (size_t i = 0; i < picture_.size(); i += 4) {
        uint8_t rgb[3];
        tool::ExpandXrgbPixel(p + i, rgb);
        p[i] = rgb[0];
        p[i + 1] = rgb[1];
        p[i + 2] = rgb[2];
        p[i + 3] = 255;
    }
    return p;
}

const std::vector<uint8_t>& WebMovie::FrameSound() {
    soundBytes_.clear();
    if (!opened_ || sound_ < 0) return soundBytes_;
    const int32_t size = movie_->GetAudioSize(sound_);
    if (size <= 0 || size > kLargestSoundBytes) return soundBytes_;
    soundBytes_.resize(static_cast<size_t>(size));
    movie_->GetAudioData(sound_, soundBytes_.data(), size, nullptr, 0);
    return soundBytes_;
}

}  // namespace qb::web
