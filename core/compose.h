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
  // A colour table stored some pixel with less than half of the red (or the
  // overlay colour) added to it: the table has no shade near the composed
  // colour (a grey table, say).
  bool redLost = false;
};
ComposeReport ComposeRed(const RasterView& transparent, const RasterView& fluorescence);

// The red rule in any colour: the fluorescence's intensity I (its red, 255
// where it does not reach) is added to each channel c of the transparent
// pixel as min(255, T_c + floor((I * C_c + 127) / 255)), C the overlay
// colour, and stored as WritePixel would. Red, (255, 0, 0), gives exactly
// ComposeRed; the report says when a colour table kept less than half of the
// colour added.
inline constexpr Colour kRedOverlay = 0x0000FF;
ComposeReport ComposeOverlay(const RasterView& transparent, const RasterView& fluorescence, Colour overlay);

// The 8-bit table of the 256 greys, entry i being (i, i, i): a grey picture's values.
PixelFormat GreyTable();
bool IsGreyTable(const PixelFormat& format);

// ComposeRed for a grey transparent picture, given as its values (8 bits,
// IsGreyTable) and written into 24-bit rows `into` as wide and high:
// blue and green its grey, red the grey plus the fluorescence's red (at
// most 255, and 255 where the fluorescence does not reach). A pass over the
// bytes of each, the transparent picture never expanded first.
void ComposeGrey(const RasterView& grey, const RasterView& fluorescence, const RasterView& into);

// Whether some pixel of the first `width` columns of the raster's rows has
// a red above 0: where none has, the fluorescence adds nothing. Stops at the
// first such pixel.
bool HasRed(const RasterView& raster, int width);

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
