// `qobz encode`: see encode_command_line.h.
#include "encode_command_line.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "container/movie_limits.h"
#include "movie_checker.h"
#include "movie_encoder.h"

namespace qb {
namespace {

// Turns the arguments of the encode command into Settings and carries out one encode from them.
// RunEncodeCommand first tests that the output can be created, then opens the frame source, reads
// any sound and takes the first picture, because the encoder is built from the picture's size and
// the sound's format. Pictures then pass one at a time from source to encoder until the input ends
// or --frames is reached. The finished movie stays in memory until it has passed the checks, and
// only then does WriteWhole give it the output's name.
const char kUsage[] =
    "usage: qobz encode INPUT -o OUT.qobz [options]\n"
    "\n"
    "INPUT is a YUV4MPEG2 file, - for a YUV4MPEG2 stream on standard input, or a numbered PNG\n"
    "sequence given as a printf pattern (shots/%04d.png). Pictures of any size are padded up to\n"
    "multiples of 16 by repeating the last column and row.\n"
    "\n"
    "  -o, --output FILE      the movie to write (required); written whole or not at all\n"
    "  --fps N[/D]            frame rate (default: the input's, else 30)\n"
    "  --start N              first number of a PNG sequence (default: 0, or 1 when 0 is absent)\n"
    "  --frames N             encode at most N frames (default: all)\n"
    "  --keyint N             an I-frame at the latest N frames after the last, 0 only the\n"
    "                         first (default 120: every 4 s at 30 frames/s, 5 s at 24); each\n"
    "                         I-frame is a key frame, where a seek starts decoding\n"
    "  --no-scenecut          no extra I-frames where the picture changes completely\n"
    "  --lambda L             P-frame rate/quality weight: bits against squared error; larger is\n"
    "                         smaller and worse (default 300, useful 20..3000)\n"
    "  --iweight W            I-frame rate weight (default lambda / 4; 0 is the finest)\n"
    "  --bitrate KBIT         steer the weight frame by frame so that the whole movie takes\n"
    "                         KBIT kbit/s (pictures, sound and structure); lambda is the start\n"
    "  --size BYTES           the same, for a movie of about BYTES bytes (the input's length\n"
    "                         must be known)\n"
    "  --lossless             P-frames exact to the input reduced to RGB565; I-frames stay\n"
    "                         lossy, at --iweight (so the first frame and every key frame too)\n"
    "  --search N             displacements carried into the parts of a block (default 12)\n"
    "  --threads N            threads coding each picture, and one reading the next frame\n"
    "                         when N is above 1; the movie is the same whatever N (default:\n"
    "                         the processors, at most 8)\n"
    "  --shortlist N          displacements ranked fully after a first ranking by two rows\n"
    "                         of each block (default 32; 0 or 256 ranks all 256 fully)\n"
    "  --fast                 take the neighbours' displacement, or one that is exact, for a\n"
    "                         whole block where it fits; elsewhere try the displacements\n"
    "                         the neighbours and the frame before predict, searching all\n"
    "                         only where none comes close or, by turns, for one block in 16\n"
    "                         (--shortlist 16 --search 4, fewer cuts, no copies with an\n"
    "                         added value, quicker I-frames): at equal size, counting\n"
    "                         instructions, about 5 times faster than the default on a pan\n"
    "                         over a photograph at 0.4 dB less, 3.5 to 3.7 times on colour\n"
    "                         bars and a fractal zoom at 0.9 dB less, 2.6 times on testsrc2\n"
    "                         at 0.4 dB less, and on text, where the default is already\n"
    "                         fast, 1.8 to 2.2 times at 0.7 to 1 dB less; with several\n"
    "                         threads less, as the default gains more from them (default off)\n"
    "  --spread BYTES         most bytes per frame list; larger P-frames go in pieces into the\n"
    "                         lists before them (default 0: no cap)\n"
    "  --ring SECTORS         make the movie play from a file with a ring of this many\n"
    "                         2048-byte sectors (every frame list within the ring less one\n"
    "                         sector) by spreading P-frames; a movie that still does not fit\n"
    "                         fails and is not written (default 0: no check; a player's\n"
    "                         default ring is 1024)\n"
    "  --audio FILE           sound to add (WAV or another format libsndfile reads); the sound\n"
    "                         keeps its rate, so resample beforehand if needed:\n"
    "                         ffmpeg -i in.wav -ar 22050 -ac 1 out.wav\n"
    "  --audio-codec C        adpcm or pcm (default adpcm)\n"
    "  --audio-bits N         8 or 16 bits per decoded sample (default 16)\n"
    "  --audio-channels N     1 or 2 (default: as the sound file)\n"
    "  --name TEXT            the movie's name (default none)\n"
    "  --info TEXT            the movie's info text (default none)\n"
    "  --quiet                no progress and no summary\n"
    "  -h, --help             this text\n"
    "\n"
    "Video from any file: ffmpeg -i in.mp4 -pix_fmt yuv420p -f yuv4mpegpipe - | qobz encode - -o out.qobz\n";

// The standard library reports 0 processors when it cannot tell, which becomes one thread here; 4
// processors give 4 threads and 16 give 8.
uint32_t DefaultThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : std::min(processors, 8u);
}

// Holds what was asked for before the input is known. A rate with numerator 0, a negative start,
// and 0 for maxFrames or size mean that the option was not given; RunEncodeCommand settles these
// once the source is open.
struct Settings {
    std::string input;
    std::string output;
    FrameRate rate{0, 1};
    int64_t start = -1;
    uint64_t maxFrames = 0;
    std::string audio;
    std::string audioCodec = "adpcm";
    bool quiet = false;
    uint64_t size = 0;  // --size: the movie's target bytes
    MovieEncoderOptions encoder;
};

// Accepts a decimal number that fills the whole text and is at most max. On failure value keeps
// what it had.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for its own.
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    // strtoull turns -1 into a huge number without reporting an error, hence the look at the first
    // character. The test of *end refuses text after the digits, as in 25x.
    if (errno || *end || text[0] == '-' || v > max) return false;
    value = v;
    return true;
}

