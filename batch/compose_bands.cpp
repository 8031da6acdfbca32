#include "batch/compose_bands.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "batch/pair_failure.h"
#include "core/compose.h"
#include "platform/graphics/jpeg.h"
#include "platform/program/in_order.h"

namespace batch {

void ComposeBands(const platform::RowSource& t, const platform::RowSource& f, core::Colour overlay,
                  const std::string& output, OutputKind kind, platform::IfExists ifExists,
                  const std::function<void(const PairFacts&)>& check, CheckFacts when, unsigned threads,
                  std::size_t bandBytes) {
  const platform::BitmapShape& shape = t.Shape();
  PairFacts facts{shape.width, shape.height, f.Shape().width, f.Shape().height, false, false};
  const int height = shape.height;
  const int band = int(std::clamp<std::int64_t>(std::int64_t(bandBytes) / shape.RowBytes(), 1, height));
  const int bands = (height + band - 1) / band;
  // Band i as the output takes it: top to bottom for a JPEG file; for a BMP
  // file in the transparent file's own row order, so that its rows are
  // written as they are stored. Its first picture row, and how many.
  const auto rowsOf = [&](int i) {
    const int stored = i * band, n = std::min(band, height - stored);
    return std::pair{kind == OutputKind::kBmp && !shape.topDown ? height - stored - n : stored, n};
  };
  struct Band {
    std::vector<std::uint8_t> t, f;
    core::RasterView rows;
    bool redLost = false;
  };
  std::atomic<bool> redSeen{false};  // some fluorescence pixel over the transparent picture has red
  const auto compose = [&](std::size_t i, Band& b) {
    const auto [y0, n] = rowsOf(int(i));
    b.rows = StepOn(t.Path(), [&] { return t.Rows(y0, n, b.t); });
    const int covered = std::clamp(f.Shape().height - y0, 0, n);
    const core::RasterView under = StepOn(f.Path(), [&] { return f.Rows(y0, covered, b.f); });
    // Looked for until some band has it: no band after pays for it.
    if (!redSeen.load(std::memory_order_relaxed) && core::HasRed(under, shape.width)) redSeen = true;
    b.redLost = core::ComposeOverlay(b.rows, under, overlay).redLost;
  };
  if (when == CheckFacts::kBeforeOpening) {
    // Only a colour table can lose the red, and only composing shows whether it does.
    Band b;
    if (shape.format.IsIndexed())
      for (int i = 0; i < bands && !facts.redLost; ++i) compose(std::size_t(i), b), facts.redLost = b.redLost;
    // The fluorescence's rows until one has red: at once for most pictures.
    const int fluorescenceRows = std::min(height, f.Shape().height);
    for (int y0 = 0; y0 < fluorescenceRows && !facts.fluorescenceRed; y0 += band) {
      const int n = std::min(band, fluorescenceRows - y0);
      facts.fluorescenceRed = core::HasRed(StepOn(f.Path(), [&] { return f.Rows(y0, n, b.f); }), shape.width);
    }
    redSeen = facts.fluorescenceRed;
    if (check) check(facts);
  }
  std::optional<platform::AtomicOutputFile> out;
  StepOn(output, [&] { out.emplace(output, ifExists); });
  std::optional<platform::JpegWriter> writer;
  if (kind == OutputKind::kJpeg) {
    StepOn(output, [&] { writer.emplace(shape.width, height, shape.format, *out); });
  } else {
    StepOn(output, [&] {
      const std::vector<std::uint8_t> headers = platform::BmpPrologue(shape);
      out->Write(headers.data(), headers.size());
    });
  }
  // Bands composed on `threads` threads ahead of this one, which writes them in order.
  platform::InOrder<Band> composed(std::size_t(bands), threads > 1 ? threads : 0, 2 * std::max(threads, 1u), compose);
  for (int i = 0; i < bands; ++i) {
    const Band& b = composed.Take(std::size_t(i));
    facts.redLost |= b.redLost;
    StepOn(output, [&] {
      if (writer) {
        writer->WriteRows(b.rows);
      } else {
        out->Write(b.t.data(), b.t.size());
      }
    });
  }
  if (writer) StepOn(output, [&] { writer->Finish(); });
  facts.fluorescenceRed = redSeen;
  if (when == CheckFacts::kBeforeCommit && check) check(facts);
  StepOn(output, [&] { out->Commit(); });
}

}  // namespace batch
