// The formats a copied picture is pasted in: PNG and 24-bit BMP, each with
// the picture's exact pixels whatever the bitmap's own format.
#include <gtest/gtest.h>

#include <zlib.h>

#include <QByteArray>
#include <QImage>
#include <random>

#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/png.h"

namespace {

using platform::TBitmap;

// Keeps what an encoder writes, in the order of the calls, so that a test can compare whole files
// in memory.
struct VectorSink final : platform::ByteSink {
  std::vector<std::uint8_t> bytes;
  void Write(const void* data, std::size_t n) override {
    bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
  }
};

// Throws on the very first write, whatever its size, so an encoder meets the error before any of
// its output is taken.
struct FailingSink final : platform::ByteSink {
  void Write(const void*, std::size_t) override { throw platform::EWriteError("Stream write error"); }
};

// One bitmap format under test. A row that names no more than its format is bottom-up with an Info
// header.
struct Case {
  const char* name;
  core::PixelFormat format;
  bool topDown = false;
  platform::BmpHeaderKind header = platform::BmpHeaderKind::Info;
};

// The order matters: tests below take row 0 as the plain 24-bit bottom-up bitmap and row 5 as the
// one with the grey table. A new row belongs at the end, or those indices must change with it.
std::vector<Case> Cases() {
  const core::Colour grey[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
  const core::Colour two[2] = {0x0000FF, 0x00FF00};
  return {
      {"24 bits", core::PixelFormat::Rgb24()},
      {"24 bits, top-down", core::PixelFormat::Rgb24(), true},
      {"24 bits, core header", core::PixelFormat::Rgb24(), false, platform::BmpHeaderKind::Core},
      {"32 bits", core::PixelFormat::Rgb32()},
      {"16 bits 5-6-5", core::PixelFormat::Masked(16, 0xF800, 0x07E0, 0x001F)},
      {"8 bits, grey table", core::PixelFormat::Indexed(8, grey, 4)},
      {"1 bit", core::PixelFormat::Indexed(1, two, 2)},
  };
}

// An odd-sized bitmap of random pixels, each stored as its format allows.
TBitmap Noise(const Case& c) {
  // The seed is fixed, so a case has the same pixels on every run and a failure can be repeated.
  std::mt19937 rng(7);
  // The odd width tests the ends of rows: 7 pixels at 24 bits are 21 bytes, which a BMP file pads
  // to 24, and at 1 bit they leave one bit of their byte unused.
  TBitmap b(platform::BitmapShape{.width = 7, .height = 5, .format = c.format, .topDown = c.topDown, .header = c.header});
  const core::RasterView v = b.Raster();
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) core::WritePixel(v, x, y, rng() & 0xFFFFFF);
  return b;
}

// Runs an encoder that takes a bitmap and a sink, and gives what it wrote. An encoder that writes
// nothing gives an empty vector.
template <class Encode>
std::vector<std::uint8_t> Encoded(const TBitmap& b, Encode encode) {
  VectorSink sink;
  encode(b, sink);
  return sink.bytes;
}

TEST(PasteFormats, PngAndBmpHoldTheExactPixelsOfEveryFormat) {
  for (const Case& c : Cases()) {
    const TBitmap b = Noise(c);
    const auto png = Encoded(b, platform::EncodePng);
    const QImage fromPng = QImage::fromData(png.data(), int(png.size()), "PNG");
    const auto bmp = Encoded(b, platform::WriteBmp24);
    // Bmp24FileBytes tells the size without writing the file, so it has to agree with what
    // WriteBmp24 really writes, row padding included.
    EXPECT_EQ(bmp.size(), platform::Bmp24FileBytes(b)) << c.name;
    const TBitmap fromBmp = platform::ReadBmp(platform::MemorySource(bmp), "/clip.bmp");
    // The sizes are asserted, not just expected: the loops below read 7 x 5 pixels from both
    // pictures and must not run on smaller ones.
    ASSERT_EQ(fromPng.size(), QSize(7, 5)) << c.name;
    ASSERT_EQ(fromBmp.Width(), 7) << c.name;
    ASSERT_EQ(fromBmp.Height(), 5) << c.name;
    EXPECT_TRUE(fromBmp.Format().IsBgr24()) << c.name;
    // Holds for the top-down case too: WriteBmp24 has to turn its rows over, and the comparison by
    // x and y below shows whether it did.
    EXPECT_FALSE(fromBmp.Shape().topDown) << c.name;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        // The wanted colour is read back from the bitmap, not taken from the random numbers, since
        // a format with a table or few bits cannot hold most of them.
        const core::Colour want = core::ReadPixel(b.Raster(), x, y);
        EXPECT_EQ(fromPng.pixel(x, y), qRgb(core::RedOf(want), core::GreenOf(want), core::BlueOf(want)))
            << c.name << " PNG at " << x << "," << y;
        EXPECT_EQ(core::ReadPixel(fromBmp.Raster(), x, y), want) << c.name << " BMP at " << x << "," << y;
      }
  }
}