bool ParseDouble(const char* text, double& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const double v = strtod(text, &end);
    // Written as !(v >= 0) so that nan, which strtod accepts and which fails every comparison, is
    // refused too; inf falls to the upper limit.
    if (*end || !(v >= 0) || v > 1e9) return false;
    value = v;
    return true;
}

// Takes either a decimal rate or a fraction. A decimal is kept in thousandths, so 29.97 becomes
// 29970/1000, while 30000/1001 is kept exactly as given.
bool ParseRate(const std::string& text, FrameRate& rate) {
    const size_t slash = text.find('/');
    uint64_t n = 0, d = 1;
    if (slash == std::string::npos) {
        double v = 0;
        if (!ParseDouble(text.c_str(), v) || v <= 0 || v > 1000) return false;
        rate = {static_cast<uint32_t>(v * 1000 + 0.5), 1000};
        // A tiny rate can round to nothing: 0.0004 gives numerator 0, which elsewhere means that
        // no rate was given.
        return rate.numerator > 0;
    }
    // An empty side fails in ParseUnsigned, and so does a second slash, as it stays in the
    // denominator's text.
    if (!ParseUnsigned(text.substr(0, slash).c_str(), 1000000, n) ||
        !ParseUnsigned(text.substr(slash + 1).c_str(), 1000000, d) || n == 0 || d == 0)
        return false;
    rate = {static_cast<uint32_t>(n), static_cast<uint32_t>(d)};
    return true;
}

