/*
 * Holds a bitmap's stored rows in reference-counted memory that copies share until one of them is
 * to be written. Allocation is capped by a process-wide limit, and reading, saving and rendering
 * all go through views that hide whether rows are stored top-down or bottom-up. Rendering turns
 * any supported format into opaque 32-bit pixels.
 */
#include "platform/graphics/bitmap.h"

#include <vector>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace limits {

namespace {
// Half the physical memory, so 8 GiB on a 16 GiB machine, or 2 GiB where the system doesn't tell.
std::atomic<std::uint64_t> maxRasterBytes = [] {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) / 2 : std::uint64_t{1} << 31;
}();
}  // namespace

std::uint64_t MaxRasterBytes() { return maxRasterBytes; }
void SetMaxRasterBytes(std::uint64_t bytes) { maxRasterBytes = bytes; }

}  // namespace limits

std::shared_ptr<std::uint8_t[]> AllocatePixels(std::uint64_t bytes, int width, int height, const std::string& path,
                                               bool zeroed) {
  const auto fail = [&] { return NotEnoughMemory(width, height, path); };
  if (bytes > limits::MaxRasterBytes()) throw fail();
  // Left uninitialised, as the caller fills every byte and touching fresh memory twice is slow;
  // zeroed by calloc, whose fresh pages are zero without being touched.
  auto* raw = static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1));
  // Zero bytes are requested as one, since malloc(0) may return null, so null here means failure
  // alone.
  if (raw == nullptr) throw fail();
  return std::shared_ptr<std::uint8_t[]>(raw, std::free);
}

// The view points into this shape's format and the stored bits, so both must outlive it. Bottom-up
// rows get a negative stride: with 3 rows of 8 bytes, top is at byte 16 and each next row lies 8
// bytes earlier.
core::RasterView BitmapShape::View(const std::uint8_t* stored, int rows) const {
  const std::int64_t row = RowBytes();
  auto* bits = const_cast<std::uint8_t*>(stored);
  core::RasterView view;
  view.width = width;
  view.height = rows;
  view.format = &format;
  view.stride = topDown ? row : -row;
  view.top = bits == nullptr || rows == 0 ? bits : bits + (topDown ? 0 : row * (rows - 1));
  return view;
}

TBitmap::TBitmap(const BitmapShape& shape, const std::string& path, bool zeroed) : shape_(shape) {
  pixels_ = AllocatePixels(PixelBytes(), shape.width, shape.height, path, zeroed);
}

core::RasterView TBitmap::Raster() {
  // Unshares the pixels first, so that writing through the view leaves other copies alone.
  MutableBits();
  return std::as_const(*this).Raster();
}

core::RasterView TBitmap::Raster() const { return shape_.View(pixels_.get(), shape_.height); }

std::uint8_t* TBitmap::MutableBits() {
  // Views and pointers taken before this copy keep referring to the old pixels, so fetch them
  // again afterwards.
  if (pixels_ && pixels_.use_count() > 1) {
    auto own = AllocatePixels(PixelBytes(), shape_.width, shape_.height, "");
    std::copy_n(pixels_.get(), PixelBytes(), own.get());
    pixels_ = std::move(own);
  }
  return pixels_.get();
}

// The bitmap is replaced only after reading succeeds; if ReadBmp throws, it stays as it was.
void TBitmap::LoadFromSource(const ByteSource& source, const std::string& path) { *this = ReadBmp(source, path); }

void TBitmap::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  WriteBmp(*this, out);
  // Reached only when the whole bitmap was written, as an exception from WriteBmp skips it.
  out.Commit();
}

Pixels TBitmap::Render(const Area& area) const {
  const Area r = area.Within(shape_.width, shape_.height);
  Pixels pixels(r.width, r.height, true);
  const core::RasterView view = Raster();
  const bool bgr24 = shape_.format.IsBgr24();
  // Whole rows, or any part of a 24-bit one, are read as blue, green, red bytes; other parts pixel by pixel.
  const bool bgr = bgr24 || r.width == shape_.width;
  std::vector<std::uint8_t> row(bgr && !bgr24 ? std::size_t(shape_.width) * 3 : 0);
  for (int y = 0; y < r.height; ++y) {
    std::uint32_t* line = pixels.Row(y);
    if (bgr) {
      // A 24-bit row is read in place from the area's left edge, byte 6 for x = 2. The converted
      // row needs no offset, because an area as wide as the bitmap starts at column 0.
      const std::uint8_t* in = bgr24 ? view.Row(r.y + y) + std::ptrdiff_t(r.x) * 3 : row.data();
      if (!bgr24) core::ReadRowBgr(view, r.y + y, row.data());
      for (int x = 0; x < r.width; ++x, in += 3) line[x] = Opaque(in[2], in[1], in[0]);
      continue;
    }
    for (int x = 0; x < r.width; ++x) {
      const core::Colour c = core::ReadPixel(view, r.x + x, r.y + y);
      line[x] = Opaque(core::RedOf(c), core::GreenOf(c), core::BlueOf(c));
    }
  }
  return pixels;
}

}  // namespace platform
