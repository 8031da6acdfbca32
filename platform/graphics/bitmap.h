#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/raster.h"
#include "platform/graphics/graphic.h"

namespace platform {

class ByteSource;

// Which header the bitmap's file has, kept so that it is written back as read.
enum class BmpHeaderKind { Core, Info };

// A bitmap raster in the pixel format of the file it was read from: bits per
// pixel, colour table, bit-field masks, row order and header kind. Copies
// share their pixels until one of them is changed.
class TBitmap : public TGraphic {
 public:
  TBitmap() = default;  // empty: 0 x 0 pixels
  // A new raster; its pixels are not initialised unless `zeroed`. `path`
  // names the file it is read from in the error of a raster too large (see
  // AllocatePixels).
  TBitmap(int width, int height, const core::PixelFormat& format, bool topDown = false,
          BmpHeaderKind header = BmpHeaderKind::Info, bool bitFields = false, const std::string& path = {},
          bool zeroed = false);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const core::PixelFormat& Format() const { return format_; }
  bool TopDown() const { return topDown_; }
  BmpHeaderKind HeaderKind() const { return header_; }
  bool BitFields() const { return bitFields_; }
  std::int64_t RowBytes() const { return core::RowBytes(width_, format_.bitsPerPixel); }
  std::uint64_t PixelBytes() const { return std::uint64_t(RowBytes()) * std::uint64_t(height_); }

  // The pixels to change in place; unshares them first.
  core::RasterView Raster();
  // The pixels to read. The view is only for reading, whatever its pointer type.
  core::RasterView Raster() const;
  // The raw rows in file order (bottom row first unless TopDown()).
  const std::uint8_t* Bits() const { return pixels_.get(); }
  std::uint8_t* MutableBits();

  // Reads a BMP file; a file of 0 bytes gives an empty bitmap.
  void LoadFromSource(const ByteSource& source, const std::string& path) override;
  // An empty bitmap writes a file of 0 bytes.
  void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const override;

  QImage Render(const QRect& area) const override;
  // Sampled from the raster, so that a huge bitmap is never converted whole.
  QImage Thumbnail(const QSize& bound) const override;

 private:
  int width_ = 0;
  int height_ = 0;
  core::PixelFormat format_ = core::PixelFormat::Rgb24();
  bool topDown_ = false;
  BmpHeaderKind header_ = BmpHeaderKind::Info;
  bool bitFields_ = false;
  std::shared_ptr<std::uint8_t[]> pixels_;
};

// Allocates `bytes` of pixel memory, uninitialised or all 0, or throws EOutOfMemory
// "Not enough memory for a picture of W x H pixels (PATH)" past
// limits::MaxRasterBytes() or when the machine has no more; an empty path
// (a picture made in memory) leaves out " (PATH)".
std::shared_ptr<std::uint8_t[]> AllocatePixels(std::uint64_t bytes, int width, int height, const std::string& path,
                                               bool zeroed = false);

}  // namespace platform
