// Little-endian field access for device wire formats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zepho7 {

// The low byte comes first; p needs two readable bytes.
inline uint16_t ReadLe16(const uint8_t* p) noexcept {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void WriteLe16(uint8_t* p, uint16_t v) noexcept {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Each byte is widened to 32 bits before shifting, so byte 3's top bit lands in bit 31 without
// going through a signed int.
inline uint32_t ReadLe32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the low byte first, byte i holding bits 8i..8i+7.
inline void WriteLe32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace zepho7
