#include "platform/graphics/published.h"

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

void SavePublished(const core::RasterView& raster, const std::string& path, core::OutputKind kind, const OutputFacts& facts,
                   IfExists ifExists) {
  AtomicOutputFile out(path, ifExists);
  const auto writer = kind == core::OutputKind::kTiff ? TiffWriter(out, raster.width, raster.height, facts)
                                                      : PngWriter(out, raster.width, raster.height, facts);
  WriteWhole(*writer, raster);
  out.Commit();
}

}  // namespace platform
