// Writes a whole movie: the RIFF form QOBZ with its HEAD list (movie information and track lists)
// and a MOVI list of FRAM lists holding ifrm, pfrm, cfrm and snd_ chunks. The payloads are made by
// the encoders (or by tests); this class only lays them out.
#ifndef QB_ENCODER_MOVIE_WRITER_H
#define QB_ENCODER_MOVIE_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "chunk_writer.h"

namespace qb {

struct VideoTrackSpec {
    uint32_t trackNumber = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string name;  // empty: no name chunk
    std::string info;  // empty: no info chunk
};

struct AudioTrackSpec {
    uint32_t trackNumber = 1;
    uint32_t coding = 1;  // 0 PCM, 1 ADPCM
    uint32_t channels = 1;
    uint32_t sampleRate = 22050;
    uint32_t bitsPerSample = 16;
    std::string name;
    std::string info;
};

class MovieWriter {
public:
    explicit MovieWriter(float frameRate, uint32_t headerWord = 0, std::string name = {}, std::string info = {});

    // Tracks, in file order; all before the first frame.
    void AddVideoTrack(const VideoTrackSpec& track);
    void AddAudioTrack(const AudioTrackSpec& track);

    // Frames. The first BeginFrame writes the header and opens MOVI.
    void BeginFrame();
    void IFrame(uint32_t track, const std::vector<uint8_t>& payload);
    void PFrame(uint32_t track, const std::vector<uint8_t>& payload);
    void FramePiece(uint32_t track, uint32_t frameId, uint32_t totalSize, const uint8_t* piece, size_t size);
    void Sound(uint32_t track, uint32_t decodedSize, const std::vector<uint8_t>& samples);
    void EndFrame();

    // Closes MOVI and the form and returns the movie's bytes.
    std::vector<uint8_t> Finish();

    // The underlying writer, for fixtures that need chunks this class does not make.
    ChunkWriter& Writer() { return writer_; }

private:
    void WriteHeader();
    void TextChunk(const char* tag, const std::string& text);

    float frameRate_;
    uint32_t headerWord_;
    std::string name_;
    std::string info_;
    std::vector<VideoTrackSpec> video_;
    std::vector<AudioTrackSpec> audio_;
    std::vector<int> order_;  // 1 video, 2 sound, in the order added
    bool headerWritten_ = false;
    ChunkWriter writer_;
};

}  // namespace qb

#endif  // QB_ENCODER_MOVIE_WRITER_H
