// Writes the movie that the host tests play (see abi_fixture.h) to the file named by its argument.
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "abi_fixture.h"
#include "movie_writer.h"
#include "pframe_writer.h"

namespace {

// The macros of abi_fixture.h derive both the length and each byte from track and frame, so code
// that shares them can compute the expected sound instead of storing it.
std::vector<uint8_t> SoundBytes(int track, int frame) {
    std::vector<uint8_t> bytes(QBT_SOUND_SIZE(track, frame));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = QBT_SOUND_BYTE(track, frame, static_cast<int>(i));
    return bytes;
}

// Fill is given no position, so the order of the calls decides which block gets which colour;
// swapping the two loops would mix them up. The divisions by 8 drop any remainder, so both video
// dimensions must be multiples of 8 for the blocks to cover the picture.
std::vector<uint8_t> FilledPicture(int frame) {
    qb::PFrameWriter picture;
    for (uint32_t row = 0; row < QBT_VIDEO_HEIGHT / 8; ++row)
        for (uint32_t column = 0; column < QBT_VIDEO_WIDTH / 8; ++column)
            picture.Fill(8, 8, QBT_BLOCK_COLOUR(frame, column, row));
    return picture.Finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_abi_fixture OUTPUT\n");
        return 2;
    }
    qb::MovieWriter movie(QBT_FRAME_RATE, QBT_HEADER_WORD, QBT_MOVIE_NAME, QBT_MOVIE_INFO);
    qb::VideoTrackSpec video;
    video.trackNumber = QBT_VIDEO_NUMBER;
    video.width = QBT_VIDEO_WIDTH;
    video.height = QBT_VIDEO_HEIGHT;
    video.name = QBT_VIDEO_NAME;
    video.info = QBT_VIDEO_INFO;
    movie.AddVideoTrack(video);
    qb::AudioTrackSpec voice;
    voice.trackNumber = QBT_SOUND0_NUMBER;
    voice.coding = 0;
    voice.channels = 1;
    voice.sampleRate = QBT_SOUND0_RATE;
    voice.bitsPerSample = 16;
    voice.name = QBT_SOUND0_NAME;
    voice.info = QBT_SOUND0_INFO;
    movie.AddAudioTrack(voice);
    // Stereo at 8 bits, where the first sound track is mono at 16, so one movie covers both
    // layouts. Unlike the other two tracks, this one sets no info.
    qb::AudioTrackSpec music;
    music.trackNumber = QBT_SOUND1_NUMBER;
    music.coding = 0;
    music.channels = 2;
    music.sampleRate = QBT_SOUND1_RATE;
    music.bitsPerSample = 8;
    music.name = QBT_SOUND1_NAME;
    movie.AddAudioTrack(music);
    for (int frame = 0; frame < QBT_FRAMES; ++frame) {
        movie.BeginFrame();
        movie.PFrame(QBT_VIDEO_NUMBER, FilledPicture(frame));
        // The second sound track's chunk comes first, so dispatch by track number is what matters.
        std::vector<uint8_t> second = SoundBytes(1, frame);
        movie.Sound(QBT_SOUND1_NUMBER, static_cast<uint32_t>(second.size()), second);
        std::vector<uint8_t> first = SoundBytes(0, frame);
        movie.Sound(QBT_SOUND0_NUMBER, static_cast<uint32_t>(first.size()), first);
        movie.EndFrame();
    }
    std::vector<uint8_t> bytes = movie.Finish();
    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "make_abi_fixture: cannot write %s\n", argv[1]);
        return 1;
    }
    size_t written = fwrite(bytes.data(), 1, bytes.size(), out);
    // fclose stands first in the test so that the file is closed even after a short fwrite; it
    // also reports errors that surface only when buffered data is flushed.
    if (fclose(out) != 0 || written != bytes.size()) {
        fprintf(stderr, "make_abi_fixture: writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
