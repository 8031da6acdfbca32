#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/raster.h"
#include "platform/graphics/graphic.h"

namespace platform {

class ByteSource;

// Which header a bitmap's file has, kept so that it is written back as read.
enum class BmpHeaderKind { Core, Info };

// How a bitmap's pixels lie, in memory as in the BMP file they came from or
// go to: its size, pixel format (bits per pixel, colour table, masks), row
// order and the header it is written with.
struct BitmapShape {
  int width = 0;
  int height = 0;
  core::PixelFormat format = core::PixelFormat::Rgb24();
  bool topDown = false;  // rows from the top; a BMP file's are from the bottom unless so
  BmpHeaderKind header = BmpHeaderKind::Info;
  bool bitFields = false;  // written with its channel masks

  bool Empty() const { return width <= 0 || height <= 0; }
  // Bytes of one row, padded to 4 as a BMP file stores it, and of all rows.
  std::int64_t RowBytes() const { return core::RowBytes(width, format.bitsPerPixel); }
  std::uint64_t PixelBytes() const { return std::uint64_t(RowBytes()) * std::uint64_t(height); }
  // `rows` consecutive rows of this shape, stored at `stored` in its row
  // order, as rows from the top: the whole raster, or a band of it. The view
  // refers to this shape's format.
  core::RasterView View(const std::uint8_t* stored, int rows) const;
};

// A bitmap raster in the pixel format of the file it was read from, as its
// shape says. Copies share their pixels until one of them is changed.
class TBitmap : public TGraphic {
 public:
  TBitmap() = default;  // empty: 0 x 0 pixels
  // A new raster of that shape; its pixels are not initialised unless
  // `zeroed`. `path` names the file it is read from in the error of a
  // raster too large (see AllocatePixels).
  explicit TBitmap(const BitmapShape& shape, const std::string& path = {}, bool zeroed = false);

  const BitmapShape& Shape() const { return shape_; }
  int Width() const override { return shape_.width; }
  int Height() const override { return shape_.height; }
  const core::PixelFormat& Format() const { return shape_.format; }
  std::int64_t RowBytes() const { return shape_.RowBytes(); }
  std::uint64_t PixelBytes() const { return shape_.PixelBytes(); }

  // The pixels to change in place; unshares them first.
  core::RasterView Raster();
  // The pixels to read. The view is only for reading, whatever its pointer type.
  core::RasterView Raster() const;
  // The raw rows in their stored order (bottom row first unless Shape().topDown).
  const std::uint8_t* Bits() const { return pixels_.get(); }
  std::uint8_t* MutableBits();

  // Reads a BMP file; a file of 0 bytes gives an empty bitmap.
  void LoadFromSource(const ByteSource& source, const std::string& path) override;
  // An empty bitmap writes a file of 0 bytes.
  void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const override;

  Pixels Render(const Area& area) const override;
  // Sampled from the raster, so that a huge bitmap is never converted whole.

 private:
  BitmapShape shape_;
  std::shared_ptr<std::uint8_t[]> pixels_;
};

// Allocates `bytes` of pixel memory, uninitialised or all 0, or throws EOutOfMemory
// "Not enough memory for a picture of W x H pixels (PATH)" past
// limits::MaxRasterBytes() or when the machine has no more; an empty path
// (a picture made in memory) leaves out " (PATH)".
std::shared_ptr<std::uint8_t[]> AllocatePixels(std::uint64_t bytes, int width, int height, const std::string& path,
                                               bool zeroed = false);

}  // namespace platform
