/*
 * Turns BMP files into rasters and rasters back into BMP files. Reading goes in steps that rely on
 * each other: the raw header fields are collected, refused if they do not fit together, then
 * joined with the colour table or masks into a layout whose offsets and sizes are checked against
 * the file. Only from such a layout is a raster allocated and filled, or a band of rows fetched.
 * Writing builds all bytes before the rows in one function, so that the pixel offset, the table
 * and the masks agree, and then sends the rows as stored or converted to 24 bits.
 */
#include "platform/graphics/bmp_codec.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/raster_bits.h"
#include "platform/exceptions.h"
#include "platform/little_endian.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

// "BM", the file size, a reserved field and the pixel offset: 2 + 4 + 4 + 4 bytes, as BmpPrologue
// writes them.
constexpr std::uint32_t kFileHeaderSize = 14;

// Header sizes, by the name of the structure that has that size. Any other
// information header of 40 bytes or more is read as far as BMP_V5 knows it.
constexpr std::uint32_t BMP_CORE = 12;
constexpr std::uint32_t BMP_INFO = 40;
constexpr std::uint32_t BMP_V2 = 52;  // with RGB masks
constexpr std::uint32_t BMP_OS2 = 64;  // OS/2's: no masks after the first 40 bytes
constexpr std::uint32_t BMP_V5 = 124;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

// The fields read, by their names in the format: the file header's from the
// file's start, the bitmap header's from that header's start.
constexpr std::size_t bfOffBits = 10;
// The core header's sizes take 16 bits each and the information header's 32, which is why the
// planes lie at 8 in one and at 12 in the other.
constexpr std::size_t bcWidth = 4, bcHeight = 6, bcPlanes = 8, bcBitCount = 10;
constexpr std::size_t biWidth = 4, biHeight = 8, biPlanes = 12, biBitCount = 14, biCompression = 16, biClrUsed = 32,
                      bV4RedMask = 40;
constexpr std::size_t kMasksBytes = 12;  // red, green and blue, after a header without them

const char* const kNotValid = "Bitmap image is not valid";

using le::Append16;
using le::Append32;
constexpr auto U16 = le::Read16;
constexpr auto U32 = le::Read32;

// For headers, colour tables and run-length data, where a short read is a stream error.
// Uncompressed rows call ReadAt themselves, to name the file in the error.
void Need(const ByteSource& source, std::uint64_t offset, void* destination, std::size_t n) {
  if (!source.ReadAt(offset, destination, n)) throw StreamReadError();
}

// Non-zero, contiguous, at most 8 bits, inside the pixel, and apart from each other.
bool ValidMasks(const std::uint32_t (&masks)[3], int bitsPerPixel) {
  // Computed in 64 bits because at 32 bits per pixel a 32-bit shift by 32 would be undefined.
  const std::uint64_t pixel = (std::uint64_t{1} << bitsPerPixel) - 1;
  std::uint32_t seen = 0;
  for (std::uint32_t m : masks) {
    if (m == 0 || (m & ~pixel) != 0 || (m & seen) != 0) return false;
    // Shifted down to bit 0, a contiguous mask is one less than a power of two: 0x07E0 gives 0x3F,
    // and 0x3F & 0x40 is 0. 0x0500 gives 5, and 5 & 6 is 4, so it is refused. The test for 0 has
    // to come first, or the shift would be by 32.
    const std::uint32_t low = m >> std::countr_zero(m);
    if ((low & (low + 1)) != 0 || std::popcount(m) > 8) return false;
    seen |= m;
  }
  return true;
}

// Bit-field masks follow a header shorter than BMP_V2 (and OS/2's), and lie inside any other.
bool MasksInHeader(std::uint32_t headerSize) { return headerSize >= BMP_V2 && headerSize != BMP_OS2; }

// What the headers say, before any pixel is read.
struct HeaderFields {
  std::uint32_t headerSize = 0;
  std::uint32_t pixelOffset = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows top-down
  int bitsPerPixel = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t coloursUsed = 0;
  // Stays 0 unless the header itself holds masks; ReadBmpLayout fills it from the bytes after a
  // shorter header.
  std::uint32_t masks[3] = {0, 0, 0};
};