// What the window draws: any part of the picture, whole rows or not, with its exact pixels.
TEST(Render, AnyAreaHoldsTheExactPixelsOfEveryFormat) {
  for (const Case& c : Cases()) {
    const TBitmap b = Noise(c);
    // The whole picture, a part inside it, the last row alone, and an area that reaches past the
    // right and bottom edges. The second starts at x = 2, which at 1 bit a pixel is in the middle
    // of a byte.
    for (const platform::Area area : {platform::Area{0, 0, 7, 5}, {2, 1, 3, 3}, {0, 4, 7, 1}, {5, 0, 9, 9}}) {
      const platform::Pixels pixels = b.Render(area);
      // The last area asks for 9 x 9 pixels from (5, 0), of which the picture has just columns 5
      // and 6 in its five rows, so 2 x 5 are left.
      const platform::Area inside = area.Within(7, 5);
      ASSERT_EQ(pixels.Width(), inside.width) << c.name;
      ASSERT_EQ(pixels.Height(), inside.height) << c.name;
      EXPECT_TRUE(pixels.Opaque()) << c.name;
      for (int y = 0; y < inside.height; ++y)
        for (int x = 0; x < inside.width; ++x) {
          // Rendered pixels count from the corner of the area, the bitmap's from its own, hence
          // the offset.
          const core::Colour p = core::ReadPixel(b.Raster(), inside.x + x, inside.y + y);
          EXPECT_EQ(pixels.At(x, y), qRgb(core::RedOf(p), core::GreenOf(p), core::BlueOf(p)))
              << c.name << " at " << inside.x + x << "," << inside.y + y;
        }
    }
  }
}

// A bitmap that already has the pasted format must come out byte for byte the same from both
// writers, headers included.
TEST(PasteFormats, A24BitBottomUpBitmapIsPastedAsItsOwnFile) {
  const TBitmap b = Noise(Cases()[0]);
  EXPECT_EQ(Encoded(b, platform::WriteBmp24), Encoded(b, platform::WriteBmp));
}

TEST(PasteFormats, AnEmptyBitmapGivesNoBytes) {
  EXPECT_TRUE(Encoded(TBitmap(), platform::EncodePng).empty());
  EXPECT_TRUE(Encoded(TBitmap(), platform::WriteBmp24).empty());
  EXPECT_EQ(platform::Bmp24FileBytes(TBitmap()), 0u);
}

TEST(PasteFormats, ASinkThatFailsEndsThePngWithItsOwnError) {
  FailingSink sink;
  EXPECT_THROW(platform::EncodePng(Noise(Cases()[0]), sink), platform::EWriteError);
}

