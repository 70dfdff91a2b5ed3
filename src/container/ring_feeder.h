// How a chunk reader in ring mode makes sure the bytes it is about to touch are in the ring.
#ifndef QB_CONTAINER_RING_FEEDER_H
#define QB_CONTAINER_RING_FEEDER_H

#include <stdint.h>

namespace qb {

// Implemented by the file streaming. The reader calls EnsureFilled before it touches ring bytes
// below absoluteEnd (an absolute file offset); the feeder waits for or performs refills until they
// are there and returns true, or returns false when they can never be (past the end of the file,
// or more than the ring can hold ahead of the read position). A false answer makes the read fail
// as a read past the end of a linear buffer does.
class RingFeeder {
public:
    virtual bool EnsureFilled(uint64_t absoluteEnd) = 0;

protected:
    ~RingFeeder() = default;
};

}  // namespace qb

#endif  // QB_CONTAINER_RING_FEEDER_H
