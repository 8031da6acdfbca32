/*
 * Adds one row source to another as a colour overlay and writes the result as BMP or JPEG, holding
 * one band of rows of each picture at a time. Each band is read, composed in place in a reused
 * buffer and handed to the output before the next is read. The caller's check sees the facts
 * either before the output is opened or just before it is committed, and by throwing it ends the
 * run there.
 */
#include "batch/bmp_stream.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "batch/pair_failure.h"
#include "core/compose.h"
#include "platform/graphics/jpeg.h"

namespace batch {

void ComposeBands(const platform::RowSource& t, const platform::RowSource& f, core::Colour overlay,
                  const std::string& output, OutputKind kind, platform::IfExists ifExists, const std::function<void(const PairFacts&)>& check,
                  CheckFacts when, std::size_t bandBytes) {
  const platform::BitmapShape& shape = t.Shape();
  PairFacts facts{shape.width, shape.height, f.Shape().width, f.Shape().height, false};
  const int height = shape.height;
  // At least one row, so the loops advance even where a row is longer than bandBytes: 1000 bytes
  // at 300 a row give 3 rows, at 4000 a row 1.
  const int band = int(std::clamp<std::int64_t>(std::int64_t(bandBytes) / shape.RowBytes(), 1, height));
  std::vector<std::uint8_t> tRows, fRows;
  // Composes picture rows [y0, y0 + n) in tRows and returns their view.
  const auto composeBand = [&](int y0, int n) {
    const core::RasterView rows = About(t.Path(), [&] { return t.Rows(y0, n, tRows); });
    // Rows the second picture still has here: with height 5 and n 4, y0 4 gives 1 and y0 8 gives
    // 0.
    const int covered = std::clamp(f.Shape().height - y0, 0, n);
    const core::RasterView under = About(f.Path(), [&] { return f.Rows(y0, covered, fRows); });
    facts.redLost |= core::ComposeOverlay(rows, under, overlay).redLost;
    return rows;
  };
  if (when == CheckFacts::kBeforeOpening) {
    // Only a colour table can lose the red, and only composing shows whether it does.
    if (shape.format.IsIndexed())
      for (int y0 = 0; y0 < height && !facts.redLost; y0 += band) composeBand(y0, std::min(band, height - y0));
    if (check) check(facts);
  }
  std::optional<platform::AtomicOutputFile> out;
  About(output, [&] { out.emplace(output, ifExists); });
  if (kind == OutputKind::kJpeg) {
    std::optional<platform::JpegWriter> writer;
    About(output, [&] { writer.emplace(shape.width, height, shape.format, *out); });
    for (int y0 = 0; y0 < height; y0 += band) {
      const core::RasterView rows = composeBand(y0, std::min(band, height - y0));
      About(output, [&] { writer->WriteRows(rows); });
    }
    About(output, [&] { writer->Finish(); });
  } else {
    About(output, [&] {
      const std::vector<std::uint8_t> headers = platform::BmpPrologue(shape);
      out->Write(headers.data(), headers.size());
    });
    // Bands follow the transparent file's own row order, so that its rows are written as they are stored.
    for (int stored = 0; stored < height; stored += band) {
      const int n = std::min(band, height - stored);
      // Bottom-up with height 10 and band 4, y0 runs 6, 2, 0, the last band having 2 rows.
      composeBand(shape.topDown ? stored : height - stored - n, n);
      About(output, [&] { out->Write(tRows.data(), tRows.size()); });
    }
  }
  if (when == CheckFacts::kBeforeCommit && check) check(facts);
  About(output, [&] { out->Commit(); });
}

}  // namespace batch
