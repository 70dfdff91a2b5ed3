// Survey, then open through the public interface.
#include "movie_opener.h"

#include <algorithm>

#include "file_bytes.h"

namespace qb::tool {

OpenedMovie::~OpenedMovie() {
    if (movie_ != nullptr) {
        movie_->Close();
        Qb_Delete(movie_);
    }
}

bool OpenedMovie::Open(const std::string& path, bool streamFromFile, const OpenOptions& options, std::string& error) {
    if (!ReadFileBytes(path, bytes_, error)) return false;
    std::string why;
    if (!SurveyMovie(bytes_.data(), bytes_.size(), survey_, why)) {
        error = path + ": " + why;
        return false;
    }
    if (!survey_.hasHead || !survey_.hasMovi) {
        error = path + ": not a playable movie: " + (survey_.hasHead ? "it has no MOVI list" : "it has no HEAD list");
        return false;
    }
    movie_ = Qb_New();
    if (movie_ == nullptr) {
        error = "out of memory";
        return false;
    }
    OpenOptions chosen = options;
    int32_t result;
    if (streamFromFile) {
        // The ring must reach over every frame list; the same ring serves both reading modes.
        const uint32_t sectors = survey_.ringSectors;
        if (sectors == 0) {
            error = path + ": its frames are too large to stream from disk with any ring; read it into memory instead";
            return false;
        }
        if (chosen.bufferSectors < sectors || chosen.bufferSectors > kLargestRingSectors) {
            chosen.bufferSectors = std::max(sectors, kDefaultRingSectors);
        }
        bytes_.clear();
        bytes_.shrink_to_fit();
        result = movie_->OpenFile(path.c_str(), &chosen);
    } else {
        result = movie_->OpenMemory(bytes_.data(), static_cast<uint32_t>(bytes_.size()), &chosen);
    }
    if (result != 0) {
        error = path + ": the library cannot open this movie";
        return false;
    }
    return true;
}

}  // namespace qb::tool
