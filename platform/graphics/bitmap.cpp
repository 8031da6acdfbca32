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
  const auto fail = [&] {
    return EOutOfMemory("Not enough memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels" + (path.empty() ? "" : " (" + path + ")"));
  };
  if (bytes > limits::MaxRasterBytes()) throw fail();
  // Left uninitialised, as the caller fills every byte and touching fresh memory twice is slow;
  // zeroed by calloc, whose fresh pages are zero without being touched.
  auto* raw = static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1));
  if (raw == nullptr) throw fail();
  return std::shared_ptr<std::uint8_t[]>(raw, std::free);
}

TBitmap::TBitmap(int width, int height, const core::PixelFormat& format, bool topDown, BmpHeaderKind header,
                 bool bitFields, const std::string& path, bool zeroed)
    : width_(width), height_(height), format_(format), topDown_(topDown), header_(header), bitFields_(bitFields) {
  pixels_ = AllocatePixels(PixelBytes(), width, height, path, zeroed);
}

core::RasterView TBitmap::Raster() {
  MutableBits();
  return std::as_const(*this).Raster();
}

core::RasterView TBitmap::Raster() const {
  const std::int64_t row = RowBytes();
  auto* bits = const_cast<std::uint8_t*>(pixels_.get());
  core::RasterView view;
  view.width = width_;
  view.height = height_;
  view.format = &format_;
  view.stride = topDown_ ? row : -row;
  view.top = bits == nullptr || height_ == 0 ? bits : bits + (topDown_ ? 0 : row * (height_ - 1));
  return view;
}

std::uint8_t* TBitmap::MutableBits() {
  if (pixels_ && pixels_.use_count() > 1) {
    auto own = AllocatePixels(PixelBytes(), width_, height_, "");
    std::copy_n(pixels_.get(), PixelBytes(), own.get());
    pixels_ = std::move(own);
  }
  return pixels_.get();
}

void TBitmap::LoadFromSource(const ByteSource& source, const std::string& path) { *this = ReadBmp(source, path); }

void TBitmap::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  WriteBmp(*this, out);
  out.Commit();
}

QImage TBitmap::Render(const QRect& area) const {
  const QRect r = area & QRect(0, 0, width_, height_);
  QImage image(r.size(), QImage::Format_RGB32);
  const core::RasterView view = Raster();
  // Whole rows, or any part of a 24-bit one, are read as blue, green, red bytes; other parts pixel by pixel.
  const bool bgr = format_.IsBgr24() || r.width() == width_;
  std::vector<std::uint8_t> row(bgr && !format_.IsBgr24() ? std::size_t(width_) * 3 : 0);
  for (int y = 0; y < r.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (bgr) {
      const std::uint8_t* in = format_.IsBgr24() ? view.Row(r.y() + y) + std::ptrdiff_t(r.x()) * 3 : row.data();
      if (!format_.IsBgr24()) core::ReadRowBgr(view, r.y() + y, row.data());
      for (int x = 0; x < r.width(); ++x, in += 3) line[x] = qRgb(in[2], in[1], in[0]);
      continue;
    }
    for (int x = 0; x < r.width(); ++x) {
      const core::Colour c = core::ReadPixel(view, r.x() + x, r.y() + y);
      line[x] = qRgb(core::RedOf(c), core::GreenOf(c), core::BlueOf(c));
    }
  }
  return image;
}

QImage TBitmap::Thumbnail(const QSize& bound) const {
  if (Empty()) return QImage();
  const QSize size = QSize(width_, height_).scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  QImage image(size, QImage::Format_RGB32);
  const core::RasterView view = Raster();
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const int sy = int(std::int64_t(y) * height_ / size.height());
    for (int x = 0; x < size.width(); ++x) {
      const core::Colour c = core::ReadPixel(view, int(std::int64_t(x) * width_ / size.width()), sy);
      line[x] = qRgb(core::RedOf(c), core::GreenOf(c), core::BlueOf(c));
    }
  }
  return image;
}

}  // namespace platform
