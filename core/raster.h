#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/colour.h"

// A bitmap raster as it lies in memory, in the pixel format of the file it came
// from, so that pixels can be read, written and composed without converting it.
namespace core {

// One colour channel of a 16-, 24- or 32-bit pixel: a contiguous bit field.
// Channels of n < 8 bits are scaled to 0..255 with rounding (31 of 5 bits
// reads as 255); a written 8-bit value is stored as the nearest n-bit value,
// so writing back what was read never changes a pixel.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;  // position of the mask's lowest bit
  int width = 0;  // number of bits (0: the channel is absent and reads 0)

  static Channel FromMask(std::uint32_t mask);
  std::uint64_t Max() const { return (std::uint64_t{1} << width) - 1; }
  std::uint8_t Expand(std::uint32_t field) const;  // n-bit field -> 0..255
  std::uint32_t Quantize(std::uint8_t value) const;  // 0..255 -> n-bit field
};

struct PixelFormat {
  int bitsPerPixel = 24;  // 1, 4, 8, 16, 24 or 32

  // 1, 4 and 8 bits: the colour table. Entries from paletteSize on are black,
  // so an index past the file's table is still a valid read.
  std::array<Colour, 256> palette{};
  int paletteSize = 0;

  // 16, 24 and 32 bits: where each channel lies in the little-endian pixel.
  Channel red, green, blue;

  bool IsIndexed() const { return bitsPerPixel <= 8; }
  int BytesPerPixel() const { return bitsPerPixel / 8; }

  static PixelFormat Indexed(int bitsPerPixel, const Colour* colours, int count);
  // Throws std::invalid_argument for a channel of more than 8 bits.
  static PixelFormat Masked(int bitsPerPixel, std::uint32_t redMask, std::uint32_t greenMask,
                            std::uint32_t blueMask);
  static PixelFormat Rgb24() { return Masked(24, 0xFF0000, 0x00FF00, 0x0000FF); }
  static PixelFormat Rgb32() { return Masked(32, 0xFF0000, 0x00FF00, 0x0000FF); }
  static PixelFormat Rgb555() { return Masked(16, 0x7C00, 0x03E0, 0x001F); }

  // The colour table entry nearest to c (squared RGB distance, lowest index on a tie).
  int NearestIndex(Colour c) const;

  // 24 bits with 8-bit channels in blue-green-red byte order: rows lie as a
  // 24-bit BMP file and libjpeg's and libpng's BGR input take them.
  bool IsBgr24() const {
    return bitsPerPixel == 24 && red.mask == 0xFF0000 && green.mask == 0x00FF00 && blue.mask == 0x0000FF;
  }
};

// Bytes of one row, padded to a multiple of 4 as a BMP file stores it.
constexpr std::int64_t RowBytes(std::int64_t width, int bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// A view of pixels owned elsewhere. Rows may lie top-down (stride > 0) or
// bottom-up (stride < 0); row y always means the y-th row from the top.
struct RasterView {
  int width = 0;
  int height = 0;
  std::uint8_t* top = nullptr;  // first byte of row 0
  std::ptrdiff_t stride = 0;
  const PixelFormat* format = nullptr;

  std::uint8_t* Row(int y) const { return top + std::ptrdiff_t(y) * stride; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Rows [first, first + count) as a raster of their own: a band, none past the last row.
  RasterView Rows(int first, int count) const {
    RasterView band = *this;
    band.height = first >= height ? 0 : count < height - first ? count : height - first;
    if (band.height > 0) band.top = Row(first);
    return band;
  }
};

// The pixel's colour; kInvalidColour outside the raster.
Colour ReadPixel(const RasterView& raster, int x, int y);

// Stores c as closely as the format allows: the nearest table entry, or each
// channel quantized. Bits outside the channels (the fourth byte of a 32-bit
// pixel) keep their value. A position outside the raster is ignored.
void WritePixel(const RasterView& raster, int x, int y, Colour c);

// Row y as 3 * width bytes of blue, green and red, whatever the raster's format.
void ReadRowBgr(const RasterView& raster, int y, std::uint8_t* bgr);

}  // namespace core
