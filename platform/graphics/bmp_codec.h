#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/row_source.h"

namespace platform {

class ByteSink;
class ByteSource;

// What a BMP file's headers say, checked against the file: the shape of its
// bitmap, and where and how its pixel data lies.
struct BmpLayout {
  BitmapShape shape;
  bool rle = false;
  std::uint64_t pixelOffset = 0;
  std::uint64_t dataBytes = 0;  // from the pixel offset to the end of the file
};

// The checks and errors of ReadBmp, without reading any pixel. The source must not be empty.
BmpLayout ReadBmpLayout(const ByteSource& source, const std::string& path);

// What was read, as a record gives it: "bmp 24-bit", "bmp 8-bit rle".
std::string BmpRecord(const BmpLayout& layout);

// Reads a Windows bitmap: core (12-byte) or information header (40, 52, 56,
// 64, 108 or 124 bytes); 1, 4, 8, 16, 24 or 32 bits per pixel; uncompressed,
// bit fields, RLE8 or RLE4. The whole header is checked before anything is
// allocated, and a raster is never larger than the file's data can justify.
// A run-length-encoded file becomes an uncompressed raster of its depth.
// Throws EInvalidGraphic "Bitmap image is not valid" (no "BM", planes not 1),
// EReadError "Stream read error" (file ends inside headers or colour table),
// EInvalidGraphic "Cannot load PATH: REASON" for every other fault, and
// EOutOfMemory for a picture larger than memory allows. Empty source: empty bitmap.
TBitmap ReadBmp(const ByteSource& source, const std::string& path);
// The same for a file whose layout was read already.
TBitmap ReadBmp(const ByteSource& source, const BmpLayout& layout, const std::string& path);

// The rows of an uncompressed BMP file read a band at a time straight from
// the file, so that a picture need never be whole in memory. The source
// must outlive the reader.
class BmpRowReader final : public RowSource {
 public:
  // `layout` is the source's own, of a file that is not run-length encoded.
  BmpRowReader(const ByteSource& source, const BmpLayout& layout, std::string path);
  const BitmapShape& Shape() const override { return layout_.shape; }
  const std::string& Path() const override { return path_; }
  core::RasterView Rows(int first, int count, std::vector<std::uint8_t>& buffer) const override;

 private:
  const ByteSource& source_;
  BmpLayout layout_;
  std::string path_;
};

// The file header, bitmap header, masks and colour table that WriteBmp
// writes before the rows of a bitmap of this shape.
std::vector<std::uint8_t> BmpPrologue(const BitmapShape& shape);

// Writes the bitmap as a BMP file in the depth, colour table and row order in
// which it was read: a core header if it was read with one, otherwise a
// 40-byte information header (with three masks for a bit-field bitmap).
// An empty bitmap writes nothing.
void WriteBmp(const TBitmap& bitmap, ByteSink& out);

// Writes the bitmap as a 24-bit bottom-up BMP file with a 40-byte header,
// whatever its own format: what any program reads.
void WriteBmp24(const TBitmap& bitmap, ByteSink& out);

// How many bytes WriteBmp24 writes for the bitmap.
std::uint64_t Bmp24FileBytes(const TBitmap& bitmap);

}  // namespace platform