HeaderFields ReadHeaderFields(const ByteSource& source, const std::string& path) {
  std::uint8_t h[kFileHeaderSize + BMP_V5];
  const std::uint64_t size = source.Size();
  // The signature is judged before the length, so a 5-byte file of something else is "not valid"
  // and not a read error.
  if (size >= 2) {
    Need(source, 0, h, 2);
    if (h[0] != 'B' || h[1] != 'M') throw EInvalidGraphic(kNotValid);
  }
  // The 4 bytes after the file header give the size of the bitmap header, which decides how much
  // more to read and how to interpret it.
  Need(source, 0, h, kFileHeaderSize + 4);
  HeaderFields hd;
  hd.pixelOffset = U32(h + bfOffBits);
  hd.headerSize = U32(h + kFileHeaderSize);
  if (hd.headerSize != BMP_CORE && hd.headerSize < BMP_INFO)
    throw CannotLoad(path, "a header of " + std::to_string(hd.headerSize) + " bytes is not supported");
  // The file must hold the whole header, even one longer than the part copied here. The sum is
  // made in 64 bits so that a huge header size cannot wrap round and pass.
  if (kFileHeaderSize + std::uint64_t(hd.headerSize) > size) throw StreamReadError();
  Need(source, kFileHeaderSize, h + kFileHeaderSize, std::min(hd.headerSize, BMP_V5));
  const std::uint8_t* info = h + kFileHeaderSize;
  int planes;
  if (hd.headerSize == BMP_CORE) {
    // Unsigned 16-bit values, so a core header can never ask for top-down rows.
    hd.width = U16(info + bcWidth);
    hd.height = U16(info + bcHeight);
    planes = U16(info + bcPlanes);
    hd.bitsPerPixel = U16(info + bcBitCount);
  } else {
    // The cast brings back the sign: 0xFFFFFFFF becomes -1, which Validate refuses as a width but
    // takes as a height of one top-down row.
    hd.width = std::int32_t(U32(info + biWidth));
    hd.height = std::int32_t(U32(info + biHeight));
    planes = U16(info + biPlanes);
    hd.bitsPerPixel = U16(info + biBitCount);
    hd.compression = U32(info + biCompression);
    hd.coloursUsed = U32(info + biClrUsed);
    // Such a header has at least 52 bytes, so the 12 from offset 40 were read above. They are used
    // only if the compression turns out to be BI_BITFIELDS.
    if (MasksInHeader(hd.headerSize))
      for (int i = 0; i < 3; ++i) hd.masks[i] = U32(info + bV4RedMask + 4 * i);
  }
  if (planes != 1) throw EInvalidGraphic(kNotValid);
  return hd;
}

void Validate(const HeaderFields& hd, const std::string& path) {
  // INT32_MIN is refused because its positive counterpart does not fit the int that ReadBmpLayout
  // stores the height in.
  if (hd.width <= 0 || hd.height == 0 || hd.height == INT32_MIN)
    throw CannotLoad(path, "a size of " + std::to_string(hd.width) + " x " + std::to_string(hd.height) + " pixels is not valid");
  const int bpp = hd.bitsPerPixel;
  const bool coreDepth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24;
  if (!(coreDepth || ((bpp == 16 || bpp == 32) && hd.headerSize != BMP_CORE)))
    throw CannotLoad(path, std::to_string(bpp) + " bits per pixel are not supported");
  // Each compression is tied to its depths: RLE8 to 8 bits, RLE4 to 4, bit fields to 16 or 32.
  // DecodeRle relies on this, as it takes the kind of encoding from the depth alone.
  const bool fits = hd.compression == BI_RGB || (hd.compression == BI_RLE8 && bpp == 8) ||
                    (hd.compression == BI_RLE4 && bpp == 4) ||
                    (hd.compression == BI_BITFIELDS && (bpp == 16 || bpp == 32) && hd.headerSize != BMP_OS2);
  if (!fits)
    throw CannotLoad(path, "compression " + std::to_string(hd.compression) + " is not supported for " + std::to_string(bpp) +
                      " bits per pixel");
  // DecodeRle counts rows from the bottom and stores them in that order, so it has no way to fill
  // a top-down raster.
  if (hd.height < 0 && hd.compression != BI_RGB && hd.compression != BI_BITFIELDS)
    throw CannotLoad(path, "a top-down bitmap cannot be run-length encoded");
  // Keeps the table within the 256 colours ReadBmpLayout has room for; at 4 bits, 16 entries pass
  // and 17 do not.
  if (bpp <= 8 && hd.coloursUsed > (1u << bpp))
    throw CannotLoad(path, "a colour table of " + std::to_string(hd.coloursUsed) + " entries is larger than " +
                      std::to_string(bpp) + " bits per pixel allow");
}

