// Movie layout writer.
#include "movie_writer.h"

#include <utility>

namespace qb {

// Builds the movie front to back through one chunk writer, whose RIFF form is opened on
// construction. Tracks are only recorded at first; the header that describes them goes out once,
// at the first BeginFrame or, failing that, in Finish. Each payload call then puts its number
// fields ahead of the caller's bytes and writes the result as one chunk, so it belongs between
// BeginFrame and EndFrame.
MovieWriter::MovieWriter(float frameRate, uint32_t headerWord, std::string name, std::string info)
    : frameRate_(frameRate), headerWord_(headerWord), name_(std::move(name)), info_(std::move(info)) {
    writer_.BeginList("RIFF", "QOBZ");
}

void MovieWriter::AddVideoTrack(const VideoTrackSpec& track) {
    video_.push_back(track);
    order_.push_back(1);
}

void MovieWriter::AddAudioTrack(const AudioTrackSpec& track) {
    audio_.push_back(track);
    order_.push_back(2);
}

void MovieWriter::TextChunk(const char* tag, const std::string& text) {
    if (text.empty()) return;
    ByteBuilder b;
    b.Text(text);
    writer_.Chunk(tag, b.Data());
}

void MovieWriter::WriteHeader() {
    writer_.BeginList("LIST", "HEAD");
    writer_.BeginList("LIST", "HNFO");
    ByteBuilder std_;
    std_.U32(headerWord_).F32(frameRate_);
    writer_.Chunk("std_", std_.Data());
    TextChunk("name", name_);
    TextChunk("info", info_);
    writer_.EndList();
    writer_.BeginList("LIST", "TRK_");
    // Separate cursors restore the order of adding from two vectors: video, sound, video is
    // recorded as 1, 2, 1 and takes video_[0], audio_[0], video_[1].
    size_t v = 0, a = 0;
    for (int kind : order_) {
        if (kind == 1) {
            const VideoTrackSpec& s = video_[v++];
            writer_.BeginList("LIST", "VTRK");
            TextChunk("name", s.name);
            TextChunk("info", s.info);
            ByteBuilder h;
            h.U32(s.trackNumber);
            // The zero words hold later fields in place: width lands at byte 4 + 6 x 4 = 28,
            // height at 32, and the chunk data comes to 68 bytes.
            for (int i = 0; i < 6; ++i) h.U32(0);
            h.U32(s.width).U32(s.height);
            for (int i = 0; i < 8; ++i) h.U32(0);
            writer_.Chunk("vtrk", h.Data());
            writer_.EndList();
        } else {
            const AudioTrackSpec& s = audio_[a++];
            writer_.BeginList("LIST", "STRK");
            TextChunk("name", s.name);
            TextChunk("info", s.info);
            ByteBuilder h;
            h.U32(s.trackNumber).U32(s.coding);
            // Here five zero words follow two fields, so channels also starts at byte 28; the data
            // ends at 40.
            for (int i = 0; i < 5; ++i) h.U32(0);
            h.U32(s.channels).U32(s.sampleRate).U32(s.bitsPerSample);
            writer_.Chunk("strk", h.Data());
            writer_.EndList();
        }
    }
    writer_.EndList();  // TRK_
    writer_.EndList();  // HEAD
    // Left open on return, so that the FRAM lists nest inside it.
    writer_.BeginList("LIST", "MOVI");
    headerWritten_ = true;
}

void MovieWriter::BeginFrame() {
    if (!headerWritten_) WriteHeader();
    writer_.BeginList("LIST", "FRAM");
}

void MovieWriter::IFrame(uint32_t track, const std::vector<uint8_t>& payload) {
    ByteBuilder b;
    b.U32(track).Bytes(payload);
    writer_.Chunk("ifrm", b.Data());
}

void MovieWriter::PFrame(uint32_t track, const std::vector<uint8_t>& payload) {
    ByteBuilder b;
    b.U32(track).Bytes(payload);
    writer_.Chunk("pfrm", b.Data());
}

void MovieWriter::FramePiece(uint32_t track, uint32_t frameId, uint32_t totalSize, const uint8_t* piece, size_t size) {
    ByteBuilder b;
    // The piece's own size has no field: it is the chunk's data length less these 12 bytes.
    b.U32(track).U32(frameId).U32(totalSize).Bytes(piece, size);
    writer_.Chunk("cfrm", b.Data());
}

void MovieWriter::Sound(uint32_t track, uint32_t decodedSize, const std::vector<uint8_t>& samples) {
    ByteBuilder b;
    b.U32(track).U32(decodedSize).Bytes(samples);
    writer_.Chunk("snd_", b.Data());
}

// Must pair with BeginFrame, since the list it closes is whichever was opened last.
void MovieWriter::EndFrame() { writer_.EndList(); }

std::vector<uint8_t> MovieWriter::Finish() {
    // A movie without frames still gets its header, track lists and an empty MOVI list.
    if (!headerWritten_) WriteHeader();
    return writer_.Finish();
}

}  // namespace qb
