#include <gtest/gtest.h>

#include <random>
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
      core::GreyTable(),   // its bytes are its red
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

// A grey transparent picture composed from its values gives what its 24-bit
// rows composed give: widths about the sixteen pixels taken at once, every
// overlap and row order, a fluorescence of greys or of another kind.
TEST(ComposeGrey, GivesWhatComposingTheGreyAs24BitRowsGives) {
  const PixelFormat greys = core::GreyTable();
  const PixelFormat fluorescenceFormats[] = {core::GreyTable(), PixelFormat::Rgb24(), GreyPalette(8, 256)};
  EXPECT_TRUE(core::IsGreyTable(greys));
  EXPECT_FALSE(core::IsGreyTable(GreyPalette(8, 256)));
  EXPECT_FALSE(core::IsGreyTable(PixelFormat::Rgb24()));
  std::mt19937 rng(7);
  for (const int width : {1, 2, 15, 16, 17, 18, 19, 33, 34, 35, 50, 67}) {
    for (const auto& ff : fluorescenceFormats) {
      for (const auto& [fw, fh] : {std::pair{width, 5}, {width + 3, 6}, {width / 2, 5}, {width, 2}, {0, 0}}) {
        const bool bottomUp = rng() % 2;
        TestRaster grey(width, 5, greys, bottomUp), f(fw, fh, ff, !bottomUp);
        grey.Randomize(rng);
        f.Randomize(rng);
        for (std::size_t i = 0; i < grey.bytes.size(); i += 3) grey.bytes[i] = 255;  // saturated sums too
        TestRaster composed(width, 5, PixelFormat::Rgb24(), bottomUp), expected(width, 5, PixelFormat::Rgb24(), !bottomUp);
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < width; ++x) expected.SetPixel(x, y, grey.Pixel(x, y));
        core::ComposeRed(expected.view, f.view);
        core::ComposeGrey(grey.view, f.view, composed.view);
        ASSERT_EQ(composed.Pixels(), expected.Pixels()) << width << " <- " << ff.bitsPerPixel << "-bit " << fw << "x" << fh;
        EXPECT_EQ(composed.bytes.back(), 0xA5) << width << ": nothing written past the raster";
      }
    }
  }
}

// The overlay rule, pixel by pixel, straight from its words.
Colour Overlaid(Colour t, Colour f, bool covered, Colour overlay) {
  const int intensity = covered ? core::RedOf(f) : 255;
  const auto add = [&](int channel, int colour) { return std::uint8_t(std::min(255, channel + (intensity * colour + 127) / 255)); };
  return MakeColour(add(core::RedOf(t), core::RedOf(overlay)), add(core::GreenOf(t), core::GreenOf(overlay)),
                    add(core::BlueOf(t), core::BlueOf(overlay)));
}

TEST(ComposeOverlay, EachChannelGetsTheIntensityInTheColoursShare) {
  const struct {
    Colour t, overlay;
    int intensity;
    Colour out;
  } worked[] = {
      {MakeColour(10, 20, 30), MakeColour(255, 0, 255), 200, MakeColour(210, 20, 230)},      // magenta
      {MakeColour(10, 20, 30), MakeColour(128, 128, 128), 200, MakeColour(110, 120, 130)},   // 200 * 128 / 255 = 100.4
      {MakeColour(250, 0, 5), MakeColour(0, 255, 255), 100, MakeColour(250, 100, 105)},      // cyan
      {MakeColour(250, 250, 250), MakeColour(255, 255, 255), 10, MakeColour(255, 255, 255)},  // white saturates
  };
  const PixelFormat rgb = PixelFormat::Rgb24();
  for (const auto& w : worked) {
    std::uint8_t t[4] = {core::BlueOf(w.t), core::GreenOf(w.t), core::RedOf(w.t), 0};
    std::uint8_t f[4] = {0, 0, std::uint8_t(w.intensity), 0};
    core::ComposeOverlay({1, 1, t, 4, &rgb}, {1, 1, f, 4, &rgb}, w.overlay);
    EXPECT_EQ(core::ReadPixel({1, 1, t, 4, &rgb}, 0, 0), w.out) << std::hex << w.overlay;
  }
}

// Every format, random pixels, any overlap, several colours: as the rule says,
// stored as WritePixel stores; red is ComposeRed byte for byte.
TEST(ComposeOverlay, MatchesThePixelByPixelRuleOnRandomRasters) {
  const PixelFormat formats[] = {PixelFormat::Rgb24(), PixelFormat::Rgb32(), PixelFormat::Rgb555(), GreyPalette(8, 256),
                                 GreyPalette(4, 16)};
  const Colour overlays[] = {MakeColour(0, 255, 0), MakeColour(255, 0, 255), MakeColour(0x12, 0x34, 0x56), core::kRedOverlay};
  std::mt19937 rng(99);
  for (const auto& tf : formats)
    for (const auto& ff : formats)
      for (const Colour overlay : overlays) {
        const int tw = 1 + int(rng() % 9), th = 1 + int(rng() % 6), fw = int(rng() % 11), fh = int(rng() % 8);
        TestRaster t(tw, th, tf, rng() % 2), f(fw, fh, ff, rng() % 2);
        t.Randomize(rng);
        f.Randomize(rng);
        TestRaster expected = t, red = t;
        for (int y = 0; y < th; ++y)
          for (int x = 0; x < tw; ++x)
            expected.SetPixel(x, y, Overlaid(t.Pixel(x, y), f.Pixel(x, y), x < fw && y < fh, overlay));
        core::ComposeOverlay(t.view, f.view, overlay);
        ASSERT_EQ(t.Pixels(), expected.Pixels()) << tf.bitsPerPixel << " <- " << ff.bitsPerPixel << std::hex << " " << overlay;
        if (overlay == core::kRedOverlay) {
          core::ComposeRed(red.view, f.view);
          ASSERT_EQ(t.bytes, red.bytes);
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