// Decodes RLE8 or RLE4 into a zeroed bottom-up raster of the same depth;
// every write and every move is checked against the picture. The work is
// bounded without a bound on the file: each command takes two bytes or more
// of the data, and each pixel written is one of the raster's.
void DecodeRle(const std::vector<std::uint8_t>& data, TBitmap& bitmap, const std::string& path) {
  const int bits = bitmap.Format().bitsPerPixel;
  const int width = bitmap.Width(), height = bitmap.Height();
  const std::int64_t rowBytes = bitmap.RowBytes();
  std::uint8_t* rows = bitmap.MutableBits();
  // End-of-line commands raise y without a check; the next pixel or delta compares it with the
  // height. A line end after the top row is therefore accepted.
  std::int64_t x = 0, y = 0;  // y counts from the bottom row
  auto put = [&](int index) {
    // Tested before the write. A run that reaches the right edge is an error and does not continue
    // on the next row.
    if (x >= width || y >= height) throw CannotLoad(path, "run-length data runs past the picture");
    core::bits::SetIndexAt(rows + y * rowBytes, int(x), bits, index);
    ++x;
  };
  auto pixelOf = [&](const std::uint8_t* bytes, int k) {
    // At 4 bits the high half of a byte is the left pixel: 0x1A gives 1, then 10.
    return bits == 8 ? bytes[k] : (k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F);
  };
  const std::string truncated = "run-length data ends before its end-of-bitmap mark";
  std::size_t i = 0;
  for (;;) {
    if (data.size() - i < 2) throw CannotLoad(path, truncated);
    const int count = data[i], code = data[i + 1];
    i += 2;
    if (count > 0) {
      // Two copies let k % 2 serve both depths. At 4 bits the halves alternate, so the command 05
      // 1A writes 1, 10, 1, 10, 1; at 8 bits both copies are the same index.
      const std::uint8_t run[2] = {std::uint8_t(code), std::uint8_t(code)};
      for (int k = 0; k < count; ++k) put(pixelOf(run, k % 2));
    } else if (code == 0) {  // end of line
      x = 0;
      ++y;
    } else if (code == 1) {  // end of bitmap
      // Bytes after the mark are ignored, and pixels not reached keep the 0 they were allocated
      // with.
      return;
    } else if (code == 2) {  // delta
      if (data.size() - i < 2) throw CannotLoad(path, truncated);
      x += data[i];
      y += data[i + 1];
      i += 2;
      // Landing exactly on the width or height is allowed, since put still refuses a pixel there.
      if (x > width || y > height) throw CannotLoad(path, "a run-length delta moves outside the picture");
    } else {  // absolute: `code` pixels follow, padded to a 16-bit boundary
      // Five pixels at 4 bits take (5 + 1) / 2 = 3 bytes, and the padding below makes that 4.
      const std::size_t bytes = bits == 8 ? std::size_t(code) : std::size_t(code + 1) / 2;
      if (data.size() - i < bytes) throw CannotLoad(path, truncated);
      for (int k = 0; k < code; ++k) put(pixelOf(data.data() + i, k));
      // The padding byte may be missing at the end of the data. Taking no more than is left keeps
      // i within the data, so that data.size() - i cannot wrap.
      i += std::min(data.size() - i, (bytes + 1) & ~std::size_t{1});
    }
  }
}

}  // namespace

