// Makes the library's allocations fail on purpose. The library allocates only through the nothrow
// forms of operator new; this test program replaces every form of operator new and delete (with
// malloc and free underneath, so that sanitizers see matching pairs) and lets a test make the Nth
// nothrow allocation from now fail, or every one from the Nth on. Allocations of the throwing forms,
// which the tests and the test framework use, always succeed.
#ifndef QB_TESTS_HARDENING_ALLOCATION_HOOK_H
#define QB_TESTS_HARDENING_ALLOCATION_HOOK_H

#include <stdint.h>

namespace qb {

enum class AllocationFailure : uint8_t {
    None,     // every allocation succeeds
    Nth,      // the Nth nothrow allocation after arming fails, the others succeed
    FromNth,  // the Nth and every later nothrow allocation fail
};

// Arms the hook (n counts from 1) and resets the counts; None disarms it.
void FailAllocations(AllocationFailure mode, uint64_t n = 0);
// Nothrow allocations asked for since the hook was last armed, and how many of them were refused.
uint64_t NothrowAllocations();
uint64_t RefusedAllocations();

}  // namespace qb

#endif  // QB_TESTS_HARDENING_ALLOCATION_HOOK_H