// 0: parsed; 1: stop with success (help); 2: bad usage (message printed).
int ParseArguments(int argc, char** argv, Settings& s, FILE* out, FILE* err) {
    // Set before the arguments are read, so that --threads can replace it.
    s.encoder.threads = DefaultThreads();
    // Prints the message and gives the exit status for bad usage, so a branch can report and leave
    // in one statement.
    auto bad = [&](const std::string& text) {
        fprintf(err, "qobz: encode: %s\n(see qobz encode --help)\n", text.c_str());
        return 2;
    };
    // Starts at 0: argv is expected to begin with the first argument of encode, not with a program
    // or command name.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so -o --quiet names
        // a file called --quiet. It returns false at the end of the arguments.
        auto value = [&](const char** text) {
            if (i + 1 >= argc) return false;
            *text = argv[++i];
            return true;
        };
        const char* v = nullptr;
        uint64_t n = 0;
        if (arg == "-h" || arg == "--help") {
            // Help is answered as soon as it is met, so the arguments after it are not looked at;
            // a mistake before it is reported instead.
            fputs(kUsage, out);
            return 1;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(&v)) return bad("missing file name after " + arg);
            s.output = v;
        } else if (arg == "--fps") {
            if (!value(&v) || !ParseRate(v, s.rate)) return bad("--fps needs a rate above 0 such as 25 or 30000/1001");
        } else if (arg == "--start") {
            if (!value(&v) || !ParseUnsigned(v, 999999999, n)) return bad("--start needs a number");
            s.start = static_cast<int64_t>(n);
        } else if (arg == "--frames") {
            // 0 is refused because maxFrames 0 already means no limit.
            if (!value(&v) || !ParseUnsigned(v, UINT32_MAX, n) || n == 0) return bad("--frames needs a number above 0");
            s.maxFrames = n;
        } else if (arg == "--keyint") {
            if (!value(&v) || !ParseUnsigned(v, 1000000, n)) return bad("--keyint needs a number");
            s.encoder.keyint = static_cast<uint32_t>(n);
        } else if (arg == "--no-scenecut") {
            s.encoder.sceneChange = false;
        } else if (arg == "--lambda") {
            if (!value(&v) || !ParseDouble(v, s.encoder.lambda)) return bad("--lambda needs a number of 0 or more");
        } else if (arg == "--bitrate") {
            double kbit = 0;
            if (!value(&v) || !ParseDouble(v, kbit) || kbit <= 0) return bad("--bitrate needs a number of kbit/s");
            // A kbit is 1000 bits here: 800 becomes 800000 bits per second.
            s.encoder.bitRate = 1000 * kbit;
        } else if (arg == "--size") {
            if (!value(&v) || !ParseUnsigned(v, UINT32_MAX, n) || n < 1024)
                return bad("--size needs a number of bytes, at least 1024");
            s.size = n;
        } else if (arg == "--iweight") {
            if (!value(&v) || !ParseDouble(v, s.encoder.iframeWeight))
                return bad("--iweight needs a number of 0 or more");
        } else if (arg == "--lossless") {
            s.encoder.lossless = true;
        } else if (arg == "--shortlist") {
            if (!value(&v) || !ParseUnsigned(v, 256, n)) return bad("--shortlist needs a number in 0..256");
            s.encoder.shortlist = static_cast<uint32_t>(n);
        } else if (arg == "--search") {
            if (!value(&v) || !ParseUnsigned(v, 256, n) || n == 0) return bad("--search needs a number in 1..256");
            s.encoder.searchCandidates = static_cast<uint32_t>(n);
        } else if (arg == "--threads") {
            if (!value(&v) || !ParseUnsigned(v, 64, n) || n == 0) return bad("--threads needs a number in 1..64");
            s.encoder.threads = static_cast<uint32_t>(n);
        } else if (arg == "--fast") {
            // Acts at its place in the argument order, so an option after --fast can override what
            // it sets, while one before it may be overwritten.
            SetFastMode(s.encoder);
        } else if (arg == "--spread") {
            if (!value(&v) || !ParseUnsigned(v, UINT32_MAX, n)) return bad("--spread needs a number of bytes");
            // 0 passes, as it means no cap; only 1..255 is refused.
            if (n && n < 256) return bad("--spread needs at least 256 bytes per frame list");
            s.encoder.spread = static_cast<uint32_t>(n);
        } else if (arg == "--ring") {
            // The first test bounds the number from above, the second from below, with 0 let
            // through to mean no check.
            if (!value(&v) || !ParseUnsigned(v, kMaxRingSectors, n) || (n && n < kMinRingSectors))
                return bad("--ring needs a number of sectors in " + std::to_string(kMinRingSectors) + ".." +
                           std::to_string(kMaxRingSectors) + " (or 0)");
            s.encoder.ringSectors = static_cast<uint32_t>(n);
        } else if (arg == "--audio") {
            if (!value(&v)) return bad("missing file name after --audio");
            s.audio = v;
        } else if (arg == "--audio-codec") {
            // strcmp gives 0 for equal texts, so the value is refused when it differs from both
            // names.
            if (!value(&v) || (std::strcmp(v, "adpcm") && std::strcmp(v, "pcm")))
                return bad("--audio-codec is adpcm or pcm");
            s.audioCodec = v;
        } else if (arg == "--audio-bits") {
            if (!value(&v) || !ParseUnsigned(v, 16, n) || (n != 8 && n != 16)) return bad("--audio-bits is 8 or 16");
            s.encoder.soundBits = static_cast<uint32_t>(n);
        } else if (arg == "--audio-channels") {
            if (!value(&v) || !ParseUnsigned(v, 2, n) || n == 0) return bad("--audio-channels is 1 or 2");
            s.encoder.soundChannels = static_cast<uint32_t>(n);
        } else if (arg == "--name") {
            if (!value(&v)) return bad("missing text after --name");
            s.encoder.name = v;
        } else if (arg == "--info") {
            if (!value(&v)) return bad("missing text after --info");
            s.encoder.info = v;
        } else if (arg == "--quiet") {
            s.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone - is not an option: the length test lets it fall through to become the input,
            // which means standard input.
            return bad("unknown option " + arg);
        } else if (s.input.empty()) {
            s.input = arg;
        } else {
            return bad("more than one input: " + s.input + " and " + arg);
        }
    }
    // These checks wait until the loop is over because the input and the options may come in any
    // order.
    if (s.input.empty()) return bad("no input given");
    if (s.output.empty()) return bad("no output given (-o OUT.qobz)");
    // A size is later turned into a bit rate and stored in the same field, so it would replace the
    // one given by --bitrate.
    if (s.size && s.encoder.bitRate > 0) return bad("--size and --bitrate cannot be given together");
    s.encoder.soundCoding = s.audioCodec == "pcm" ? SoundCoding::Pcm : SoundCoding::Adpcm;
    return 0;
}

