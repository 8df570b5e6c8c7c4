#pragma once
// Byte-order reads and overflow-free range checks shared by the EXIF and maker-note readers.
#include <cstdint>

namespace exif {

inline uint16_t get16(const uint8_t* p, bool intel)
{
    return intel ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

inline uint32_t get32(const uint8_t* p, bool intel)
{
    return intel ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24))
                 : ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

// True when n bytes from off lie inside a block of len bytes. All operands are 64-bit and the
// test never adds, so no overflow can make a bad range look good.
inline bool fits(uint64_t off, uint64_t n, uint64_t len)
{
    return off <= len && n <= len - off;
}

} // namespace exif
