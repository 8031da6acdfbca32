/*
 * Checks reading and writing single pixels in every kind of raster format, from 1-bit indexed to
 * 32-bit masked. Most tests write through a TestRaster or its view, then compare the colours read
 * back, the raw bytes, or both, since a wrong byte order or a damaged neighbour may show in only
 * one of them. The rest check the parts beneath: channel scaling, the nearest table entry, row
 * order, bands of rows and the limit on channel width.
 */
#include <gtest/gtest.h>

#include "core/raster.h"
#include "tests/core/test_raster.h"

namespace {

using core::Colour;
using core::MakeColour;
using core::PixelFormat;

TEST(Raster, ReadOutsideGivesInvalidColourAndWriteOutsideIsIgnored) {
  TestRaster r(3, 2, PixelFormat::Rgb24());
  const auto before = r.bytes;
  // One step past each edge of the 3 x 2 picture, and past its far corner.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {3, 2}}) {
    EXPECT_EQ(core::ReadPixel(r.view, x, y), core::kInvalidColour) << x << "," << y;
    core::WritePixel(r.view, x, y, 0x123456);
  }
  EXPECT_EQ(r.bytes, before);
}

// Each format: a written colour, the bytes it leaves in row 0, and what reads back.
struct FormatCase {
  const char* name;
  PixelFormat format;
  Colour written;
  // May be shorter than the row; bytes after these are not compared.
  std::vector<std::uint8_t> rowBytes;  // the first bytes of row 0 after writing pixel 0
  Colour readBack;
};

TEST(Raster, WriteStoresAsCloselyAsTheFormatAllows) {
  const Colour bw[] = {0x000000, 0xFFFFFF};
  // The 5-5-5 word is 31 << 10 | 16 << 5 | 1 = 0x7E01, stored low byte first; the 5-6-5 word is 16
  // << 11 | 63 << 5 = 0x87E0.
  const FormatCase cases[] = {
      {"24-bit BGR", PixelFormat::Rgb24(), 0x00332211, {0x33, 0x22, 0x11}, 0x00332211},
      {"32-bit BGRX", PixelFormat::Rgb32(), 0x00332211, {0x33, 0x22, 0x11}, 0x00332211},
      // 5-5-5: red 0xFF -> 31, green 0x80 -> 16, blue 0x08 -> 1; reads 255, 132, 8.
      {"16-bit 5-5-5", PixelFormat::Rgb555(), MakeColour(0xFF, 0x80, 0x08), {0x01, 0x7E}, MakeColour(255, 132, 8)},
      // 5-6-5: red 0x80 -> 16, green 0xFF -> 63, blue 0 -> 0.
      {"16-bit 5-6-5", PixelFormat::Masked(16, 0xF800, 0x07E0, 0x001F), MakeColour(0x80, 0xFF, 0),
       {0xE0, 0x87}, MakeColour(132, 255, 0)},
      // Nearest of black and white; the leftmost pixel is the high bit.
      {"1-bit", PixelFormat::Indexed(1, bw, 2), 0x00C0C0C0, {0x80}, 0x00FFFFFF},
  };
  for (const auto& c : cases) {
    // Top-down, so that row 0 starts at the first byte, where rowBytes is compared.
    TestRaster r(2, 2, c.format, /*bottomUp=*/false);
    // With all bits zero the neighbour at (1, 0) reads black in each of these formats, so a stray
    // bit from the write would show.
    std::fill(r.bytes.begin(), r.bytes.end(), 0);
    core::WritePixel(r.view, 0, 0, c.written);
    EXPECT_EQ(std::vector<std::uint8_t>(r.bytes.begin(), r.bytes.begin() + c.rowBytes.size()), c.rowBytes)
        << c.name;
    EXPECT_EQ(core::ReadPixel(r.view, 0, 0), c.readBack) << c.name;
    EXPECT_EQ(core::ReadPixel(r.view, 1, 0), 0u) << c.name << ": the neighbour keeps its bits";
  }
}

TEST(Raster, ChannelsOfEveryWidthReadBackWhatTheyStore) {
  for (int width = 1; width <= 8; ++width) {
    // The mask sits three bits up, so a channel's position must not affect its scaling: width 5
    // gives the mask 0xF8.
    const auto ch = core::Channel::FromMask(((1u << width) - 1) << 3);
    EXPECT_EQ(ch.Expand(ch.Max()), 255) << width;
    EXPECT_EQ(ch.Expand(0), 0) << width;
    for (std::uint32_t v = 0; v <= ch.Max(); ++v) EXPECT_EQ(ch.Quantize(ch.Expand(v)), v) << width;
    for (int c = 0; c < 256; ++c) {
      // The stored value is the nearest one, so reading it again and storing it changes nothing.
      const auto once = ch.Quantize(std::uint8_t(c));
      EXPECT_EQ(ch.Quantize(ch.Expand(once)), once) << width;
      // Half the distance between two stored levels, plus 1 for rounding: width 1 allows 129,
      // width 5 allows 128 / 31 + 1 = 5, and width 8 allows 1.
      EXPECT_LE(std::abs(int(ch.Expand(once)) - c), 128 / int(ch.Max()) + 1) << width << " " << c;
    }
  }
}

