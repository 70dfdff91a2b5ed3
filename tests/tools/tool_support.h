// Helpers for the tool's tests: running the qobz program, scratch directories, fixture movies
// made with the movie writer, reading back PNG, WAV and JSON, and playing a movie through the
// library as a host would, to compare with what the tool wrote.
#ifndef QB_TESTS_TOOLS_TOOL_SUPPORT_H
#define QB_TESTS_TOOLS_TOOL_SUPPORT_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qb::test {

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the qobz program with `args` (no shell involved), with `env` ("NAME=value") added to its
// environment, each replacing an inherited variable of the same name.
ToolResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// What the system lets the program have, for running it short of disk or memory.
struct ToolConditions {
    uint64_t fileSizeLimit = 0;      // bytes (RLIMIT_FSIZE, with SIGXFSZ ignored); 0: none
    uint64_t addressSpaceLimit = 0;  // bytes (RLIMIT_AS); 0: none
    std::string standardOutput;      // a file to write standard output to (such as /dev/full)
};
ToolResult RunTool(const std::vector<std::string>& args, const ToolConditions& conditions);

// A fresh directory, removed with its contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> List() const;                           // names, sorted
    static std::vector<std::string> ListOf(const std::string& dir);  // the same for any directory

private:
    std::string path_;
};

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// True when `path` is a directory with nothing in it.
bool ScratchDirIsEmpty(const std::string& path);

// A P-frame payload that fills every 8x8 block of a width x height picture with one RGB565
// colour, colour(bx, by) for the block in column bx and row by.
std::vector<uint8_t> FillPFrame(uint32_t width, uint32_t height,
                                uint16_t (*colour)(uint32_t frame, uint32_t bx, uint32_t by), uint32_t frame);

// The movie most tests use: one video track (number 1) and one 16-bit mono PCM track (number 2),
// `frames` frames at 10 frames/s, each picture filled block by block with FixtureColour, each
// frame's sound a known ramp. With `pieces`, every third P-frame travels as two cfrm pieces, the
// first in the frame before. `trackInfo` is the video track's info text (none when empty).
std::vector<uint8_t> FixtureMovie(uint32_t width, uint32_t height, uint32_t frames, bool pieces = false,
                                  const std::string& trackInfo = "");
uint16_t FixtureColour(uint32_t frame, uint32_t bx, uint32_t by);
std::vector<uint8_t> FixtureSound(uint32_t frame);  // the PCM bytes of a frame

// What a host receives from the library, frame by frame, with every track enabled: the pictures
// of each video track in Xrgb32 and the sound of each sound track.
struct HostCapture {
    bool opened = false;
    uint32_t frames = 0;
    std::vector<std::vector<std::vector<uint8_t>>> pictures;  // [video track][frame] -> bytes
    std::vector<std::vector<uint8_t>> sound;                  // [sound track] -> all bytes in order
};
HostCapture CaptureAsHost(const std::vector<uint8_t>& movie, uint32_t maxFrames = 100000);

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel
};
bool ReadPng(const std::string& path, Picture& picture);
// The RGB bytes export writes for Xrgb32 pixels: each channel's 5 or 6 bits repeated into the low
// bits (white 255,255,255). Written out here by hand, not taken from the tool.
std::vector<uint8_t> ExpandedRgb(const std::vector<uint8_t>& xrgb);
// The top-left width x height pixels of an Xrgb32 picture `pictureWidth` pixels wide.
std::vector<uint8_t> CropXrgb(const std::vector<uint8_t>& xrgb, uint32_t pictureWidth, uint32_t width, uint32_t height);

struct Sound {
    int channels = 0, sampleRate = 0, format = 0;  // format: libsndfile's SF_FORMAT_* subtype
    std::vector<uint8_t> bytes;                    // raw sample bytes as stored
};
bool ReadWav(const std::string& path, Sound& sound);

// A JSON value, enough to read the tool's output. Strings hold bytes, with the \udcXX escapes
// mapped back to single bytes.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
};
bool ParseJson(const std::string& text, Json& value);

}  // namespace qb::test

#endif  // QB_TESTS_TOOLS_TOOL_SUPPORT_H
