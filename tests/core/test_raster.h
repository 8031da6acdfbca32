/*
 * Gives tests a picture in memory that they can fill, copy, read and compare byte by byte. The
 * constructor sizes the buffer and points a view at it, and the pixel methods go through that
 * view, so buffer, format and view must stay together in one object.
 */
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/raster.h"

// A raster that owns its bytes, for tests: BMP row padding, either row order.
struct TestRaster {
  core::PixelFormat format;
  std::vector<std::uint8_t> bytes;
  core::RasterView view;

  TestRaster(int width, int height, const core::PixelFormat& f, bool bottomUp = true) : format(f) {
    const std::int64_t rowBytes = core::RowBytes(width, f.bitsPerPixel);
    bytes.assign(std::size_t(rowBytes * height) + 1, 0xA5);  // one guard byte past the end
    view.width = width;
    view.height = height;
    view.format = &format;
    // Bottom-up rows have a negative stride, and top then points at the last row in memory, which
    // is the picture's first.
    view.stride = bottomUp ? -rowBytes : rowBytes;
    view.top = bytes.data() + (bottomUp && height > 0 ? rowBytes * (height - 1) : 0);
  }
  // A memberwise copy would leave the view pointing into the other raster's bytes and format, so
  // the copy builds its own view first and then takes the bytes.
  TestRaster(const TestRaster& o) : TestRaster(o.view.width, o.view.height, o.format, o.view.stride < 0) {
    bytes = o.bytes;
  }

  void Randomize(std::mt19937& rng) {
    for (auto& b : bytes) b = std::uint8_t(rng());
  }
  // Every pixel through the single-pixel reader, row by row.
  std::vector<core::Colour> Pixels() const {
    std::vector<core::Colour> out;
    for (int y = 0; y < view.height; ++y)
      for (int x = 0; x < view.width; ++x) out.push_back(core::ReadPixel(view, x, y));
    return out;
  }
  core::Colour Pixel(int x, int y) const { return core::ReadPixel(view, x, y); }
  void SetPixel(int x, int y, core::Colour c) { core::WritePixel(view, x, y, c); }
};

inline core::PixelFormat GreyPalette(int bitsPerPixel, int count) {
  std::vector<core::Colour> colours;
  for (int i = 0; i < count; ++i) {
    // A single colour would divide by 0. With 3 colours the middle one is 127, 128, 63: channels
    // that differ, so a swap of them shows.
    const auto v = std::uint8_t(count > 1 ? i * 255 / (count - 1) : 0);
    colours.push_back(core::MakeColour(v, std::uint8_t(255 - v), std::uint8_t(v / 2)));
  }
  return core::PixelFormat::Indexed(bitsPerPixel, colours.data(), count);
}
