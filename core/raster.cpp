/*
 * Reads and writes single pixels of a raster in its own format. A PixelFormat from Indexed or
 * Masked carries a palette or three bit fields; ReadPixel and WritePixel reach it through the view
 * and take the palette or field path accordingly. ReadRowBgr builds rows on ReadPixel unless the
 * bytes already lie as wanted.
 */
#include "core/raster.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "core/raster_bits.h"

namespace core {

Channel Channel::FromMask(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  // countr_zero of 0 is 32, and shifting a 32-bit word that far is undefined, so an absent channel
  // keeps shift 0. For 0x7C00 the shift is 10 and the width 5.
  if (mask != 0) {
    c.shift = std::countr_zero(mask);
    c.width = std::popcount(mask);
  }
  return c;
}

std::uint8_t Channel::Expand(std::uint32_t field) const {
  // Max() is 0 here and would be divided by below.
  if (width == 0) return 0;
  const std::uint64_t max = Max();
  // Half of max added rounds to nearest: 16 of 5 bits gives (4080 + 15) / 31 = 132, which Quantize
  // turns back into (4092 + 127) / 255 = 16.
  return std::uint8_t((field * std::uint64_t{255} + max / 2) / max);
}

std::uint32_t Channel::Quantize(std::uint8_t value) const {
  return std::uint32_t((value * std::uint64_t{Max()} + 127) / 255);
}

PixelFormat PixelFormat::Indexed(int bitsPerPixel, const Colour* colours, int count) {
  PixelFormat f;
  f.bitsPerPixel = bitsPerPixel;
  f.paletteSize = count;
  // count must not exceed the palette's 256 entries.
  for (int i = 0; i < count; ++i) f.palette[i] = colours[i] & 0xFFFFFF;
  return f;
}

PixelFormat PixelFormat::Masked(int bitsPerPixel, std::uint32_t redMask, std::uint32_t greenMask,
                                std::uint32_t blueMask) {
  PixelFormat f;
  f.bitsPerPixel = bitsPerPixel;
  f.red = Channel::FromMask(redMask);
  f.green = Channel::FromMask(greenMask);
  f.blue = Channel::FromMask(blueMask);
  // Every channel's values index tables of 256 entries; a reader must refuse wider ones first.
  if (f.red.width > 8 || f.green.width > 8 || f.blue.width > 8)
    throw std::invalid_argument("a colour channel is wider than 8 bits");
  return f;
}

int PixelFormat::NearestIndex(Colour c) const {
  // Distances first, in a loop the compiler can vectorize; then the first minimum.
  std::array<int, 256> distance;
  for (int i = 0; i < paletteSize; ++i) {
    const int dr = int(palette[i] & 0xFF) - int(RedOf(c));
    const int dg = int(palette[i] >> 8 & 0xFF) - int(GreenOf(c));
    const int db = int(palette[i] >> 16 & 0xFF) - int(BlueOf(c));
    distance[i] = dr * dr + dg * dg + db * db;
  }
  int best = 0;
  // An empty table skips the loop and gives index 0.
  for (int i = 1; i < paletteSize; ++i) {
    if (distance[i] < distance[best]) best = i;
  }
  return best;
}

Colour ReadPixel(const RasterView& raster, int x, int y) {
  if (!raster.Contains(x, y)) return kInvalidColour;
  const PixelFormat& f = *raster.format;
  const std::uint8_t* row = raster.Row(y);
  if (f.IsIndexed()) return f.palette[bits::IndexAt(row, x, f.bitsPerPixel)];
  const int bytes = f.BytesPerPixel();
  const std::uint32_t w = bits::LoadWord(row + std::ptrdiff_t(x) * bytes, bytes);
  return MakeColour(f.red.Expand((w & f.red.mask) >> f.red.shift),
                    f.green.Expand((w & f.green.mask) >> f.green.shift),
                    f.blue.Expand((w & f.blue.mask) >> f.blue.shift));
}

void WritePixel(const RasterView& raster, int x, int y, Colour c) {
  if (!raster.Contains(x, y)) return;
  const PixelFormat& f = *raster.format;
  std::uint8_t* row = raster.Row(y);
  if (f.IsIndexed()) {
    bits::SetIndexAt(row, x, f.bitsPerPixel, f.NearestIndex(c));
    return;
  }
  const int bytes = f.BytesPerPixel();
  std::uint8_t* p = row + std::ptrdiff_t(x) * bytes;
  std::uint32_t w = bits::LoadWord(p, bytes) & ~(f.red.mask | f.green.mask | f.blue.mask);
  // Quantize gives at most Max(), so no shifted value spills into a neighbouring channel; an
  // absent channel adds 0.
  w |= f.red.Quantize(RedOf(c)) << f.red.shift;
  w |= f.green.Quantize(GreenOf(c)) << f.green.shift;
  w |= f.blue.Quantize(BlueOf(c)) << f.blue.shift;
  bits::StoreWord(p, bytes, w);
}

void ReadRowBgr(const RasterView& raster, int y, std::uint8_t* bgr) {
  // The copy checks no bounds, so y must be a row of the raster.
  if (raster.format->IsBgr24()) {
    std::copy_n(raster.Row(y), std::size_t(raster.width) * 3, bgr);
    return;
  }
  for (int x = 0; x < raster.width; ++x) {
    const Colour c = ReadPixel(raster, x, y);
    bgr[3 * x] = BlueOf(c);
    bgr[3 * x + 1] = GreenOf(c);
    bgr[3 * x + 2] = RedOf(c);
  }
}

}  // namespace core
