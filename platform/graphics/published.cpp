#include "platform/graphics/published.h"

#include <charconv>

#include "core/length_units.h"
#include "core/overlay_colour.h"
#include "core/text.h"

namespace platform {

std::string Software() { return "mirvane " MIRVANE_VERSION; }

OutputFacts PublishedFacts(const MadeFrom& made, const decode::PixelSize& size) {
  OutputFacts facts;
  const auto x = core::MicronsPer(size.unitX), y = core::MicronsPer(size.unitY);
  if (size.Given() && x && y) facts.micronsX = size.x * *x, facts.micronsY = size.y * *y;
  facts.made = {{"software", Software()},
                {"transparent", core::OneLine(made.transparent)},
                {"transparent_read", core::OneLine(made.transparentRead)},
                {"fluorescence", core::OneLine(made.fluorescence)},
                {"fluorescence_read", core::OneLine(made.fluorescenceRead)},
                {"colour", core::OverlayColourText(made.overlay)}};
  return facts;
}

std::string MicronsText(double x, double y) {
  const auto number = [](double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
  };
  return (x == y ? number(x) : number(x) + " x " + number(y)) + " µm";
}

std::string ScaleNotCarried(core::OutputKind kind, const OutputFacts& facts) {
  if (!facts.HasScale()) return {};
  const bool tiff = kind == core::OutputKind::kTiff, png = kind == core::OutputKind::kPng;
  const auto carries = tiff ? TiffCarriesScale : PngCarriesScale;
  if ((!tiff && !png) || (carries(facts.micronsX) && carries(facts.micronsY))) return {};
  return std::string(tiff ? "a TIFF file" : "a PNG file") + " cannot carry a pixel of " + MicronsText(facts.micronsX, facts.micronsY) +
         (tiff ? " (its resolution is pixels a centimetre, a fraction of 32-bit whole numbers)"
               : " (its pHYs is whole pixels a metre, from 1 to 2147483647)");
}

void SavePublished(const core::RasterView& raster, const std::string& path, core::OutputKind kind, const OutputFacts& facts,
                   IfExists ifExists) {
  AtomicOutputFile out(path, ifExists);
  const auto writer = kind == core::OutputKind::kTiff ? TiffWriter(out, raster.width, raster.height, facts)
                                                      : PngWriter(out, raster.width, raster.height, facts);
  WriteWhole(*writer, raster);
  out.Commit();
}

}  // namespace platform
