/*
 * Compresses small generated pictures to JPEG and checks the result at two levels: the bytes of
 * the file, segment by segment, and the pixels that decoding gives back. The pictures are computed
 * from their size alone, so the same picture in two pixel formats can be compared as whole files.
 * Damaged or misleading input must end in an exception of a given type and text. A loaded JPEG
 * must also be saved again byte for byte.
 */
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/jpeg.h"
#include "tests/graphics/test_files.h"

namespace {

using platform::TBitmap;

// A smooth picture in any format: red across, green down, blue constant.
TBitmap Gradient(int w, int h, const core::PixelFormat& format) {
  TBitmap b(platform::BitmapShape{.width = w, .height = h, .format = format});
  const core::RasterView v = b.Raster();
  // Dividing by the size keeps values below 255: in a row of 40 pixels the last red is 39 * 255 /
  // 40 = 248.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) core::WritePixel(v, x, y, core::MakeColour(std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), 90));
  return b;
}

// Goes through a real file, as a caller's save does. The bytes are read into the result before the
// folder is removed.
std::vector<std::uint8_t> Encode(const TBitmap& b) {
  TempFolder dir;
  platform::TJPEGImage jpeg;
  jpeg.Assign(b);
  jpeg.SaveToFile(dir.File("out.jpg"));
  return ReadFile(dir.File("out.jpg"));
}

// The segment that starts with marker FF xx, without its length field.
std::vector<std::uint8_t> Segment(const std::vector<std::uint8_t>& f, std::uint8_t marker) {
  // Starts behind the two bytes of the start marker, which has no length field.
  for (std::size_t i = 2; i + 4 <= f.size();) {
    // Stops at anything that is not a marker, such as compressed data behind the scan header.
    if (f[i] != 0xFF) break;
    // The length has its high byte first and counts its own two bytes but not the marker. A stored
    // 16 therefore gives 14 bytes of content, and the next marker is 18 bytes on.
    const std::size_t length = std::size_t(f[i + 2]) << 8 | f[i + 3];
    if (f[i + 1] == marker) return {f.begin() + long(i) + 4, f.begin() + long(i + 2 + length)};
    i += 2 + length;
  }
  // Empty also stands for a marker that was not found, which the checks for absent segments use.
  return {};
}

TEST(Jpeg, WritesBaselineJfifAtQuality90) {
  const auto f = Encode(Gradient(40, 24, core::PixelFormat::Rgb24()));
  ASSERT_GE(f.size(), 4u);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xD8);
  const auto app0 = Segment(f, 0xE0);
  ASSERT_EQ(app0.size(), 14u);
  // The explicit 5 keeps the closing NUL, which belongs to the identifier.
  EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(app0[5], 1);  // version 1.01
  EXPECT_EQ(app0[6], 1);
  EXPECT_EQ(app0[7], 0);  // no density unit, densities 1 and 1
  EXPECT_EQ((app0[8] << 8) | app0[9], 1);
  EXPECT_EQ((app0[10] << 8) | app0[11], 1);
  const auto sof0 = Segment(f, 0xC0);  // baseline; no progressive SOF2
  ASSERT_EQ(sof0.size(), 15u);
  EXPECT_TRUE(Segment(f, 0xC2).empty());
  EXPECT_EQ(sof0[0], 8);  // precision
  // The frame header gives the height before the width.
  EXPECT_EQ((sof0[1] << 8) | sof0[2], 24);
  EXPECT_EQ((sof0[3] << 8) | sof0[4], 40);
  EXPECT_EQ(sof0[5], 3);
  // From index 6 each component takes three bytes: its id, its sampling and its table number. The
  // samplings are therefore at 7, 10 and 13.
  EXPECT_EQ(sof0[7], 0x22);  // Y sampled 2 x 2
  EXPECT_EQ(sof0[10], 0x11);  // Cb, Cr 1 x 1
  EXPECT_EQ(sof0[13], 0x11);
  // Quality 90 scales the standard tables to 20 %: luminance 16 -> 3, chrominance 17 -> 3, 99 -> 20.
  const auto dqt = Segment(f, 0xDB);
  // One byte for precision and table number, then 64 entries.
  ASSERT_GE(dqt.size(), 65u);
  EXPECT_EQ(dqt[0], 0);  // 8-bit table 0
  EXPECT_EQ(dqt[1], 3);
  EXPECT_EQ(dqt[64], 20);  // the last entry in zigzag order: 99 scaled
  EXPECT_TRUE(Segment(f, 0xDD).empty()) << "no restart markers";
  EXPECT_EQ(f[f.size() - 2], 0xFF);
  EXPECT_EQ(f[f.size() - 1], 0xD9);
}

