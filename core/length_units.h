#pragma once

#include <optional>
#include <string_view>

// Lengths as microscope files and their users write them.
namespace core {

// Micrometres in one of `unit`: "µm" (either mu), "um", "micron", "nm", "mm",
// "cm", "m", "inch"; nothing for any other (a pixel, an unknown word): no
// scale is ever guessed.
std::optional<double> MicronsPer(std::string_view unit);

// A pixel's size in micrometres, across and down.
struct MicronSize {
  double x = 0, y = 0;
};

// "0.65um", "0.65x0.7µm", "2 nm": a positive number, or two joined by "x",
// then a unit MicronsPer knows; nothing where the text is not one.
std::optional<MicronSize> ParsePixelSize(std::string_view text);

}  // namespace core