std::string BmpRecord(const BmpLayout& layout) {
  return "bmp " + std::to_string(layout.shape.format.bitsPerPixel) + "-bit" + (layout.rle ? " rle" : "");
}

BmpLayout ReadBmpLayout(const ByteSource& source, const std::string& path) {
  const std::uint64_t fileSize = source.Size();
  HeaderFields hd = ReadHeaderFields(source, path);
  Validate(hd, path);
  const int bpp = hd.bitsPerPixel;
  BmpLayout layout;
  BitmapShape& shape = layout.shape;
  shape.header = hd.headerSize == BMP_CORE ? BmpHeaderKind::Core : BmpHeaderKind::Info;
  shape.bitFields = hd.compression == BI_BITFIELDS;
  layout.rle = hd.compression == BI_RLE8 || hd.compression == BI_RLE4;
  // Moves on past the colour table or the masks, and so ends as the lowest pixel offset possible.
  // With a 40-byte header and 256 colours that is 14 + 40 + 1024 = 1078.
  std::uint64_t tableOffset = kFileHeaderSize + hd.headerSize;

  if (bpp <= 8) {
    const bool coreHeader = shape.header == BmpHeaderKind::Core;
    // A count of 0 stands for a full table, 256 entries at 8 bits. A core header has no count, so
    // its table is always full.
    const int entries = (coreHeader || hd.coloursUsed == 0) ? 1 << bpp : int(hd.coloursUsed);
    const int entrySize = coreHeader ? 3 : 4;
    std::vector<std::uint8_t> table(std::size_t(entries) * entrySize);
    Need(source, tableOffset, table.data(), table.size());
    core::Colour colours[256];
    for (int i = 0; i < entries; ++i) {
      const std::uint8_t* e = table.data() + i * entrySize;  // blue, green, red
      colours[i] = core::MakeColour(e[2], e[1], e[0]);
    }
    shape.format = core::PixelFormat::Indexed(bpp, colours, entries);
    tableOffset += table.size();
  } else if (shape.bitFields) {
    // Reached with headers of 40 to 51 bytes; Validate has refused bit fields with the others that
    // lack masks.
    if (!MasksInHeader(hd.headerSize)) {
      std::uint8_t m[kMasksBytes];
      Need(source, tableOffset, m, sizeof m);
      for (int i = 0; i < 3; ++i) hd.masks[i] = U32(m + 4 * i);
      tableOffset += sizeof m;
    }
    if (!ValidMasks(hd.masks, bpp)) throw CannotLoad(path, "its bit-field masks are not valid");
    shape.format = core::PixelFormat::Masked(bpp, hd.masks[0], hd.masks[1], hd.masks[2]);
  } else {
    // Without bit fields the layout is fixed by the depth, and masks that a longer header may hold
    // are ignored.
    shape.format = bpp == 16 ? core::PixelFormat::Rgb555() : bpp == 24 ? core::PixelFormat::Rgb24() : core::PixelFormat::Rgb32();
  }

  // A gap between the headers and the pixels is accepted, an overlap is not.
  if (hd.pixelOffset < tableOffset)
    throw CannotLoad(path, "the pixel data offset " + std::to_string(hd.pixelOffset) + " lies inside the headers");
  // Keeps the subtraction for dataBytes from wrapping. An offset equal to the file size passes
  // here, but leaves no data for an uncompressed picture.
  if (hd.pixelOffset > fileSize)
    throw CannotLoad(path, "the pixel data offset " + std::to_string(hd.pixelOffset) + " lies past the end of the file");

  shape.topDown = hd.height < 0;
  shape.width = int(hd.width);
  // The sign now lives in topDown alone: -600 becomes a top-down shape of height 600.
  shape.height = int(shape.topDown ? -hd.height : hd.height);
  layout.pixelOffset = hd.pixelOffset;
  layout.dataBytes = fileSize - hd.pixelOffset;
  const std::uint64_t pixelBytes = shape.PixelBytes();
  // Run-length data has no size to compare exactly, so a raster above the allowance must not
  // exceed the data by more than the greatest expansion. This stops a tiny file from claiming a
  // huge allocation.
  if (layout.rle && pixelBytes > limits::kAlwaysAllowedRleRaster && pixelBytes / limits::kMaxRleExpansion > layout.dataBytes)
    throw CannotLoad(path, "its run-length data (" + std::to_string(layout.dataBytes) +
                               " bytes) is too short for a picture of " + std::to_string(shape.width) + " x " +
                               std::to_string(shape.height) + " pixels");
  // Bytes beyond the last row are accepted. A 10 x 10 picture at 24 bits needs rows of 30 bytes
  // padded to 32, 320 in all.
  if (!layout.rle && pixelBytes > layout.dataBytes)
    throw CannotLoad(path, "its pixel data is truncated (" + std::to_string(layout.dataBytes) + " of " +
                      std::to_string(pixelBytes) + " bytes)");
  return layout;
}

