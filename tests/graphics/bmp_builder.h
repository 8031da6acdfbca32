#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/colour.h"

// Builds BMP files in memory, field by field, so that a test can state a
// valid file and then break exactly one thing in it.
struct BmpBuilder {
  std::uint32_t headerSize = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;
  int bitsPerPixel = 24;
  std::uint32_t compression = 0;
  std::vector<core::Colour> palette;      // written as the colour table
  std::vector<std::uint32_t> masks;       // after a 40-byte header, or inside a longer one
  std::int64_t coloursUsed = -1;          // -1: the palette's size (0 for a core header)
  std::vector<std::uint8_t> pixels;       // the pixel data, exactly as stored
  std::int64_t offset = -1;               // -1: right after headers, masks and table

  // Offsets of the fields that tests break.
  static constexpr int kOffBits = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22, kPlanes = 26, kBitCount = 28,
                       kCompression = 30, kClrUsed = 46;

  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> b;
    auto put16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto put32 = [&](std::uint32_t v) {
      b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    };
    const bool core = headerSize == 12;
    const bool masksInHeader = headerSize >= 52 && headerSize != 64;
    const std::size_t headersEnd = 14 + headerSize + (masksInHeader ? 0 : masks.size() * 4) +
                                   palette.size() * (core ? 3 : 4);
    const std::size_t off = offset >= 0 ? std::size_t(offset) : headersEnd;
    b.insert(b.end(), {'B', 'M'});
    put32(std::uint32_t(off + pixels.size()));
    put32(0);
    put32(std::uint32_t(off));
    put32(headerSize);
    if (core) {
      put16(std::uint32_t(width));
      put16(std::uint32_t(height));
      put16(1);
      put16(std::uint32_t(bitsPerPixel));
    } else {
      put32(std::uint32_t(width));
      put32(std::uint32_t(height));
      put16(1);
      put16(std::uint32_t(bitsPerPixel));
      put32(compression);
      put32(std::uint32_t(pixels.size()));
      put32(2835);
      put32(2835);
      put32(std::uint32_t(coloursUsed >= 0 ? coloursUsed : std::int64_t(palette.size())));
      put32(0);
      std::size_t written = 40;
      if (masksInHeader) {
        for (std::size_t i = 0; i < 4; ++i, written += 4) put32(i < masks.size() ? masks[i] : 0);
      }
      b.resize(b.size() + (headerSize - written), 0);
    }
    if (!masksInHeader)
      for (auto m : masks) put32(m);
    for (auto c : palette) {
      b.insert(b.end(), {core::BlueOf(c), core::GreenOf(c), core::RedOf(c)});
      if (!core) b.push_back(0);
    }
    b.resize(std::max(b.size(), off), 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
};

// An 8-bit run-length-encoded file of two colours holding `data` as its runs.
inline std::vector<std::uint8_t> Rle8File(std::vector<std::uint8_t> data, int width, int height) {
  BmpBuilder b;
  b.width = width;
  b.height = height;
  b.bitsPerPixel = 8;
  b.compression = 1;
  b.palette = {0, 0xFFFFFF};
  b.pixels = std::move(data);
  return b.Build();
}

inline void Poke32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
inline void Poke16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
