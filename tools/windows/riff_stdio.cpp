// The I/O procedure that lets mmio read and write a C stream.
#include "riff_stdio.h"

namespace qb::tool {

namespace {

// mmio keeps only 32-bit words for a procedure's own use, too small for a pointer on 64-bit
// Windows: a handle's word is its index among the open streams. The tool is single-threaded here.
constexpr DWORD kMaxStreams = 8;
FILE* gStreams[kMaxStreams];

LRESULT CALLBACK StreamProcedure(LPSTR info, UINT message, LPARAM first, LPARAM second) {
    MMIOINFO* io = reinterpret_cast<MMIOINFO*>(info);
    if (io->adwInfo[0] >= kMaxStreams) return MMIOERR_CANNOTOPEN;
    FILE* file = gStreams[io->adwInfo[0]];
    switch (message) {
        case MMIOM_OPEN:
            return MMSYSERR_NOERROR;
        case MMIOM_CLOSE:
            gStreams[io->adwInfo[0]] = nullptr;
            return MMSYSERR_NOERROR;
        case MMIOM_READ: {
            const size_t got = fread(reinterpret_cast<void*>(first), 1, static_cast<size_t>(second), file);
            if (got == 0 && ferror(file)) return -1;
            io->lDiskOffset += static_cast<LONG>(got);
            return static_cast<LRESULT>(got);
        }
        case MMIOM_WRITE:
        case MMIOM_WRITEFLUSH: {
            const size_t put = fwrite(reinterpret_cast<const void*>(first), 1, static_cast<size_t>(second), file);
            if (put != static_cast<size_t>(second)) return -1;
            io->lDiskOffset += static_cast<LONG>(put);
            return static_cast<LRESULT>(put);
        }
        case MMIOM_SEEK: {
            const int origin = second == SEEK_CUR ? SEEK_CUR : second == SEEK_END ? SEEK_END : SEEK_SET;
            if (fseek(file, static_cast<long>(first), origin) != 0) return -1;
            io->lDiskOffset = ftell(file);
            return io->lDiskOffset;
        }
        default:
            return 0;
    }
}

}  // namespace

HMMIO OpenRiffOnStream(FILE* file, DWORD mode) {
    DWORD slot = 0;
    while (slot < kMaxStreams && gStreams[slot] != nullptr) ++slot;
    if (slot == kMaxStreams || file == nullptr) return nullptr;
    gStreams[slot] = file;
    MMIOINFO info{};
    info.pIOProc = StreamProcedure;
    info.adwInfo[0] = slot;
    HMMIO handle = mmioOpenA(nullptr, &info, mode);
    if (handle == nullptr) gStreams[slot] = nullptr;
    return handle;
}

}  // namespace qb::tool