TBitmap ReadBmp(const ByteSource& source, const std::string& path) {
  // Tested first because ReadBmpLayout needs at least the header bytes and would report an empty
  // source as an error.
  if (source.Size() == 0) return TBitmap();
  return ReadBmp(source, ReadBmpLayout(source, path), path);
}

TBitmap ReadBmp(const ByteSource& source, const BmpLayout& layout, const std::string& path) {
  // Pixels a run-length stream skips are index 0; the others are all read from the file.
  TBitmap bitmap(layout.shape, path, /*zeroed=*/layout.rle);
  if (layout.rle) {
    // Holds everything up to the end of the file, as only the end-of-bitmap mark tells where the
    // encoded data stops.
    std::vector<std::uint8_t> data(layout.dataBytes);
    Need(source, layout.pixelOffset, data.data(), data.size());
    DecodeRle(data, bitmap, path);
  } else if (!source.ReadAt(layout.pixelOffset, bitmap.MutableBits(), layout.shape.PixelBytes())) {
    throw CannotLoad(path, "its pixel data is truncated");
  }
  return bitmap;
}

BmpRowReader::BmpRowReader(const ByteSource& source, const BmpLayout& layout, std::string path)
    : source_(source), layout_(layout), path_(std::move(path)) {}

// The view refers to the buffer and to the format in layout_, so it is good only until the buffer
// is reused or the reader is gone.
core::RasterView BmpRowReader::Rows(int first, int count, std::vector<std::uint8_t>& buffer) const {
  const BitmapShape& shape = layout_.shape;
  const std::int64_t rowBytes = shape.RowBytes();
  // `first` counts from the top and first + count must stay within the height. In a bottom-up file
  // of 100 rows, the top 10 are stored from row 90 on.
  const std::int64_t firstStored = shape.topDown ? first : shape.height - first - count;
  buffer.resize(std::size_t(rowBytes * count));
  if (count > 0 && !source_.ReadAt(layout_.pixelOffset + std::uint64_t(firstStored * rowBytes), buffer.data(), buffer.size()))
    throw CannotLoad(path_, "its pixel data is truncated");
  return shape.View(buffer.data(), count);
}

