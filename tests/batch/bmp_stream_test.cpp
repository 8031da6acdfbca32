/*
 * Checks composing two BMP files in bands against the whole-picture path, byte for byte. Each case
 * writes random transparent and fluorescence pictures, composes them in memory as the reference,
 * then expects ComposeBmpFiles to write the same file at several band sizes. A second test covers
 * inputs it declines by returning false, and a missing file, which throws.
 */
#include <gtest/gtest.h>

#include <random>

#include "batch/bmp_stream.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/test_files.h"

namespace {

constexpr auto kReplace = platform::IfExists::kReplace;

// A picture of random pixels in the given depth and row order.
std::vector<std::uint8_t> Random(int width, int height, int bpp, bool topDown, std::mt19937& rng) {
  BmpBuilder b;
  b.width = width;
  b.height = topDown ? -height : height;
  b.bitsPerPixel = bpp;
  if (bpp == 8)
    for (int i = 0; i < 256; ++i) b.palette.push_back(rng() & 0xFFFFFF);
  if (bpp == 16) {
    // Compression 3 takes the channel masks from the file: here 5 bits of red, 6 of green, 5 of
    // blue.
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
  }
  b.pixels.resize(std::size_t(core::RowBytes(width, bpp) * height));
  for (auto& p : b.pixels) p = std::uint8_t(rng());
  return b.Build();
}

// Band by band gives the bytes of loading, composing and saving the whole pictures.
TEST(ComposeBmpFiles, GivesTheBytesOfTheWholePicturePath) {
  struct Case {
    int tw, th, tbpp;
    bool tDown;
    int fw, fh, fbpp;
    bool fDown;
  };
  const Case cases[] = {
      {7, 9, 24, false, 7, 9, 24, false},  // same size and order
      {7, 9, 24, true, 7, 9, 24, false},   // opposite row orders
      {7, 9, 24, false, 4, 5, 24, true},   // fluorescence smaller both ways
      {7, 9, 24, true, 12, 14, 24, false},  // fluorescence larger
      {5, 6, 32, false, 5, 3, 24, false},  // other depths
      {5, 6, 16, true, 6, 6, 8, false},
      {9, 7, 8, false, 9, 7, 16, true},
  };
  TempFolder dir;
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    WriteFile(dir.File("t.bmp"), Random(c.tw, c.th, c.tbpp, c.tDown, rng));
    WriteFile(dir.File("f.bmp"), Random(c.fw, c.fh, c.fbpp, c.fDown, rng));
    platform::TPicture t, f;
    t.LoadFromFile(dir.File("t.bmp"));
    f.LoadFromFile(dir.File("f.bmp"));
    // The result lands in t, in memory only; t.bmp on disk stays the input for the band runs
    // below.
    platform::ComposePictures(t, f);
    t.SaveToFile(dir.File("whole.bmp"));
    // A 7-pixel row at 24 bits is 21 bytes, padded to 24: a band of 1 is less than a row, 50 a
    // little over two rows, and 1 << 20 more than the 216 bytes of all 9 rows.
    for (const std::size_t band : {std::size_t(1), std::size_t(50), std::size_t(1) << 20}) {
      ASSERT_TRUE(batch::ComposeBmpFiles(dir.File("t.bmp"), dir.File("f.bmp"), dir.File("bands.bmp"), kReplace, band));
      EXPECT_EQ(ReadFile(dir.File("bands.bmp")), ReadFile(dir.File("whole.bmp")))
          << c.tw << "x" << c.th << "/" << c.tbpp << " <- " << c.fw << "x" << c.fh << "/" << c.fbpp << ", band " << band;
    }
  }
}

TEST(ComposeBmpFiles, LeavesOtherKindsToTheWholePicturePath) {
  TempFolder dir;
  std::mt19937 rng(3);
  WriteFile(dir.File("t.bmp"), Random(3, 3, 24, false, rng));
  WriteFile(dir.File("empty.bmp"), {});
  WriteFile(dir.File("t.jpg"), {0xFF, 0xD8});
  BmpBuilder rle;
  rle.bitsPerPixel = 8;
  rle.compression = 1;
  rle.palette = {0, 0xFFFFFF};
  rle.pixels = {0, 1};
  WriteFile(dir.File("rle.bmp"), rle.Build());
  // Each file is tried in both places, since one unsuitable input is enough to decline the pair.
  for (const char* other : {"empty.bmp", "t.jpg", "rle.bmp"}) {
    EXPECT_FALSE(batch::ComposeBmpFiles(dir.File("t.bmp"), dir.File(other), dir.File("out.bmp"), kReplace)) << other;
    EXPECT_FALSE(batch::ComposeBmpFiles(dir.File(other), dir.File("t.bmp"), dir.File("out.bmp"), kReplace)) << other;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
  EXPECT_EQ(MessageOf([&] { batch::ComposeBmpFiles(dir.File("t.bmp"), dir.File("none.bmp"), dir.File("out.bmp"), kReplace); }),
            "Cannot open file " + dir.File("none.bmp"));
}

}  // namespace
