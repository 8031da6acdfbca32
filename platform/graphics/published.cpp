/*
 * Gathers what a published composition carries beside its pixels, explains when its pixel size
 * cannot be stored, and writes the file. PublishedFacts makes the OutputFacts that ScaleNotCarried
 * and SavePublished both take. SavePublished does not report a scale the writer leaves out, so a
 * caller wanting to tell the user asks ScaleNotCarried.
 */
#include "platform/graphics/published.h"

#include "core/length_units.h"
#include "core/overlay_colour.h"
#include "core/text.h"

namespace platform {

std::string Software() { return "mirvane " MIRVANE_VERSION; }

OutputFacts PublishedFacts(const MadeFrom& made, const decode::PixelSize& size) {
  OutputFacts facts;
  const auto x = core::MicronsPer(size.unitX), y = core::MicronsPer(size.unitY);
  // Both axes are set or neither: one unknown unit leaves both at 0, which HasScale reads as no
  // scale.
  if (size.Given() && x && y) facts.micronsX = size.x * *x, facts.micronsY = size.y * *y;
  facts.made = {{"software", Software()},
                {"transparent", core::OneLine(made.transparent)},
                {"transparent_read", core::OneLine(made.transparentRead)},
                {"fluorescence", core::OneLine(made.fluorescence)},
                {"fluorescence_read", core::OneLine(made.fluorescenceRead)},
                {"colour", core::OverlayColourText(made.overlay)}};
  return facts;
}

namespace {

// A size as a message names it: "0.65 µm", "0.65 x 0.7 µm", "1e-300 µm".
std::string MicronsText(double x, double y) {
  return (x == y ? core::NumberText(x) : core::NumberText(x) + " x " + core::NumberText(y)) + " µm";
}

}  // namespace

std::string ScaleNotCarried(core::OutputKind kind, const OutputFacts& facts) {
  if (!facts.HasScale()) return {};
  const bool tiff = kind == core::OutputKind::kTiff, png = kind == core::OutputKind::kPng;
  const auto carries = tiff ? TiffCarriesScale : PngCarriesScale;
  // One failing axis is enough. For PNG, a pixel 400000 µm across makes 2.5 a metre, and rounding
  // that to 3 is far beyond kScaleError.
  if ((!tiff && !png) || (carries(facts.micronsX) && carries(facts.micronsY))) return {};
  return std::string(tiff ? "a TIFF file" : "a PNG file") + " cannot carry a pixel of " + MicronsText(facts.micronsX, facts.micronsY) +
         (tiff ? " (its resolution is pixels a centimetre, a fraction of 32-bit whole numbers)"
               : " (its pHYs is whole pixels a metre, from 1 to 2147483647)");
}

// Every kind but kTiff is written as PNG here, so callers pass only those two.
void SavePublished(const core::RasterView& raster, const std::string& path, core::OutputKind kind, const OutputFacts& facts,
                   IfExists ifExists) {
  AtomicOutputFile out(path, ifExists);
  const auto writer = kind == core::OutputKind::kTiff ? TiffWriter(out, raster.width, raster.height, facts)
                                                      : PngWriter(out, raster.width, raster.height, facts);
  WriteWhole(*writer, raster);
  // Reached only once WriteWhole has written every band and called Finish; an exception before
  // then skips the commit.
  out.Commit();
}

}  // namespace platform