std::vector<std::uint8_t> BmpPrologue(const BitmapShape& bitmap) {
  const core::PixelFormat& f = bitmap.format;
  const bool coreHeader = bitmap.header == BmpHeaderKind::Core;
  // The offset, the compression field and the masks themselves all follow this one flag and must
  // stay in step.
  const bool masks = bitmap.bitFields && f.bitsPerPixel > 8;
  // A core header cannot state a count, so its table is written in full, as ReadBmpLayout expects
  // it.
  const int entries = f.IsIndexed() ? (coreHeader ? 1 << f.bitsPerPixel : f.paletteSize) : 0;
  const std::uint32_t headerSize = coreHeader ? BMP_CORE : BMP_INFO;
  const std::uint32_t offset = kFileHeaderSize + headerSize + (masks ? kMasksBytes : 0) + entries * (coreHeader ? 3 : 4);
  const std::uint64_t pixelBytes = bitmap.PixelBytes();
  const std::uint64_t fileSize = offset + pixelBytes;
  // The reader here uses neither of these size fields; it works from the source's own size and the
  // picture's dimensions.
  auto fit32 = [](std::uint64_t v) { return v > UINT32_MAX ? 0u : std::uint32_t(v); };  // 0: "not given"

  std::vector<std::uint8_t> h;
  h.reserve(offset);
  h.insert(h.end(), {'B', 'M'});
  Append32(h, fit32(fileSize));
  Append32(h, 0);  // reserved
  Append32(h, offset);
  Append32(h, headerSize);
  if (coreHeader) {
    Append16(h, std::uint32_t(bitmap.width));
    Append16(h, std::uint32_t(bitmap.height));
    Append16(h, 1);
    Append16(h, std::uint32_t(f.bitsPerPixel));
  } else {
    Append32(h, std::uint32_t(bitmap.width));
    // A negative height marks top-down rows: -600 is stored as 0xFFFFFDA8.
    Append32(h, std::uint32_t(bitmap.topDown ? -bitmap.height : bitmap.height));
    Append16(h, 1);
    Append16(h, std::uint32_t(f.bitsPerPixel));
    // Never a run-length value, because DecodeRle has already unpacked such pixels.
    Append32(h, masks ? BI_BITFIELDS : BI_RGB);
    Append32(h, fit32(pixelBytes));
    Append32(h, 0);  // horizontal resolution: not given
    Append32(h, 0);
    Append32(h, std::uint32_t(entries));
    Append32(h, 0);  // all colours important
    if (masks) {
      Append32(h, f.red.mask);
      Append32(h, f.green.mask);
      Append32(h, f.blue.mask);
    }
  }
  for (int i = 0; i < entries; ++i) {
    const core::Colour c = f.palette[i];
    h.insert(h.end(), {core::BlueOf(c), core::GreenOf(c), core::RedOf(c)});
    if (!coreHeader) h.push_back(0);
  }
  return h;
}

void WriteBmp(const TBitmap& bitmap, ByteSink& out) {
  if (bitmap.Empty()) return;
  const std::vector<std::uint8_t> headers = BmpPrologue(bitmap.Shape());
  out.Write(headers.data(), headers.size());
  // The rows go out as stored, padding included, which is right only because the headers came from
  // the same shape.
  out.Write(bitmap.Bits(), bitmap.PixelBytes());
}

void WriteBmp24(const TBitmap& bitmap, ByteSink& out) {
  if (bitmap.Empty()) return;
  const BitmapShape shape{.width = bitmap.Width(), .height = bitmap.Height()};  // 24 bits, bottom-up, 40-byte header
  const BitmapShape& own = bitmap.Shape();
  // A 24-bit bitmap that is top-down or has a core header still takes the longer way below.
  if (own.format.IsBgr24() && !own.topDown && own.header == shape.header && !own.bitFields) {
    WriteBmp(bitmap, out);  // already that file, byte for byte
    return;
  }
  const std::vector<std::uint8_t> headers = BmpPrologue(shape);
  out.Write(headers.data(), headers.size());
  const core::RasterView raster = bitmap.Raster();
  std::vector<std::uint8_t> row(std::size_t(shape.RowBytes()), 0);  // the padding stays 0
  // The raster numbers its rows from the top, while the file wants the bottom row first.
  for (int y = shape.height - 1; y >= 0; --y) {
    core::ReadRowBgr(raster, y, row.data());
    out.Write(row.data(), row.size());
  }
}

std::uint64_t Bmp24FileBytes(const TBitmap& bitmap) {
  if (bitmap.Empty()) return 0;
  // Must agree with what WriteBmp24 writes: a 10 x 10 bitmap gives 14 + 40 + 320 = 374 bytes.
  return kFileHeaderSize + BMP_INFO + BitmapShape{.width = bitmap.Width(), .height = bitmap.Height()}.PixelBytes();
}

}  // namespace platform