// True when only digits, or nothing, stand between the first percent sign and the next d.
// shots/%04d.png is a pattern; 50%-red.y4m is not, because the character after the percent sign is
// neither.
bool LooksLikePattern(const std::string& input) {
    const size_t percent = input.find('%');
    if (percent == std::string::npos) return false;
    const size_t d = input.find('d', percent);
    return d != std::string::npos && input.find_first_not_of("0123456789", percent + 1) == d;
}

// Starts with a carriage return and ends without a newline, so each call draws over the line
// before it. The caller has to end the line before printing anything else.
void ShowProgress(FILE* err, uint64_t done, uint64_t total, double seconds) {
    const double speed = seconds > 0 ? done / seconds : 0;
    if (total) {
        const int width = 30;
        // 45 of 120 frames fill 30 * 45 / 120 = 11 places. The minimum keeps the bar within its
        // width if more frames come than the total foretold.
        const int filled = static_cast<int>(width * std::min<uint64_t>(done, total) / total);
        // The frames left divided by the mean speed so far: 75 frames at 25 a second give 0:03. It
        // is 0 when there is no speed yet or nothing left.
        const double eta = speed > 0 && total > done ? (total - done) / speed : 0;
        // The precision given to %.*s cuts each of the two fixed strings, so together they fill
        // the 30 places.
        fprintf(err, "\r[%.*s%.*s] %llu/%llu frames  %.1f fps  eta %d:%02d ", filled, "##############################",
                width - filled, "..............................", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total), speed, static_cast<int>(eta) / 60, static_cast<int>(eta) % 60);
    } else {
        fprintf(err, "\r%llu frames  %.1f fps ", static_cast<unsigned long long>(done), speed);
    }
    // Without a newline a buffered stream could hold the text back.
    fflush(err);
}

// Whether path + ".partial", through which the movie is written, can be created (it is removed
// again); an existing movie under path is left as it is.
bool CanCreate(const std::string& path, std::string* error) {
    // Tries the name that WriteWhole will open, so the test covers the same directory and
    // permissions.
    const std::string temporary = path + ".partial";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) {
        *error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    fclose(f);
    remove(temporary.c_str());
    return true;
}

