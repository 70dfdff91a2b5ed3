// The read loop of the platform layer, the same on every system.
#include "platform/platform_internal.h"

namespace qb {

uint32_t ReadSectors(PlatformFile* file, void* destination, uint32_t size) {
    using platform_detail::ReadOutcome;
    if (!file || !destination) return 0;
    platform_detail::Count(platform_detail::Tally::Reads, 1);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t shortBytes = 0;
    bool refusedOnce = false;
    switch (platform_detail::TakeReadFault(&shortBytes)) {
        case PlatformFault::ReadFailed:
            return 0;
        case PlatformFault::ReadShort:
            if (shortBytes < size) size = shortBytes;
            break;
        case PlatformFault::ReadRefusedUnbuffered:
            refusedOnce = true;
            break;
        default:
            break;
    }
    uint32_t done = 0;
    bool reopened = false;
    while (done < size) {
        uint32_t got = 0;
        ReadOutcome outcome =
            refusedOnce ? ReadOutcome::Refused : platform_detail::ReadOnce(file, out + done, size - done, &got);
        refusedOnce = false;
        if (outcome == ReadOutcome::Bytes) {
            done += got;
            continue;
        }
        if (outcome == ReadOutcome::Interrupted) continue;
        // A disk whose sectors are larger than the read size refuses the unbuffered read; that is
        // not the end of the file. Reopen once per read: a buffered file never refuses for this.
        if (outcome == ReadOutcome::Refused && !reopened) {
            reopened = true;
            if (platform_detail::ReopenBuffered(file)) {
                platform_detail::Count(platform_detail::Tally::BufferedReopens, 1);
                continue;
            }
        }
        break;
    }
    return done;
}

}  // namespace qb
