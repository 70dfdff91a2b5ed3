// Helpers for the tool's tests.
#include "tool_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "movie_writer.h"
#include "qobz/qobz.h"

// Runs the qobz tool as a child process and gives the tests what they compare its results with.
// FixtureMovie builds a small movie whose colours and sound follow from the frame number, and
// CaptureAsHost plays the same bytes through the library to get the expected pictures and sound.
// RunTool collects the tool's exit code and output, while the PNG, WAV and JSON readers turn what
// it wrote into values a test can check. Files live in a ScratchDir, whose destructor deletes
// them, so its paths are good only while the object exists.
extern char** environ;

namespace qb::test {

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Deletes depth first, since rmdir only takes an empty directory. lstat, unlike stat, does not
// follow symbolic links, so a link to a directory is unlinked and the tree it points to stays
// untouched. Errors are ignored: cleaning up is best effort.
void RemoveTree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d != nullptr) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A test may have taken permissions away from a directory; without read, write and
                // search rights an ordinary user could neither list nor empty it.
                chmod(child.c_str(), 0700);
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace

namespace {

// Prepares the arguments and environment before fork, so that the child only redirects, sets
// limits and executes. Output goes to files rather than pipes: the parent can wait for the exit
// first and read afterwards, and a large output cannot fill a pipe and block the child.
ToolResult RunToolUnder(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const ToolConditions& conditions) {
    ScratchDir capture;
    const std::string outPath = capture.File("out"), errPath = capture.File("err");
    std::vector<std::string> all{QB_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer to the strings in `all`, which must not change from here on. execve
    // needs the closing null pointer, here and in envp.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    // A variable given in `env` replaces the inherited one of the same name.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so a whole name has to match: "TMPDIR=/x" gives "TMPDIR=", which
        // "TMPDIR=/y" replaces and "TMPDIR2=/y" does not.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& v : env) replaced = replaced || v.compare(0, name.size(), name) == 0;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    ToolResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // With another target for standard output, outPath is never created and result.out ends up
        // empty.
        const std::string& outTarget = conditions.standardOutput.empty() ? outPath : conditions.standardOutput;
        const int out = open(outTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Limits and ignored signals both survive execve. Setting them in the child puts them on
        // the tool and leaves the test process as it was.
        if (conditions.fileSizeLimit != 0) {
            // A write beyond the limit then fails with EFBIG, as one on a full disk fails with ENOSPC.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {conditions.fileSizeLimit, conditions.fileSizeLimit};
            // 126 marks a limit that could not be set, 127 a tool that could not be executed.
            // _exit skips the exit handlers and stdio buffers copied from the test process, which
            // would otherwise run or be flushed twice.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (conditions.addressSpaceLimit != 0) {
            const struct rlimit limit = {conditions.addressSpaceLimit, conditions.addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137. If
        // fork or waitpid fails, exitCode keeps its initial value.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return RunToolUnder(args, env, ToolConditions());
}

ToolResult RunTool(const std::vector<std::string>& args, const ToolConditions& conditions) {
    return RunToolUnder(args, {}, conditions);
}

// mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer
// instead of the string. On failure path_ stays empty, and the destructor then removes nothing.
ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qobz-tool-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) RemoveTree(path_);
}

std::vector<std::string> ScratchDir::List() const { return ListOf(path_); }

// Sorted because readdir promises no order, so tests can compare with a fixed list. A directory
// that cannot be opened gives the same empty list as an empty one; ScratchDirIsEmpty tells the two
// apart.
std::vector<std::string> ScratchDir::ListOf(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// False also when the directory cannot be opened, so a missing directory does not pass for an
// empty one.
bool ScratchDirIsEmpty(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    size_t entries = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") ++entries;
    }
    closedir(d);
    return entries == 0;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Builds a P-frame in which every block is filled with one colour. Width and height should be
// multiples of 8, as a remainder gets no block. For 64x48 there are 48 blocks: 240 code bits,
// rounded up to 8 words or 32 bytes, and 96 bytes of colours.
std::vector<uint8_t> FillPFrame(uint32_t width, uint32_t height, uint16_t (*colour)(uint32_t, uint32_t, uint32_t),
                                uint32_t frame) {
    // Each 8x8 block: the fill code 11111, then its colour from the word stream.
    std::vector<uint32_t> bitWords;
    uint32_t current = 0;
    int used = 0;
    ByteBuilder words;
    for (uint32_t by = 0; by < height / 8; ++by) {
        for (uint32_t bx = 0; bx < width / 8; ++bx) {
            for (int b = 0; b < 5; ++b) {
                // Bits fill each word from the top down, and a code may cross into the next word:
                // six blocks use 30 bits, so the seventh puts two bits in this word and three in
                // the next.
                current |= 1u << (31 - used);
                if (++used == 32) {
                    bitWords.push_back(current);
                    current = 0;
                    used = 0;
                }
            }
            words.U16(colour(frame, bx, by));
        }
    }
    // The last word is usually only partly used; it must still be stored, or the final blocks
    // would lose their codes. Its unused low bits stay zero.
    if (used > 0) bitWords.push_back(current);
    ByteBuilder p;
    // The third and fourth header fields are the byte lengths of the two streams, which must
    // follow in the same order: code bits first, then colours.
    p.U32(0).U32(0).U32(static_cast<uint32_t>(bitWords.size() * 4)).U32(static_cast<uint32_t>(words.Size())).U32(0);
    for (uint32_t w : bitWords) p.U32(w);
    p.Bytes(words.Data());
    return p.Data();
}

// Packs 5 bits of red, 6 of green and 5 of blue. Frame 1, block (2, 1) gives red 7, green 7 and
// blue 10, which is 0x38EA. All three parts repeat after 32 frames, so frame 32 looks like frame
// 0; a test that must tell more frames apart needs other colours.
uint16_t FixtureColour(uint32_t frame, uint32_t bx, uint32_t by) {
    const uint32_t r = (bx * 3 + frame) & 31, g = (by * 5 + 2 * frame) & 63, b = (bx + by + 7 * frame) & 31;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

// 100 samples last a tenth of a second at the 1000 Hz of FixtureMovie, exactly one frame at its 10
// frames/s. Frame 0 rises from -2000 to 1663, and each later frame starts 1000 higher. From frame
// 32 on the ramp passes 32767 and wraps around in 16 bits.
std::vector<uint8_t> FixtureSound(uint32_t frame) {
    ByteBuilder b;
    for (uint32_t i = 0; i < 100; ++i) b.U16(static_cast<uint16_t>(frame * 1000 + i * 37 - 2000));
    return b.Data();
}

// With `pieces`, frames 2, 5, 8 and so on are split in two: the first half travels in the frame
// before, the second in the frame itself. The other frames hold a whole P-frame.
std::vector<uint8_t> FixtureMovie(uint32_t width, uint32_t height, uint32_t frames, bool pieces,
                                  const std::string& trackInfo) {
    MovieWriter w(10.0f, 0x1234, "fixture", "made by the tool tests");
    VideoTrackSpec v;
    v.trackNumber = 1;
    v.width = width;
    v.height = height;
    v.name = "picture";
    v.info = trackInfo;
    w.AddVideoTrack(v);
    AudioTrackSpec a;
    a.trackNumber = 2;
    a.coding = 0;
    a.channels = 1;
    a.sampleRate = 1000;
    a.bitsPerSample = 16;
    a.name = "sound";
    w.AddAudioTrack(a);
    std::vector<uint8_t> next;  // the P-frame whose first piece went into the previous frame
    for (uint32_t f = 0; f < frames; ++f) {
        w.BeginFrame();
        const std::vector<uint8_t> p = FillPFrame(width, height, FixtureColour, f);
        if (pieces && f % 3 == 2) {
            // This split must be the one used for the first piece below. Both sides build the
            // frame anew with the same arguments and cut at size / 2, so the halves meet; the
            // second takes the extra byte of an odd size.
            const size_t half = p.size() / 2;
            w.FramePiece(1, f, static_cast<uint32_t>(p.size()), p.data() + half, p.size() - half);
        } else {
            w.PFrame(1, p);
        }
        // Sent after this frame's own picture. The check against `frames` keeps the last frame
        // from carrying a piece of one that never comes: with 5 frames, frame 4 must not start
        // frame 5.
        if (pieces && f + 1 < frames && (f + 1) % 3 == 2) {
            const std::vector<uint8_t> q = FillPFrame(width, height, FixtureColour, f + 1);
            w.FramePiece(1, f + 1, static_cast<uint32_t>(q.size()), q.data(), q.size() / 2);
        }
        const std::vector<uint8_t> s = FixtureSound(f);
        w.Sound(2, static_cast<uint32_t>(s.size()), s);
        w.EndFrame();
    }
    return w.Finish();
}

// Plays the movie from memory and keeps every picture and all sound, up to maxFrames frames.
// `opened` stays at its initial value when the library cannot be created or refuses the movie, so
// check it or the frame count before indexing pictures.
HostCapture CaptureAsHost(const std::vector<uint8_t>& movie, uint32_t maxFrames) {
    HostCapture c;
    MovieInterface* m = Qb_New();
    if (m == nullptr) return c;
    OpenOptions options{};  // no frame skipping
    if (m->OpenMemory(movie.data(), static_cast<uint32_t>(movie.size()), &options) != 0) {
        Qb_Delete(m);
        return c;
    }
    c.opened = true;
    // The kind argument is a mask: 1 for video, 2 for sound, 3 for both. An index counts only
    // among the tracks of the kinds asked for, so the indices used to enable tracks are not those
    // used below to fetch pictures or sound.
    const int32_t tracks = m->GetTrackCount(3);
    for (int32_t i = 0; i < tracks; ++i) m->EnableTrack(i, 3);
    const int32_t videos = m->GetTrackCount(1), sounds = m->GetTrackCount(2);
    c.pictures.resize(static_cast<size_t>(videos));
    c.sound.resize(static_cast<size_t>(sounds));
    for (uint32_t f = 0; f < maxFrames; ++f) {
        for (int32_t v = 0; v < videos; ++v) {
            const TrackDescriptor* d = m->GetTrackDescriptor(v, 1);
            // The filler 0xEE makes pixels the library leaves unwritten stand out, where zeros
            // could pass for black.
            std::vector<uint8_t> pixels(size_t{d->video.width} * d->video.height * 4, 0xEE);
            m->GetVideoFrame(v, 0, 0, d->video.width, d->video.height, static_cast<int32_t>(d->video.width * 4),
                             pixels.data(), PixelFormat::Xrgb32);
            c.pictures[static_cast<size_t>(v)].push_back(std::move(pixels));
        }
        for (int32_t s = 0; s < sounds; ++s) {
            // A frame may bring no sound for a track. The sound of all frames is joined into one
            // run per track, so frame boundaries are not kept.
            const int32_t size = m->GetAudioSize(s);
            if (size <= 0) continue;
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            m->GetAudioData(s, bytes.data(), size, nullptr, 0);
            c.sound[static_cast<size_t>(s)].insert(c.sound[static_cast<size_t>(s)].end(), bytes.begin(), bytes.end());
        }
        // The first frame is current right after opening, so each round captures before it
        // advances, and the last frame is counted before NextFrame reports the end.
        ++c.frames;
        if (!m->NextFrame()) break;
    }
    m->Close();
    Qb_Delete(m);
    return c;
}

// Cuts out the top left part; width and height must not exceed the picture's, as nothing here
// checks them. From an 80 pixel wide picture cropped to 70, row 1 starts at byte 320 and 280 bytes
// are taken.
std::vector<uint8_t> CropXrgb(const std::vector<uint8_t>& xrgb, uint32_t pictureWidth, uint32_t width,
                              uint32_t height) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        const auto row = xrgb.begin() + static_cast<ptrdiff_t>(size_t{y} * pictureWidth * 4);
        out.insert(out.end(), row, row + static_cast<ptrdiff_t>(size_t{width} * 4));
    }
    return out;
}

// Turns bytes in the order blue, green, red, unused into RGB. Only the top 5, 6 and 5 bits count;
// the low bits are refilled by repeating the top ones, so that 31 becomes 255, 0 stays 0 and 16
// becomes 132.
std::vector<uint8_t> ExpandedRgb(const std::vector<uint8_t>& xrgb) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 3 < xrgb.size(); i += 4) {
        const uint32_t r = xrgb[i + 2] >> 3, g = xrgb[i + 1] >> 2, b = xrgb[i] >> 3;
        rgb.push_back(static_cast<uint8_t>((r << 3) | (r >> 2)));
        rgb.push_back(static_cast<uint8_t>((g << 2) | (g >> 4)));
        rgb.push_back(static_cast<uint8_t>((b << 3) | (b >> 2)));
    }
    return rgb;
}

bool ReadPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two read calls: libpng then converts whatever the file holds to 8-bit RGB,
    // and PNG_IMAGE_SIZE below depends on this format.
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Reads the samples as stored, without conversion, so a test can compare bytes. The size reckoning
// suits 8-bit unsigned and 16-bit files. A file that ends before the length its header gives
// counts as a failure.
bool ReadWav(const std::string& path, Sound& sound) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return false;
    sound.channels = info.channels;
    sound.sampleRate = info.samplerate;
    sound.format = info.format & SF_FORMAT_SUBMASK;
    const int bytesPerSample = sound.format == SF_FORMAT_PCM_U8 ? 1 : 2;
    sound.bytes.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels * bytesPerSample));
    const sf_count_t got = sf_read_raw(f, sound.bytes.data(), static_cast<sf_count_t>(sound.bytes.size()));
    sf_close(f);
    return got == static_cast<sf_count_t>(sound.bytes.size());
}