// Writes bytes to path through path + ".partial", renamed over path once complete.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const std::string temporary = path + ".partial";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) {
        *error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // Flushing here brings out write errors that buffering would otherwise delay until the file is
    // closed.
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0;
    // Kept now because fclose may change errno.
    const int writeErrno = errno;
    // The file is closed whether or not the write succeeded, and a failed close counts as a failed
    // write, since it can be the first to report lost data.
    const bool closed = fclose(f) == 0;
    if (!written || !closed) {
        // A full disk or a file-size limit: nothing of the movie is left behind.
        remove(temporary.c_str());
        *error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    // On POSIX systems rename replaces an existing file in one step, so path goes straight from
    // the old movie to the complete new one.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // Some systems refuse to rename over an existing file.
        remove(path.c_str());
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
            // The movie could not take its name, so the temporary file is not left lying about.
            remove(temporary.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 0 for success or help, 1 when the work fails and 2 for bad usage. Each failure before
// WriteWhole leaves an existing file under the output's name as it was.
int RunEncodeCommand(int argc, char** argv, const EncodeCommandHooks& hooks) {
    Settings s;
    const int parsed = ParseArguments(argc, argv, s, hooks.out, hooks.err);
    // ParseArguments uses 1 for help, which is a success to the caller, so it must not be passed
    // on as an exit status.
    if (parsed == 1) return 0;
    if (parsed) return parsed;
    auto fail = [&](const std::string& text) {
        fprintf(hooks.err, "qobz: encode: %s\n", text.c_str());
        return 1;
    };

    std::string error;
    // The output is checked before any work: a place that cannot be written fails at once.
    if (!CanCreate(s.output, &error)) return fail(error);
    std::unique_ptr<FrameSource> source;
    // Standard input, given as -, has no percent sign and so goes to the Y4M reader.
    if (LooksLikePattern(s.input)) {
        // The hooks for images and sound may be empty; such a build still encodes Y4M input.
        if (!hooks.openImageSequence) return fail("PNG sequences are not supported by this build");
        // UINT32_MAX stands for a start that was not given. It cannot clash with a real one, as
        // --start ends at 999999999.
        source = hooks.openImageSequence(s.input, s.start < 0 ? UINT32_MAX : static_cast<uint32_t>(s.start), &error);
    } else {
        source = OpenY4mSource(s.input, &error);
    }
    if (!source) return fail(error);
    // With threads to spare, the next frame is read and converted while one is coded.
    // No frame past --frames is read: a pipe is left as the frames taken leave it.
    if (s.encoder.threads > 1) source = ReadAhead(std::move(source), s.maxFrames);
    if (!s.quiet && !source->Notice().empty())
        fprintf(hooks.err, "qobz: encode: warning: %s\n", source->Notice().c_str());

    SoundData sound;
    if (!s.audio.empty()) {
        if (!hooks.readSound) return fail("sound input is not supported by this build");
        if (!hooks.readSound(s.audio, sound, &error)) return fail(error);
        if (sound.channels != 1 && sound.channels != 2) return fail(s.audio + ": only mono and stereo sound is read");
        // A rate of 0 must not pass, because further down a sampleRate of 0 means that there is no
        // sound.
        if (sound.sampleRate == 0 || sound.sampleRate > 192000) return fail(s.audio + ": unsupported sample rate");
    }

    RgbImage picture;
    // Next gives a negative number for an error, 0 at the end of the input and a positive one for
    // a picture. The first picture is read here, ahead of the loop, because the encoder needs its
    // size.
    const int first = source->Next(picture, &error);
    if (first < 0) return fail(error);
    if (first == 0) {
        // Tells an input that broke off before its first frame from one that is simply empty.
        const std::string cut = source->EndNotice();
        return fail(cut.empty() ? "empty input: " + s.input + " holds no frames" : s.input + ": " + cut);
    }

    MovieEncoderOptions options = s.encoder;
    // The order is --fps, then the input's own rate, then 30; a numerator of 0 marks a rate that
    // is not known.
    options.rate = s.rate.numerator ? s.rate : source->Rate();
    if (!options.rate.numerator) options.rate = {30, 1};

    uint64_t total = source->FrameCountHint();
    // With --frames 100, an unknown length (0) becomes 100, a hint of 500 becomes 100 and a hint
    // of 40 stays 40.
    if (s.maxFrames && (total == 0 || total > s.maxFrames)) total = s.maxFrames;
    if (s.size) {
        // The total is divided by below, so it must not be 0.
        if (!total) return fail("--size needs an input whose length is known (a file, or --frames N)");
        // Bits of the whole movie divided by its playing time: 1000000 bytes over 250 frames at 25
        // a second give 8 * 1000000 * 25 / 250 = 800000 bits per second.
        options.bitRate = 8.0 * static_cast<double>(s.size) * options.rate.Value() / static_cast<double>(total);
    }
    // A count too large for 32 bits is held at the maximum instead of wrapping round to a small
    // one.
    options.expectedFrames = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    MovieEncoder encoder(options, picture.width, picture.height, SoundInput{sound.sampleRate, sound.channels});
    // The samples of all channels share one vector, so the division gives the count per channel:
    // 44100 values in stereo are 22050. The whole sound is handed over before the first picture.
    if (sound.sampleRate) encoder.AddSound(sound.samples.data(), sound.samples.size() / sound.channels);

    const bool progress = hooks.progressBar && !s.quiet;
    // The steady clock does not jump when the system's time is set, so neither the speed nor the
    // estimate does.
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    // Below zero so that the first frame is shown at once; after that the line is drawn at most
    // five times a second.
    double shown = -1;
    // The picture at the top of each pass is already read: the first comes from before the loop,
    // the others from the Next at its end.
    for (uint64_t done = 0;;) {
        if (!encoder.AddFrame(picture, &error)) return fail(s.input + ": " + error);
        ++done;
        if (progress && elapsed() - shown >= 0.2) {
            shown = elapsed();
            ShowProgress(hooks.err, done, total, shown);
        }
        // Tested before the next read, so the loop does not ask for a frame beyond the limit.
        if (s.maxFrames && done >= s.maxFrames) break;
        const int got = source->Next(picture, &error);
        if (got < 0) {
            // Ends the progress line so that the message does not land on it.
            if (progress) fputc('\n', hooks.err);
            return fail(s.input + ": " + error);
        }
        if (got == 0) {
            // An input that breaks off after some frames gives only a warning, and the movie is
            // made from the frames that came.
            if (!s.quiet && !source->EndNotice().empty()) {
                if (progress) fputc('\n', hooks.err);
                fprintf(hooks.err, "qobz: encode: warning: %s: %s\n", s.input.c_str(), source->EndNotice().c_str());
            }
            break;
        }
    }
    if (progress) {
        // The frames done are passed as the total too, so the bar ends full even when the length
        // was unknown or the hint was wrong.
        ShowProgress(hooks.err, encoder.FramesDone(), encoder.FramesDone(), elapsed());
        fputc('\n', hooks.err);
    }

    MovieEncodeSummary summary;
    // Finish returns the whole movie in memory and fills in the summary, whose warnings are
    // printed even if a check below fails.
    const std::vector<uint8_t> movie = encoder.Finish(summary);
    if (!s.quiet)
        for (const std::string& w : summary.warnings) fprintf(hooks.err, "qobz: encode: warning: %s\n", w.c_str());

    // Hold the result to the strict check before it takes the output's name.
    const MovieCheckResult result = CheckMovie(movie.data(), movie.size(), MovieCheckOptions());
    if (!result.Ok()) {
        // The problems are printed even with --quiet, which holds back only progress, warnings and
        // the summary.
        for (const std::string& p : result.problems) fprintf(hooks.err, "qobz: encode: check: %s\n", p.c_str());
        return fail("internal error: the movie does not pass the strict check");
    }
    if (options.ringSectors) {
        // Frame lists that spreading could not bring under the ring (I-frames) are worth a warning.
        MovieCheckOptions ring;
        // The same check with the ring's size added. It is a second pass so that a movie that is
        // sound but too large for the ring gets its own message.
        ring.ringSectors = options.ringSectors;
        const MovieCheckResult fit = CheckMovie(movie.data(), movie.size(), ring);
        if (!fit.Ok()) {
            for (const std::string& p : fit.problems) fprintf(hooks.err, "qobz: encode: ring: %s\n", p.c_str());
            return fail("the movie does not play from a ring of " + std::to_string(options.ringSectors) +
                        " sectors (its I-frames or sound are too large); nothing written");
        }
    }
    if (!WriteWhole(s.output, movie, &error)) return fail(error);

    if (!s.quiet) {
        // Taken after finishing, checking and writing, so the speed in the summary includes that
        // time and can be lower than the last one on the progress line.
        const double seconds = elapsed();
        // The I-frame count is printed twice because each I-frame is also a key frame.
        fprintf(hooks.out,
                "%s: %u frame%s (%u I, %u P), %u key frame%s, %llu bytes, %.1f kbit/s, %.1f frames/s encoded\n",
                s.output.c_str(), summary.frames, summary.frames == 1 ? "" : "s", summary.iFrames, summary.pFrames,
                summary.iFrames, summary.iFrames == 1 ? "" : "s", static_cast<unsigned long long>(summary.bytes),
                summary.bitRate / 1000.0, seconds > 0 ? summary.frames / seconds : 0.0);
        fprintf(hooks.out, "  PSNR as a player shows it: %.2f dB", summary.meanPsnr);
        // A kind of frame that the movie does not contain has no mean to show, so its figure is
        // left out.
        if (summary.iFrames) fprintf(hooks.out, ", I-frames %.2f dB", summary.iFramePsnr);
        if (summary.pFrames) fprintf(hooks.out, ", P-frames %.2f dB", summary.pFramePsnr);
        fprintf(hooks.out, "; worst frame %u at %.2f dB\n", summary.worstFrame, summary.worstFramePsnr);
    }
    return 0;
}

}  // namespace qb
