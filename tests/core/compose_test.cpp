#include <gtest/gtest.h>

#include <stdexcept>

#include "core/compose.h"
#include "tests/core/test_raster.h"

namespace {

using core::Colour;
using core::MakeColour;
using core::PixelFormat;

// A 24-bit raster whose pixel (x, y) has red r(x, y), green x, blue y.
TestRaster Ramp(int width, int height, std::uint8_t (*red)(int, int)) {
  TestRaster r(width, height, PixelFormat::Rgb24());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) r.SetPixel(x, y, MakeColour(red(x, y), std::uint8_t(x), std::uint8_t(y)));
  return r;
}

std::uint8_t Diagonal(int x, int y) { return std::uint8_t(x * 40 + y * 30); }
std::uint8_t Constant100(int, int) { return 100; }
std::uint8_t Zero(int, int) { return 0; }
std::uint8_t Full(int, int) { return 255; }

// The expected composition, straight from the rules: red min(255, t + f),
// red 255 where the fluorescence picture does not reach, green and blue of t.
Colour Expected(const TestRaster& t, const TestRaster& f, int x, int y) {
  const Colour tc = t.Pixel(x, y);
  const bool covered = x < f.view.width && y < f.view.height;
  const int red = covered ? std::min(255, core::RedOf(tc) + core::RedOf(f.Pixel(x, y))) : 255;
  return (tc & 0xFFFF00) | Colour(red);
}

struct ShapeCase {
  const char* name;
  int tw, th, fw, fh;
  std::uint8_t (*tRed)(int, int);
  std::uint8_t (*fRed)(int, int);
};

TEST(ComposeRed, FollowsTheRulesForEveryShape) {
  const ShapeCase cases[] = {
      {"equal size", 5, 4, 5, 4, Diagonal, Constant100},
      {"fluorescence narrower", 5, 4, 3, 4, Diagonal, Constant100},
      {"fluorescence shorter", 5, 4, 5, 2, Diagonal, Constant100},
      {"fluorescence larger", 3, 2, 7, 6, Diagonal, Constant100},
      {"fluorescence smaller both ways", 6, 5, 2, 3, Zero, Zero},
      {"red 0 everywhere changes nothing", 4, 3, 4, 3, Diagonal, Zero},
      {"red 255 stays 255", 4, 3, 4, 3, Full, Diagonal},
      {"1 x 1", 1, 1, 1, 1, Constant100, Constant100},
      {"empty fluorescence", 3, 2, 0, 0, Zero, Zero},
  };
  for (const auto& c : cases) {
    TestRaster t = Ramp(c.tw, c.th, c.tRed);
    const TestRaster f = Ramp(c.fw, c.fh, c.fRed);
    const TestRaster original = t, fOriginal = f;
    core::ComposeRed(t.view, f.view);
    for (int y = 0; y < c.th; ++y)
      for (int x = 0; x < c.tw; ++x) ASSERT_EQ(t.Pixel(x, y), Expected(original, f, x, y)) << c.name << " " << x << "," << y;
    EXPECT_EQ(f.bytes, fOriginal.bytes) << c.name << ": fluorescence is only read";
    EXPECT_EQ(t.bytes.back(), 0xA5) << c.name << ": nothing written past the raster";
  }
}

TEST(ComposeRed, ZeroWidthOrHeightChangesNothing) {
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {0, 0}}) {
    TestRaster t(w, h, PixelFormat::Rgb24());
    const TestRaster f = Ramp(2, 2, Full);
    const auto before = t.bytes;
    core::ComposeRed(t.view, f.view);
    EXPECT_EQ(t.bytes, before);
  }
}

