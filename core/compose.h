#pragma once

#include "core/colour.h"
#include "core/raster.h"

namespace core {

// The composition, straight on the rasters: each pixel of `transparent` becomes
// AddRed(itself, the fluorescence pixel at the same place), where a place the
// fluorescence raster does not reach counts as kInvalidColour (red 255). The
// result is stored as closely as the transparent format allows, exactly as
// WritePixel would; the fluorescence raster is only read. Cannot fail.
// Channel widths above 8 bits are not supported.
struct ComposeReport {
  // A colour table stored some pixel with less than half of the red added to
  // it: the table has no shade near the composed colour (a grey table, say).
  bool redLost = false;
};
ComposeReport ComposeRed(const RasterView& transparent, const RasterView& fluorescence);

// The same composition by single-pixel operations in the reference order:
// columns left to right, each column top to bottom. Target needs
// Pixel(x, y) and SetPixel(x, y, colour); Source needs Pixel(x, y) returning
// kInvalidColour outside. A failing pixel operation stops the scan where it
// happened and propagates; pixels written before it keep their new values.
template <class Target, class Source>
void ComposeByPixels(Target& transparent, const Source& fluorescence, int width, int height) {
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const Colour t = transparent.Pixel(x, y);
      const Colour f = fluorescence.Pixel(x, y);
      transparent.SetPixel(x, y, AddRed(t, f));
    }
  }
}

}  // namespace core
