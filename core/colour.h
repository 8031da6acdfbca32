#pragma once

#include <cstdint>

namespace core {

// One pixel as single-pixel access gives it: bits 0-7 red, 8-15 green,
// 16-23 blue, 24-31 zero, the order of the colour values the composition
// rules were written for. Pixels to show are Qt's 0xAARRGGBB instead
// (platform/pixels.h); the two meet only where a picture is drawn.
using Colour = std::uint32_t;

// What a read outside a raster yields.
inline constexpr Colour kInvalidColour = 0xFFFFFFFFu;

constexpr std::uint8_t RedOf(Colour c) { return c & 0xFF; }
constexpr std::uint8_t GreenOf(Colour c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t BlueOf(Colour c) { return (c >> 16) & 0xFF; }
constexpr Colour MakeColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return Colour(red) | Colour(green) << 8 | Colour(blue) << 16;
}

// Adds the red of the fluorescence colour b to the red of the transparent
// colour a, saturating at 255. Everything else of a passes unchanged; only
// the red byte of b counts, so the invalid colour gives red 255.
constexpr Colour AddRed(Colour a, Colour b) {
  unsigned r = (a & 0xFF) + (b & 0xFF);
  if (r > 255) r = 255;
  return (a & 0xFFFFFF00u) | r;
}

}  // namespace core