// The fast path must give exactly what single-pixel reads and writes give,
// for every format pairing, odd widths that need padding, and every overlap.
TEST(ComposeRed, MatchesThePixelByPixelReferenceOnRandomRasters) {
  const PixelFormat formats[] = {
      PixelFormat::Rgb24(),
      PixelFormat::Rgb32(),
      PixelFormat::Rgb555(),
      PixelFormat::Masked(16, 0xF800, 0x07E0, 0x001F),
      PixelFormat::Masked(32, 0x000000FF, 0x0000FF00, 0x00FF0000),  // red in the low byte
      PixelFormat::Masked(32, 0x3F000000, 0x00FC0000, 0x0000FC00),  // 6-bit channels, high bits
      GreyPalette(8, 256),
      GreyPalette(8, 17),  // short table: random indices fall past it
      GreyPalette(4, 16),
      GreyPalette(1, 2),
  };
  std::mt19937 rng(2024);
  for (const auto& tf : formats) {
    for (const auto& ff : formats) {
      for (int trial = 0; trial < 6; ++trial) {
        const int tw = 1 + int(rng() % 13), th = 1 + int(rng() % 7);
        const int fw = int(rng() % 16), fh = int(rng() % 10);
        TestRaster fast(tw, th, tf, rng() % 2), f(fw, fh, ff, rng() % 2);
        fast.Randomize(rng);
        f.Randomize(rng);
        TestRaster reference = fast;
        core::ComposeRed(fast.view, f.view);
        core::ComposeByPixels(reference, f, tw, th);
        ASSERT_EQ(fast.Pixels(), reference.Pixels())
            << tf.bitsPerPixel << " <- " << ff.bitsPerPixel << ", " << tw << "x" << th << " <- " << fw << "x" << fh;
        if (tf.bitsPerPixel >= 16) {
          ASSERT_EQ(fast.bytes, reference.bytes) << "spare bits and padding agree too";
        }
      }
    }
  }
}

// A target whose pixel operation fails at one position.
struct FailingAt {
  TestRaster& raster;
  int failX, failY;
  Colour Pixel(int x, int y) const {
    if (x == failX && y == failY) throw std::runtime_error("pixel read failed");
    return raster.Pixel(x, y);
  }
  void SetPixel(int x, int y, Colour c) { raster.SetPixel(x, y, c); }
};

TEST(ComposeByPixels, AFailureStopsTheScanKeepsWhatWasWrittenAndPropagates) {
  TestRaster t = Ramp(3, 3, Zero);
  const TestRaster f = Ramp(3, 3, Constant100);
  FailingAt target{t, 1, 1};
  EXPECT_THROW(core::ComposeByPixels(target, f, 3, 3), std::runtime_error);
  // Columns are scanned left to right, each top to bottom: (0,*) and (1,0) were written.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const bool written = x == 0 || (x == 1 && y == 0);
      EXPECT_EQ(core::RedOf(t.Pixel(x, y)), written ? 100 : 0) << x << "," << y;
    }
}

}  // namespace

TEST(ComposeReport, SaysWhenAColourTableLosesTheAddedRed) {
  const core::Colour grey[3] = {0x000000, 0x808080, 0xFFFFFF};
  const core::Colour reds[3] = {0x000000, 0x808080, 0x8080FF};  // grey, and grey with full red
  const auto fluorescence = core::PixelFormat::Rgb24();
  for (const auto& [table, lost] : {std::pair{grey, true}, std::pair{reds, false}}) {
    const core::PixelFormat format = core::PixelFormat::Indexed(8, table, 3);
    std::uint8_t t[4] = {1, 1, 1, 1};                      // grey 128
    std::uint8_t f[4 * 3] = {0, 0, 200, 0, 0, 200, 0, 0, 200, 0, 0, 200};  // red 200 added
    const core::RasterView tv{4, 1, t, 4, &format};
    const core::RasterView fv{4, 1, f, 12, &fluorescence};
    EXPECT_EQ(core::ComposeRed(tv, fv).redLost, lost);
  }
  // Nothing added keeps every entry: no loss.
  const core::PixelFormat format = core::PixelFormat::Indexed(8, grey, 3);
  std::uint8_t t[4] = {1, 1, 1, 1};
  std::uint8_t f[12] = {};
  EXPECT_FALSE(core::ComposeRed({4, 1, t, 4, &format}, {4, 1, f, 12, &fluorescence}).redLost);
}
