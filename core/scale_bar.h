#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/raster.h"

// A scale bar burnt into a composition's lower right corner: a white bar
// of a given length with its length written above it in a small font of
// its own, each with a one-pixel dark edge so that it shows on any ground.
namespace core {

// A bar's length as asked: "10um", "50µm", "0.1mm", "500nm", "10" (µm).
struct ScaleLength {
  std::string number;  // as given: digits and at most one "."
  std::string unit;    // as written above the bar: "µm", "mm" or "nm"
  double microns = 0;
};
std::optional<ScaleLength> ParseScaleLength(std::string_view text);

// Where the bar and its text lie in a picture, in pixels. For a picture of
// W x H pixels and s = min(W, H): the bar is round(length / pixel width)
// pixels long and max(2, s / 100) high, max(2, s / 50) from the right and
// bottom sides; the text's font pixels are max(1, s / 300) on a side, its
// glyphs 5 font pixels high and 1 apart, centred over the bar and a bar's
// height above it.
struct ScaleBar {
  int barLeft = 0, barTop = 0, barWidth = 0, barHeight = 0;
  int textLeft = 0, textTop = 0, textWidth = 0, fontPixel = 1;
  std::string text;      // "10 µm"
  std::u32string codes;  // the same, a glyph each

  // Whether (x, y) is white: in the bar or a glyph's pixel.
  bool White(int x, int y) const;
  // The box of everything drawn, its dark edge included.
  int Left() const;
  int Top() const;
  int Right() const;   // past the last column
  int Bottom() const;  // past the last row
};

// The bar for a picture of `width` x `height` pixels `micronsPerPixel`
// wide; nothing, with why, where the picture has no pixel size or the bar
// and its text do not fit inside the margins.
std::optional<ScaleBar> LayOutScaleBar(const ScaleLength& length, int width, int height, double micronsPerPixel, std::string& why);

// Draws the part of the bar that lies in `rows`, which are the picture's
// rows from `firstRow` on: white and its edge black, as near as the
// raster's format allows.
void DrawScaleBar(const ScaleBar& bar, const RasterView& rows, int firstRow);

}  // namespace core
