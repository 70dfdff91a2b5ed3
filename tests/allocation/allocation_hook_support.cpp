/*
 * Routes the global operators new and delete through two small functions, Allocate and Release, so
 * that chosen nothrow requests can be answered with null. Throwing forms reach Allocate through
 * AllocateOrThrow, nothrow forms through AllocateNothrow, which numbers each request and compares
 * that number with the armed mode and limit. Release gets no record of how a block was made, so
 * the alignment given to delete must lead it to the same heap family that Allocate used. The mode,
 * limit and counts are shared by all threads, so a request from another thread also moves the
 * count.
 */
#include "allocation/allocation_hook.h"

#include <stddef.h>
#include <stdlib.h>

#include <cstddef>

#include <atomic>
#include <new>

namespace qb {
namespace {

// Holds an AllocationFailure value; 0 is None, so requests made before a test arms the hook
// succeed.
std::atomic<uint8_t> gMode{0};
std::atomic<uint64_t> gFailAt{0};
std::atomic<uint64_t> gCount{0};
std::atomic<uint64_t> gRefused{0};

// Sizes of zero still get a unique pointer, as operator new promises.
void* Allocate(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return malloc(size);
    void* p = nullptr;
    // aligned_alloc expects a size that is a multiple of the alignment: 70 bytes at alignment 64
    // become 128.
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
    p = _aligned_malloc(rounded, alignment);
#else
    p = aligned_alloc(alignment, rounded);
#endif
    return p;
}

void Release(void* p, size_t alignment) {
#if defined(_WIN32)
    // Blocks from _aligned_malloc must go back through _aligned_free. This condition mirrors the
    // one in Allocate, and the two must change together.
    if (alignment > alignof(std::max_align_t)) {
        _aligned_free(p);
        return;
    }
#endif
    (void)alignment;
    free(p);
}

// The nothrow forms: counted, and refused when the hook says so.
void* AllocateNothrow(size_t size, size_t alignment) noexcept {
    // fetch_add returns the old count, so the first request after arming has index 1. With FromNth
    // and a limit of 3, requests 1 and 2 succeed and request 3 is the first refused.
    const uint64_t index = gCount.fetch_add(1) + 1;
    const AllocationFailure mode = static_cast<AllocationFailure>(gMode.load());
    const uint64_t at = gFailAt.load();
    if ((mode == AllocationFailure::Nth && index == at) || (mode == AllocationFailure::FromNth && index >= at)) {
        gRefused.fetch_add(1);
        return nullptr;
    }
    return Allocate(size, alignment);
}

void* AllocateOrThrow(size_t size, size_t alignment) {
    void* p = Allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

constexpr size_t kPlain = alignof(std::max_align_t);

}  // namespace

void FailAllocations(AllocationFailure mode, uint64_t n) {
    // Disarmed first and armed last: a request that reads the mode while the counts and limit are
    // changing sees None and is not refused.
    gMode.store(static_cast<uint8_t>(AllocationFailure::None));
    gCount.store(0);
    gRefused.store(0);
    gFailAt.store(n);
    gMode.store(static_cast<uint8_t>(mode));
}

uint64_t NothrowAllocations() { return gCount.load(); }
uint64_t RefusedAllocations() { return gRefused.load(); }

}  // namespace qb

void* operator new(size_t size) { return qb::AllocateOrThrow(size, qb::kPlain); }
void* operator new[](size_t size) { return qb::AllocateOrThrow(size, qb::kPlain); }
void* operator new(size_t size, std::align_val_t a) { return qb::AllocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return qb::AllocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return qb::AllocateNothrow(size, qb::kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return qb::AllocateNothrow(size, qb::kPlain); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qb::AllocateNothrow(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qb::AllocateNothrow(size, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { qb::Release(p, qb::kPlain); }
void operator delete[](void* p) noexcept { qb::Release(p, qb::kPlain); }
void operator delete(void* p, size_t) noexcept { qb::Release(p, qb::kPlain); }
void operator delete[](void* p, size_t) noexcept { qb::Release(p, qb::kPlain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { qb::Release(p, qb::kPlain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { qb::Release(p, qb::kPlain); }
void operator delete(void* p, std::align_val_t a) noexcept { qb::Release(p, static_cast<size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { qb::Release(p, static_cast<size_t>(a)); }
void operator delete(void* p, size_t, std::align_val_t a) noexcept { qb::Release(p, static_cast<size_t>(a)); }
void operator delete[](void* p, size_t, std::align_val_t a) noexcept { qb::Release(p, static_cast<size_t>(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    qb::Release(p, static_cast<size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    qb::Release(p, static_cast<size_t>(a));
}
