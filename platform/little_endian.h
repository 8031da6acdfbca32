/*
 * Shifts and casts move numbers to and from bytes low byte first, so the result is the same
 * whatever the machine's own byte order; the Put functions overwrite bytes the caller already has,
 * while the Append ones grow a vector.
 */
#pragma once

#include <cstdint>
#include <vector>

// Little-endian numbers in bytes, as BMP files, metafiles and the decoding
// helper's answer hold them.
namespace platform::le {

inline std::uint16_t Read16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t Read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void Put16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }
inline void Put32(std::uint8_t* p, std::uint32_t v) { Put16(p, std::uint16_t(v)), Put16(p + 2, std::uint16_t(v >> 16)); }
// Takes 32 bits but keeps the low 16: 0x12345 is appended as 45 23.
inline void Append16(std::vector<std::uint8_t>& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
inline void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

}  // namespace platform::le
