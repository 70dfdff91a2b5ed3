// FrameSource over a YUV4MPEG2 file or standard input.
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "frame_source.h"
#include "y4m_reader.h"

namespace qb {
namespace {

// Opens a path or standard input, has the reader parse the stream header, then passes frame
// requests on to that reader. Open must succeed before Next, since it gives the reader its file,
// which the reader only borrows.
class Y4mSource : public FrameSource {
public:
    ~Y4mSource() override {
        // Null when fopen failed; stdin belongs to the process and stays open.
        if (file_ && file_ != stdin) fclose(file_);
    }
    bool Open(const std::string& path, std::string* error) {
        if (path == "-") {
            file_ = stdin;
        } else {
            file_ = fopen(path.c_str(), "rb");
            if (!file_) {
                *error = "cannot open " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        if (!reader_.Open(file_, error)) {
            if (path != "-") *error = path + ": " + *error;
            return false;
        }
        if (file_ != stdin) {
            // Frames of a seekable file: what follows the header over the size of one frame.
            const long here = ftell(file_);
            // On a pipe ftell gives -1, so count_ stays 0.
            if (here >= 0 && fseek(file_, 0, SEEK_END) == 0) {
                const long end = ftell(file_);
                const uint64_t frameBytes = reader_.FrameBytes() + 6;  // "FRAME\n"
                // Division drops a last frame cut short: 640x480 in 4:2:0 takes 460800 + 6 bytes a
                // frame, so 1000000 bytes give 2.
                if (end > here && frameBytes) count_ = static_cast<uint64_t>(end - here) / frameBytes;
                // The reader continues from the file position, so return to the first frame.
                fseek(file_, here, SEEK_SET);
            }
        }
        return true;
    }
    int Next(RgbImage& image, std::string* error) override { return reader_.ReadFrame(image, error); }
    std::string EndNotice() const override { return reader_.CutNotice(); }
    FrameRate Rate() const override { return reader_.Rate(); }
    uint64_t FrameCountHint() const override { return count_; }
    std::string Notice() const override {
        return reader_.Interlaced() ? "interlaced input: its frames are coded whole, fields woven" : std::string();
    }

private:
    FILE* file_ = nullptr;
    Y4mReader reader_;
    uint64_t count_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenY4mSource(const std::string& path, std::string* error) {
    std::unique_ptr<Y4mSource> source(new Y4mSource);
    // On failure the source's destructor closes the file if it was opened.
    if (!source->Open(path, error)) return nullptr;
    return source;
}

}  // namespace qb