// PNG stores its numbers high byte first: 00 00 01 02 is 258.
std::uint32_t Big32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The zlib stream of a PNG file's IDAT chunks, each chunk's CRC checked.
std::vector<std::uint8_t> ZlibStream(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> stream;
  // The first chunk follows the 8 bytes of the signature. Each chunk is 4 bytes of length, 4 of
  // type, its data and 4 of CRC, so the next one starts 12 + length bytes on.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Big32(&png[at]);
    const std::uint8_t* type = &png[at + 4];
    // The CRC covers the type and the data but not the length field, hence 4 + length bytes from
    // the type on.
    EXPECT_EQ(crc32(0, type, 4 + length), Big32(type + 4 + length)) << "the CRC of a chunk";
    if (std::memcmp(type, "IDAT", 4) == 0) stream.insert(stream.end(), type + 4, type + 4 + length);
    at += 12 + length;
  }
  return stream;
}

// Pictures of many bands, deflated on several threads and joined: one zlib
// stream whose Adler-32 zlib itself checks, and the exact pixels.
TEST(PasteFormats, APngOfManyBandsIsOneStreamWithTheExactPixels) {
  std::mt19937 rng(11);
  for (const Case& c : {Cases()[0], Cases()[5]}) {
    TBitmap b(platform::BitmapShape{.width = 1501, .height = 4000, .format = c.format});  // 18 MB filtered: 5 bands
    const core::RasterView v = b.Raster();
    // Mixes noise with one plain colour, so the bands hold data that deflates badly and data that
    // deflates well: at x = 0, rows 0 to 59 are noise and rows 60 to 96 plain, then it repeats.
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) core::WritePixel(v, x, y, (x * 7 + y) % 97 < 60 ? rng() & 0xFFFFFF : 0x102030);
    const auto png = Encoded(b, platform::EncodePng);
    const auto stream = ZlibStream(png);
    // Each row is a filter byte and 1501 * 3 bytes, 4504 in all. The one byte to spare lets a
    // stream that is a byte too long show in its length.
    std::vector<std::uint8_t> filtered(std::size_t(4000) * (1 + 1501 * 3) + 1);
    // Goes in as the room in the buffer and comes back as the number of bytes inflated.
    uLongf length = uLongf(filtered.size());
    ASSERT_EQ(uncompress(filtered.data(), &length, stream.data(), uLong(stream.size())), Z_OK) << c.name;
    EXPECT_EQ(length, filtered.size() - 1) << c.name;
    const QImage decoded = QImage::fromData(png.data(), int(png.size()), "PNG");
    ASSERT_EQ(decoded.size(), QSize(1501, 4000)) << c.name;
    // Mismatches are counted and checked once, as a broken picture would otherwise report up to
    // six million failures.
    int wrong = 0;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        const core::Colour want = core::ReadPixel(v, x, y);
        wrong += decoded.pixel(x, y) != qRgb(core::RedOf(want), core::GreenOf(want), core::BlueOf(want));
      }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

// A sink that fails in the middle, with bands under way on other threads: its
// error, and every thread stopped.
TEST(PasteFormats, ASinkThatFailsInTheMiddleStopsEveryBand) {
  // Takes writes until the next one would pass 6 MiB in total, then throws at that one and at any
  // later one as large.
  struct FailingLater final : platform::ByteSink {
    std::size_t left = 6 << 20;
    void Write(const void*, std::size_t n) override {
      if (n > left) throw platform::EWriteError("Stream write error");
      left -= n;
    }
  } sink;
  std::mt19937 rng(5);
  TBitmap b(platform::BitmapShape{.width = 2000, .height = 6000});  // noise: 36 MB, most of it past the failure
  const core::RasterView v = b.Raster();
  for (int y = 0; y < v.height; ++y)
    for (int i = 0; i < v.width * 3; ++i) v.Row(y)[i] = std::uint8_t(rng());
  // The bitmap and the sink live on this test's stack, so a thread still running after EncodePng
  // has thrown would use them after their end.
  EXPECT_THROW(platform::EncodePng(b, sink), platform::EWriteError);
}

}  // namespace
