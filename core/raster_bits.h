#pragma once

#include <cstdint>
#include <cstring>

// Bit-level access to one pixel in a row, shared by single-pixel access and the composition.
namespace core::bits {

inline std::uint32_t LoadWord(const std::uint8_t* p, int bytes) {
  std::uint32_t w = 0;
  std::memcpy(&w, p, bytes);  // little-endian host, like the file
  return w;
}

inline void StoreWord(std::uint8_t* p, int bytes, std::uint32_t w) { std::memcpy(p, &w, bytes); }

// Sub-byte pixels: the leftmost pixel sits in the high bits of its byte.
inline int IndexAt(const std::uint8_t* row, int x, int bits) {
  if (bits == 8) return row[x];
  const int perByte = 8 / bits;
  const int shift = 8 - bits * (x % perByte + 1);
  return (row[x / perByte] >> shift) & ((1 << bits) - 1);
}

inline void SetIndexAt(std::uint8_t* row, int x, int bits, int index) {
  if (bits == 8) {
    row[x] = std::uint8_t(index);
    return;
  }
  const int perByte = 8 / bits;
  const int shift = 8 - bits * (x % perByte + 1);
  const int mask = ((1 << bits) - 1) << shift;
  std::uint8_t& b = row[x / perByte];
  b = std::uint8_t((b & ~mask) | ((index << shift) & mask));
}

}  // namespace core::bits
