#include "platform/graphics/bmp_codec.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/raster_bits.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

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

const char* const kNotValid = "Bitmap image is not valid";

std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24); }
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

void Need(const ByteSource& source, std::uint64_t offset, void* destination, std::size_t n) {
  if (!source.ReadAt(offset, destination, n)) throw StreamReadError();
}

// Non-zero, contiguous, at most 8 bits, inside the pixel, and apart from each other.
bool ValidMasks(const std::uint32_t (&masks)[3], int bitsPerPixel) {
  const std::uint64_t pixel = (std::uint64_t{1} << bitsPerPixel) - 1;
  std::uint32_t seen = 0;
  for (std::uint32_t m : masks) {
    if (m == 0 || (m & ~pixel) != 0 || (m & seen) != 0) return false;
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
  std::uint32_t masks[3] = {0, 0, 0};
};

HeaderFields ReadHeaderFields(const ByteSource& source, const std::string& path) {
  std::uint8_t h[kFileHeaderSize + BMP_V5];
  const std::uint64_t size = source.Size();
  if (size >= 2) {
    Need(source, 0, h, 2);
    if (h[0] != 'B' || h[1] != 'M') throw EInvalidGraphic(kNotValid);
  }
  Need(source, 0, h, kFileHeaderSize + 4);
  HeaderFields hd;
  hd.pixelOffset = U32(h + 10);
  hd.headerSize = U32(h + 14);
  if (hd.headerSize != BMP_CORE && hd.headerSize < BMP_INFO)
    throw CannotLoad(path, "a header of " + std::to_string(hd.headerSize) + " bytes is not supported");
  if (kFileHeaderSize + std::uint64_t(hd.headerSize) > size) throw StreamReadError();
  Need(source, kFileHeaderSize, h + kFileHeaderSize, std::min(hd.headerSize, BMP_V5));
  const std::uint8_t* info = h + kFileHeaderSize;
  int planes;
  if (hd.headerSize == BMP_CORE) {
    hd.width = U16(info + 4);
    hd.height = U16(info + 6);
    planes = U16(info + 8);
    hd.bitsPerPixel = U16(info + 10);
  } else {
    hd.width = std::int32_t(U32(info + 4));
    hd.height = std::int32_t(U32(info + 8));
    planes = U16(info + 12);
    hd.bitsPerPixel = U16(info + 14);
    hd.compression = U32(info + 16);
    hd.coloursUsed = U32(info + 32);
    if (MasksInHeader(hd.headerSize))
      for (int i = 0; i < 3; ++i) hd.masks[i] = U32(info + 40 + 4 * i);
  }
  if (planes != 1) throw EInvalidGraphic(kNotValid);
  return hd;
}

void Validate(const HeaderFields& hd, const std::string& path) {
  if (hd.width <= 0 || hd.height == 0 || hd.height == INT32_MIN)
    throw CannotLoad(path, "a size of " + std::to_string(hd.width) + " x " + std::to_string(hd.height) + " pixels is not valid");
  const int bpp = hd.bitsPerPixel;
  const bool coreDepth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24;
  if (!(coreDepth || ((bpp == 16 || bpp == 32) && hd.headerSize != BMP_CORE)))
    throw CannotLoad(path, std::to_string(bpp) + " bits per pixel are not supported");
  const bool fits = hd.compression == BI_RGB || (hd.compression == BI_RLE8 && bpp == 8) ||
                    (hd.compression == BI_RLE4 && bpp == 4) ||
                    (hd.compression == BI_BITFIELDS && (bpp == 16 || bpp == 32) && hd.headerSize != BMP_OS2);
  if (!fits)
    throw CannotLoad(path, "compression " + std::to_string(hd.compression) + " is not supported for " + std::to_string(bpp) +
                      " bits per pixel");
  if (hd.height < 0 && hd.compression != BI_RGB && hd.compression != BI_BITFIELDS)
    throw CannotLoad(path, "a top-down bitmap cannot be run-length encoded");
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
  std::int64_t x = 0, y = 0;  // y counts from the bottom row
  auto put = [&](int index) {
    if (x >= width || y >= height) throw CannotLoad(path, "run-length data runs past the picture");
    core::bits::SetIndexAt(rows + y * rowBytes, int(x), bits, index);
    ++x;
  };
  auto pixelOf = [&](const std::uint8_t* bytes, int k) {
    return bits == 8 ? bytes[k] : (k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F);
  };
  const std::string truncated = "run-length data ends before its end-of-bitmap mark";
  std::size_t i = 0;
  for (;;) {
    if (data.size() - i < 2) throw CannotLoad(path, truncated);
    const int count = data[i], code = data[i + 1];
    i += 2;
    if (count > 0) {
      const std::uint8_t run[2] = {std::uint8_t(code), std::uint8_t(code)};
      for (int k = 0; k < count; ++k) put(pixelOf(run, k % 2));
    } else if (code == 0) {  // end of line
      x = 0;
      ++y;
    } else if (code == 1) {  // end of bitmap
      return;
    } else if (code == 2) {  // delta
      if (data.size() - i < 2) throw CannotLoad(path, truncated);
      x += data[i];
      y += data[i + 1];
      i += 2;
      if (x > width || y > height) throw CannotLoad(path, "a run-length delta moves outside the picture");
    } else {  // absolute: `code` pixels follow, padded to a 16-bit boundary
      const std::size_t bytes = bits == 8 ? std::size_t(code) : std::size_t(code + 1) / 2;
      if (data.size() - i < bytes) throw CannotLoad(path, truncated);
      for (int k = 0; k < code; ++k) put(pixelOf(data.data() + i, k));
      i += std::min(data.size() - i, (bytes + 1) & ~std::size_t{1});
    }
  }
}

// The layout a bitmap is written in.
BmpLayout LayoutOf(const TBitmap& bitmap) {
  BmpLayout layout;
  layout.width = bitmap.Width();
  layout.height = bitmap.Height();
  layout.topDown = bitmap.TopDown();
  layout.format = bitmap.Format();
  layout.header = bitmap.HeaderKind();
  layout.bitFields = bitmap.BitFields();
  return layout;
}

}  // namespace