TEST(Raster, WritingWhatWasReadChangesNoByte) {
  std::mt19937 rng(7);
  const PixelFormat formats[] = {
      PixelFormat::Rgb24(), PixelFormat::Rgb32(), PixelFormat::Rgb555(),
      PixelFormat::Masked(16, 0xF800, 0x07E0, 0x001F), PixelFormat::Masked(16, 0x0F00, 0x00F0, 0x000F),
      GreyPalette(8, 256), GreyPalette(4, 16), GreyPalette(1, 2),
  };
  for (const auto& f : formats) {
    // Seven pixels do not fill a row evenly: at 24 bits they take 21 bytes, which leaves padding
    // to check.
    TestRaster r(7, 3, f);
    r.Randomize(rng);
    const TestRaster original = r;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) r.SetPixel(x, y, r.Pixel(x, y));
    EXPECT_EQ(r.Pixels(), original.Pixels()) << f.bitsPerPixel;
    // Narrower formats are held to equal colours only, not to equal bytes.
    if (f.bitsPerPixel >= 24) {
      EXPECT_EQ(r.bytes, original.bytes) << "padding and spare bits keep their value";
    }
  }
}

TEST(Raster, IndexPastTheColourTableReadsBlack) {
  const Colour two[] = {0x0000FF, 0x00FF00};
  TestRaster r(1, 1, PixelFormat::Indexed(8, two, 2));
  // The index is put straight into the byte, because writing a colour would pick an entry of the
  // table. Neither entry is black, so a result of 0 cannot come from the table.
  r.view.top[0] = 200;
  EXPECT_EQ(r.Pixel(0, 0), 0u);
}

TEST(Raster, NearestIndexPrefersTheLowestOnATie) {
  const Colour table[] = {0x000000, 0x202020, 0x202020, 0xFFFFFF};
  const auto f = PixelFormat::Indexed(8, table, 4);
  EXPECT_EQ(f.NearestIndex(0x202020), 1);
  // 0x10 is equally far from 0x00 and 0x20, so the tie here is between different colours, and
  // index 0 wins.
  EXPECT_EQ(f.NearestIndex(0x101010), 0);
  EXPECT_EQ(f.NearestIndex(0xF0F0F0), 3);
}

TEST(Raster, RowsTopDownAndBottomUpAddressTheSamePicture) {
  TestRaster down(2, 2, PixelFormat::Rgb24(), false), up(2, 2, PixelFormat::Rgb24(), true);
  for (auto* r : {&down, &up}) {
    r->SetPixel(0, 0, 0x010203);
    r->SetPixel(1, 1, 0x040506);
  }
  EXPECT_EQ(down.Pixels(), up.Pixels());
  // A bottom-up raster stores the bottom row first.
  EXPECT_EQ(up.bytes[3 + 2], 0x06);  // (1, 1): blue, green, red
  // Two pixels take 6 bytes, padded to 8, so the second stored row starts at byte 8.
  EXPECT_EQ(up.bytes[8 + 2], 0x03);  // (0, 0) in the second stored row
}

// A band of rows is the same rows, in either row order, and ends at the last row.
TEST(Raster, ABandOfRowsIsThoseRowsAndNoneMore) {
  for (bool bottomUp : {false, true}) {
    TestRaster r(2, 5, PixelFormat::Rgb24(), bottomUp);
    const core::RasterView whole = r.view;
    // Asking for 4 rows from row 3 of 5 gives the 2 that are left. A start at or past the end
    // gives height 0, never a negative one: 7 is already two rows too far.
    const struct {
      int first, count, height;
    } cases[] = {{0, 2, 2}, {3, 2, 2}, {3, 4, 2}, {5, 1, 0}, {7, 2, 0}};
    for (const auto& c : cases) {
      const core::RasterView band = whole.Rows(c.first, c.count);
      EXPECT_EQ(band.height, c.height) << bottomUp << " " << c.first;
      for (int y = 0; y < band.height; ++y) EXPECT_EQ(band.Row(y), whole.Row(c.first + y)) << bottomUp << " " << c.first;
    }
  }
}

}  // namespace

TEST(Raster, AChannelWiderThan8BitsIsRefusedLoudly) {
  EXPECT_NO_THROW(PixelFormat::Masked(32, 0xFF000000, 0x00FF0000, 0x0000FF00));
  // Only red is too wide here, with 9 bits, and one such channel is enough to throw. The next
  // masks have 10 bits each.
  EXPECT_THROW(PixelFormat::Masked(32, 0x1FF00000, 0x000FF000, 0x00000FF0), std::invalid_argument);
  EXPECT_THROW(PixelFormat::Masked(32, 0x3FF00000, 0x000FFC00, 0x000003FF), std::invalid_argument);
}
