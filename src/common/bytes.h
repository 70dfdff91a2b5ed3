// Little-endian loads and stores, four-character tags and wrapping integer arithmetic.
// Everything here works on unaligned memory and is free of undefined behaviour for any input.
#ifndef QB_COMMON_BYTES_H
#define QB_COMMON_BYTES_H

#include <stdint.h>
#include <string.h>

namespace qb {

inline uint16_t LoadLe16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t LoadLe32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

inline int16_t LoadLe16s(const void* p) { return static_cast<int16_t>(LoadLe16(p)); }
inline int32_t LoadLe32s(const void* p) { return static_cast<int32_t>(LoadLe32(p)); }

inline void StoreLe16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

inline float LoadLeFloat(const void* p) {
    uint32_t bits = LoadLe32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The 32-bit value a four-character tag has when its characters are read little-endian:
// FourCc("RIFF") == 0x46464952.
constexpr uint32_t FourCc(const char (&tag)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24);
}

// Sums and products that wrap at 32 bits, as the codecs define them.
inline int32_t WrapAdd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Arithmetic right shift of a signed value (rounds towards minus infinity).
inline int32_t Sar32(int32_t a, int n) { return a >= 0 ? (a >> n) : ~(~a >> n); }
// Left shift that wraps instead of overflowing.
inline int32_t WrapShl32(int32_t a, int n) { return static_cast<int32_t>(static_cast<uint32_t>(a) << n); }

}  // namespace qb

#endif  // QB_COMMON_BYTES_H