BmpLayout ReadBmpLayout(const ByteSource& source, const std::string& path) {
  const std::uint64_t fileSize = source.Size();
  HeaderFields hd = ReadHeaderFields(source, path);
  Validate(hd, path);
  const int bpp = hd.bitsPerPixel;
  BmpLayout layout;
  layout.header = hd.headerSize == BMP_CORE ? BmpHeaderKind::Core : BmpHeaderKind::Info;
  layout.bitFields = hd.compression == BI_BITFIELDS;
  layout.rle = hd.compression == BI_RLE8 || hd.compression == BI_RLE4;
  std::uint64_t tableOffset = kFileHeaderSize + hd.headerSize;

  if (bpp <= 8) {
    const bool coreHeader = layout.header == BmpHeaderKind::Core;
    const int entries = (coreHeader || hd.coloursUsed == 0) ? 1 << bpp : int(hd.coloursUsed);
    const int entrySize = coreHeader ? 3 : 4;
    std::vector<std::uint8_t> table(std::size_t(entries) * entrySize);
    Need(source, tableOffset, table.data(), table.size());
    core::Colour colours[256];
    for (int i = 0; i < entries; ++i) {
      const std::uint8_t* e = table.data() + i * entrySize;  // blue, green, red
      colours[i] = core::MakeColour(e[2], e[1], e[0]);
    }
    layout.format = core::PixelFormat::Indexed(bpp, colours, entries);
    tableOffset += table.size();
  } else if (layout.bitFields) {
    if (!MasksInHeader(hd.headerSize)) {
      std::uint8_t m[12];
      Need(source, tableOffset, m, sizeof m);
      for (int i = 0; i < 3; ++i) hd.masks[i] = U32(m + 4 * i);
      tableOffset += sizeof m;
    }
    if (!ValidMasks(hd.masks, bpp)) throw CannotLoad(path, "its bit-field masks are not valid");
    layout.format = core::PixelFormat::Masked(bpp, hd.masks[0], hd.masks[1], hd.masks[2]);
  } else {
    layout.format = bpp == 16 ? core::PixelFormat::Rgb555() : bpp == 24 ? core::PixelFormat::Rgb24() : core::PixelFormat::Rgb32();
  }

  if (hd.pixelOffset < tableOffset)
    throw CannotLoad(path, "the pixel data offset " + std::to_string(hd.pixelOffset) + " lies inside the headers");
  if (hd.pixelOffset > fileSize)
    throw CannotLoad(path, "the pixel data offset " + std::to_string(hd.pixelOffset) + " lies past the end of the file");

  layout.topDown = hd.height < 0;
  layout.width = int(hd.width);
  layout.height = int(layout.topDown ? -hd.height : hd.height);
  layout.pixelOffset = hd.pixelOffset;
  layout.dataBytes = fileSize - hd.pixelOffset;
  const std::uint64_t pixelBytes = layout.PixelBytes();
  if (layout.rle && pixelBytes > limits::kAlwaysAllowedRleRaster && pixelBytes / limits::kMaxRleExpansion > layout.dataBytes)
    throw CannotLoad(path, "its run-length data (" + std::to_string(layout.dataBytes) +
                               " bytes) is too short for a picture of " + std::to_string(layout.width) + " x " +
                               std::to_string(layout.height) + " pixels");
  if (!layout.rle && pixelBytes > layout.dataBytes)
    throw CannotLoad(path, "its pixel data is truncated (" + std::to_string(layout.dataBytes) + " of " +
                      std::to_string(pixelBytes) + " bytes)");
  return layout;
}