// JSON ------------------------------------------------------------------------------------------

namespace {

// A recursive descent parser whose methods share the cursor `i` and move it past what they accept.
// After a failure the cursor and the value are left half way, so the whole parse has to be given
// up. `s` is a reference: the text must outlive the parser.
struct JsonParser {
    const std::string& s;
    size_t i = 0;

    void Space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
    }
    // Leaves the cursor alone when the word does not match, which lets Value try one word after
    // another. Near the end of the text compare sees a shorter piece and simply finds no match.
    bool Literal(const char* word) {
        const size_t n = strlen(word);
        if (s.compare(i, n, word) != 0) return false;
        i += n;
        return true;
    }
    // Writes one to four bytes depending on the size of the code point: 0xE9 becomes C3 A9, 0x20AC
    // becomes E2 82 AC.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(uint32_t& v) {
        if (i + 4 > s.size()) return false;
        v = static_cast<uint32_t>(strtoul(s.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        return true;
    }
    // Appends to `out`, which must therefore start empty. Bytes outside escapes are copied as they
    // are, so UTF-8 text passes through unchanged.
    bool String(std::string& out) {
        if (s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20) return false;  // raw control characters are not allowed
            if (c != '\\') {
                out += s[i++];
                continue;
            }
            if (++i >= s.size()) return false;
            const char e = s[i++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xDC80 && cp <= 0xDCFF) {
                        out += static_cast<char>(cp & 0xFF);  // an escaped raw byte
                    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low;
                        if (!Literal("\\u") || !Hex4(low)) return false;
                        // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600.
                        AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                    } else {
                        AppendUtf8(out, cp);
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    bool Value(Json& v) {
        Space();
        if (i >= s.size()) return false;
        const char c = s[i];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++i;
            Space();
            // The empty object is settled before the loop, because the loop demands a member each
            // time round. That is also why a comma right before the closing brace is refused;
            // arrays work the same way.
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                Space();
                std::string key;
                if (i >= s.size() || !String(key)) return false;
                Space();
                if (i >= s.size() || s[i++] != ':') return false;
                if (!Value(v.members[key])) return false;
                Space();
                if (i >= s.size()) return false;
                if (s[i] == ',') {
                    ++i;
                    continue;
                }
                return s[i++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::Kind::Array;
            ++i;
            Space();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
                Space();
                if (i >= s.size()) return false;
                if (s[i] == ',') {
                    ++i;
                    continue;
                }
                return s[i++] == ']';
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.text);
        }
        if (Literal("null")) return v.kind = Json::Kind::Null, true;
        if (Literal("true")) return v.kind = Json::Kind::Bool, v.boolean = true, true;
        if (Literal("false")) return v.kind = Json::Kind::Bool, v.boolean = false, true;
        char* end = nullptr;
        v.kind = Json::Kind::Number;
        // strtod stops by itself at the string's terminating null. If it consumes nothing, no
        // value starts here. It takes its decimal point from the current locale, which is '.' in
        // the default "C" locale.
        v.number = strtod(s.c_str() + i, &end);
        if (end == s.c_str() + i) return false;
        i = static_cast<size_t>(end - s.c_str());
        return true;
    }
};

// One static value serves all failed lookups, so the reference handed out stays valid for the rest
// of the program's normal run.
const Json& NullJson() {
    static const Json null;
    return null;
}

}  // namespace

// A missing key gives a null value instead of an error, and so does asking something that is no
// object. Lookups can thus be chained, as in j["ring"]["defaultPlays"], without checking each
// step, and nothing is inserted.
const Json& Json::operator[](const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? NullJson() : it->second;
}

const Json& Json::operator[](size_t index) const { return index < items.size() ? items[index] : NullJson(); }

// Pass a fresh `value`, as parsing adds to what is there. Only white space may follow the first
// value: `{"a":1} x` returns false although `value` has been filled by then.
bool ParseJson(const std::string& text, Json& value) {
    JsonParser p{text};
    if (!p.Value(value)) return false;
    p.Space();
    return p.i == text.size();
}

}  // namespace qb::test
