#include "batch/bmp_stream.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/compose.h"
#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/picture.h"

namespace batch {

namespace {

// An uncompressed BMP file opened for reading its rows; nothing when it is another kind.
struct RowFile {
  std::optional<platform::InputFile> file;
  platform::BmpLayout layout;
  std::string path;

  bool Open(const std::string& p) {
    path = p;
    if (platform::LowerCaseExtension(p) != "bmp") return false;
    file.emplace(p);
    if (file->Size() == 0) return false;
    layout = platform::ReadBmpLayout(*file, p);
    return !layout.rle;
  }

  // Reads the rows of pictures rows [y0, y0 + n) into buffer and returns
  // their view, whatever the order in which the file stores them.
  core::RasterView Rows(int y0, int n, std::vector<std::uint8_t>& buffer) const {
    const std::int64_t rowBytes = layout.RowBytes();
    const std::int64_t firstStored = layout.topDown ? y0 : layout.height - y0 - n;
    buffer.resize(std::size_t(rowBytes * n));
    if (n > 0 && !file->ReadAt(layout.pixelOffset + std::uint64_t(firstStored * rowBytes), buffer.data(), buffer.size()))
      throw platform::CannotLoad(path, "its pixel data is truncated");
    core::RasterView view;
    view.width = layout.width;
    view.height = n;
    view.format = &layout.format;
    view.stride = layout.topDown ? rowBytes : -rowBytes;
    view.top = buffer.data() + (layout.topDown || n == 0 ? 0 : rowBytes * (n - 1));
    return view;
  }
};

// Runs one step; what it throws is a failure about `file`.
template <class Step>
auto On(const std::string& file, Step step) {
  try {
    return step();
  } catch (...) {
    throw FileFailure{file, std::current_exception()};
  }
}

}  // namespace

bool ComposeBmpFiles(const std::string& transparent, const std::string& fluorescence, const std::string& output,
                     OutputKind kind, platform::IfExists ifExists, const std::function<void(const PairFacts&)>& check,
                     CheckFacts when, std::size_t bandBytes) {
  // In the order in which the pictures are loaded, so that the first fault found is the same.
  RowFile t, f;
  if (!On(transparent, [&] { return t.Open(transparent); }) || !On(fluorescence, [&] { return f.Open(fluorescence); }))
    return false;

  PairFacts facts{t.layout.width, t.layout.height, f.layout.width, f.layout.height, false};
  const int height = t.layout.height;
  const int band = int(std::clamp<std::int64_t>(std::int64_t(bandBytes) / t.layout.RowBytes(), 1, height));
  std::vector<std::uint8_t> tRows, fRows;
  // Composes picture rows [y0, y0 + n) in tRows and returns their view.
  const auto composeBand = [&](int y0, int n) {
    const core::RasterView rows = On(transparent, [&] { return t.Rows(y0, n, tRows); });
    const int covered = std::clamp(f.layout.height - y0, 0, n);
    const core::RasterView under = On(fluorescence, [&] { return f.Rows(y0, covered, fRows); });
    facts.redLost |= core::ComposeRed(rows, under).redLost;
    return rows;
  };
  if (when == CheckFacts::kBeforeOpening) {
    // Only a colour table can lose the red, and only composing shows whether it does.
    if (t.layout.format.IsIndexed())
      for (int y0 = 0; y0 < height && !facts.redLost; y0 += band) composeBand(y0, std::min(band, height - y0));
    if (check) check(facts);
  }
  std::optional<platform::AtomicOutputFile> out;
  On(output, [&] { out.emplace(output, ifExists); });
  if (kind == OutputKind::kJpeg) {
    std::optional<platform::JpegWriter> writer;
    On(output, [&] { writer.emplace(t.layout.width, height, t.layout.format, *out); });
    for (int y0 = 0; y0 < height; y0 += band) {
      const core::RasterView rows = composeBand(y0, std::min(band, height - y0));
      On(output, [&] { writer->WriteRows(rows); });
    }
    On(output, [&] { writer->Finish(); });
  } else {
    On(output, [&] {
      const std::vector<std::uint8_t> headers = platform::BmpPrologue(t.layout);
      out->Write(headers.data(), headers.size());
    });
    // Bands follow the transparent file's own row order, so that its rows are written as they are stored.
    for (int stored = 0; stored < height; stored += band) {
      const int n = std::min(band, height - stored);
      composeBand(t.layout.topDown ? stored : height - stored - n, n);
      On(output, [&] { out->Write(tRows.data(), tRows.size()); });
    }
  }
  if (when == CheckFacts::kBeforeCommit && check) check(facts);
  On(output, [&] { out->Commit(); });
  return true;
}

}  // namespace batch