TBitmap ReadBmp(const ByteSource& source, const std::string& path) {
  if (source.Size() == 0) return TBitmap();
  const BmpLayout layout = ReadBmpLayout(source, path);
  // Pixels a run-length stream skips are index 0; the others are all read from the file.
  TBitmap bitmap(layout.width, layout.height, layout.format, layout.topDown, layout.header, layout.bitFields, path,
                 /*zeroed=*/layout.rle);
  if (layout.rle) {
    std::vector<std::uint8_t> data(layout.dataBytes);
    Need(source, layout.pixelOffset, data.data(), data.size());
    DecodeRle(data, bitmap, path);
  } else if (!source.ReadAt(layout.pixelOffset, bitmap.MutableBits(), layout.PixelBytes())) {
    throw CannotLoad(path, "its pixel data is truncated");
  }
  return bitmap;
}

std::vector<std::uint8_t> BmpPrologue(const BmpLayout& bitmap) {
  const core::PixelFormat& f = bitmap.format;
  const bool coreHeader = bitmap.header == BmpHeaderKind::Core;
  const bool masks = bitmap.bitFields && f.bitsPerPixel > 8;
  const int entries = f.IsIndexed() ? (coreHeader ? 1 << f.bitsPerPixel : f.paletteSize) : 0;
  const std::uint32_t headerSize = coreHeader ? BMP_CORE : BMP_INFO;
  const std::uint32_t offset = kFileHeaderSize + headerSize + (masks ? 12 : 0) + entries * (coreHeader ? 3 : 4);
  const std::uint64_t pixelBytes = bitmap.PixelBytes();
  const std::uint64_t fileSize = offset + pixelBytes;
  auto fit32 = [](std::uint64_t v) { return v > UINT32_MAX ? 0u : std::uint32_t(v); };  // 0: "not given"

  std::vector<std::uint8_t> h;
  h.reserve(offset);
  h.insert(h.end(), {'B', 'M'});
  Put32(h, fit32(fileSize));
  Put32(h, 0);  // reserved
  Put32(h, offset);
  Put32(h, headerSize);
  if (coreHeader) {
    Put16(h, std::uint32_t(bitmap.width));
    Put16(h, std::uint32_t(bitmap.height));
    Put16(h, 1);
    Put16(h, std::uint32_t(f.bitsPerPixel));
  } else {
    Put32(h, std::uint32_t(bitmap.width));
    Put32(h, std::uint32_t(bitmap.topDown ? -bitmap.height : bitmap.height));
    Put16(h, 1);
    Put16(h, std::uint32_t(f.bitsPerPixel));
    Put32(h, masks ? BI_BITFIELDS : BI_RGB);
    Put32(h, fit32(pixelBytes));
    Put32(h, 0);  // horizontal resolution: not given
    Put32(h, 0);
    Put32(h, std::uint32_t(entries));
    Put32(h, 0);  // all colours important
    if (masks) {
      Put32(h, f.red.mask);
      Put32(h, f.green.mask);
      Put32(h, f.blue.mask);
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
  const std::vector<std::uint8_t> headers = BmpPrologue(LayoutOf(bitmap));
  out.Write(headers.data(), headers.size());
  out.Write(bitmap.Bits(), bitmap.PixelBytes());
}

void WriteBmp24(const TBitmap& bitmap, ByteSink& out) {
  if (bitmap.Empty()) return;
  if (bitmap.Format().IsBgr24() && !bitmap.TopDown() && bitmap.HeaderKind() == BmpHeaderKind::Info && !bitmap.BitFields()) {
    WriteBmp(bitmap, out);  // already that file, byte for byte
    return;
  }
  BmpLayout layout;
  layout.width = bitmap.Width();
  layout.height = bitmap.Height();
  const std::vector<std::uint8_t> headers = BmpPrologue(layout);
  out.Write(headers.data(), headers.size());
  const core::RasterView raster = bitmap.Raster();
  std::vector<std::uint8_t> row(std::size_t(layout.RowBytes()), 0);  // the padding stays 0
  for (int y = layout.height - 1; y >= 0; --y) {
    core::ReadRowBgr(raster, y, row.data());
    out.Write(row.data(), row.size());
  }
}

std::uint64_t Bmp24FileBytes(const TBitmap& bitmap) {
  if (bitmap.Empty()) return 0;
  return kFileHeaderSize + BMP_INFO + std::uint64_t(core::RowBytes(bitmap.Width(), 24)) * std::uint64_t(bitmap.Height());
}

}  // namespace platform