TEST(Jpeg, EveryPixelFormatCompressesAsItsRgbRows) {
  // Rows passed as they lie in memory must give the same file as converted rows.
  const auto reference = Encode(Gradient(33, 17, core::PixelFormat::Rgb24()));
  // 33 x 17 is no multiple of the 16 x 16 pixels coded together, so the filling at the right and
  // bottom edges has to agree as well.
  const core::PixelFormat others[] = {
      core::PixelFormat::Rgb32(),
      core::PixelFormat::Masked(32, 0x000000FF, 0x0000FF00, 0x00FF0000),  // converted row by row
  };
  for (const auto& f : others) EXPECT_EQ(Encode(Gradient(33, 17, f)), reference) << f.bitsPerPixel;
}

TEST(Jpeg, DecodesWhatItWrote) {
  const TBitmap original = Gradient(64, 48, core::PixelFormat::Rgb24());
  const auto bytes = Encode(original);
  const TBitmap decoded = platform::DecodeJpeg(bytes, "/x.jpg");
  ASSERT_EQ(decoded.Width(), 64);
  ASSERT_EQ(decoded.Height(), 48);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto a = core::ReadPixel(original.Raster(), x, y), b = core::ReadPixel(decoded.Raster(), x, y);
      // Compares the three colour channels one by one. JPEG loses detail, so a small difference is
      // allowed, but in no channel of any pixel more than 12 of 255.
      for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    }
  EXPECT_LE(worst, 12);
}

TEST(Jpeg, AnEmptyBitmapGivesAFileOfZeroBytes) {
  EXPECT_TRUE(Encode(TBitmap()).empty());
}

TEST(Jpeg, LibraryErrorsBecomeJpegErrorWithTheMessageCode) {
  // libjpeg-turbo's codes: JERR_INPUT_EMPTY, JERR_NO_SOI, JERR_BAD_LENGTH.
  const std::pair<std::vector<std::uint8_t>, std::string> bad[] = {
      {{}, "JPEG error #42"},
      {{0x00, 0x01, 0x02, 0x03}, "JPEG error #53"},
      {{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02}, "JPEG error #11"},  // a frame header of 2 bytes
  };
  for (const auto& [bytes, message] : bad) {
    try {
      platform::DecodeJpeg(bytes, "/x.jpg");
      // Records the failure without leaving the loop, so the remaining inputs are still tried.
      ADD_FAILURE() << "decoded";
    } catch (const platform::EJPEG& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(Jpeg, AHeaderClaimingAHugePictureInAFewBytesIsRefusedBeforeAllocating) {
  auto bytes = Encode(Gradient(16, 16, core::PixelFormat::Rgb24()));
  // Make the frame header claim 60000 x 60000 pixels.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      // Behind the marker come two bytes of length and one of precision, then height and width.
      // 60000 is 234 * 256 + 96, so each is written as 234, 96.
      bytes[i + 5] = 60000 >> 8, bytes[i + 6] = 60000 & 0xFF, bytes[i + 7] = 60000 >> 8, bytes[i + 8] = 60000 & 0xFF;
      break;
    }
  }
  try {
    platform::DecodeJpeg(bytes, "/x.jpg");
    FAIL() << "decoded";
  } catch (const platform::EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load /x.jpg: its data is too short for a picture of 60000 x 60000 pixels");
  }
}

TEST(Jpeg, ALoadedJpegIsSavedInItsOwnKindUnchanged) {
  TempFolder dir;
  const auto bytes = Encode(Gradient(20, 10, core::PixelFormat::Rgb24()));
  WriteFile(dir.File("in.jpg"), bytes);
  platform::TJPEGImage jpeg;
  jpeg.LoadFromFile(dir.File("in.jpg"));
  EXPECT_EQ(jpeg.Width(), 20);
  // The ending .bmp does not change the kind. Equal bytes show that the loaded data is written out
  // again, not compressed a second time from pixels.
  jpeg.SaveToFile(dir.File("named.bmp"));
  EXPECT_EQ(ReadFile(dir.File("named.bmp")), bytes);
}

}  // namespace
