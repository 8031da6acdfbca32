// The scale bar: its length by the rounding rule, its place by the
// picture's size, its pixels white within a dark edge, drawn alike in bands.
#include "core/scale_bar.h"

#include <gtest/gtest.h>

#include "core/colour.h"
#include "tests/core/test_raster.h"

namespace {

constexpr core::Colour kWhite = core::MakeColour(255, 255, 255), kBlack = core::MakeColour(0, 0, 0);
// Differs from both white and black, so a pixel the drawing left alone can be told from one it
// set.
const core::Colour kGround = core::MakeColour(90, 140, 30);

// The number stays as it was written, while um and a missing unit both come back as µm.
TEST(ScaleBar, LengthsAsWrittenAndInMicrometres) {
  const struct {
    const char* text;
    const char* number;
    const char* unit;
    double microns;
  } cases[] = {
      {"10um", "10", "µm", 10}, {"50\xC2\xB5m", "50", "µm", 50}, {"0.1mm", "0.1", "mm", 100},
      {"500nm", "500", "nm", 0.5}, {"25", "25", "µm", 25},
  };
  for (const auto& c : cases) {
    const auto length = core::ParseScaleLength(c.text);
    ASSERT_TRUE(length) << c.text;
    EXPECT_EQ(length->number, c.number);
    EXPECT_EQ(length->unit, c.unit);
    EXPECT_DOUBLE_EQ(length->microns, c.microns);
  }
  // A dot needs digits on both sides, the length must be above 0, and nothing may stand between
  // number and unit.
  for (const char* bad : {"", "um", "0um", "1e3um", ".5um", "5.um", "1.2.3um", "10 um", "10cm", "-1um", "10µ"})
    EXPECT_FALSE(core::ParseScaleLength(bad)) << bad;
}

// In these cases the bar's height is a hundredth of the shorter side and the margin a fiftieth,
// with 2 as the least of either: 600 gives 6 and 12, 64 gives 2 and 2.
TEST(ScaleBar, ItsSizeAndPlaceFollowThePicture) {
  const struct {
    int width, height;
    const char* length;
    double perPixel;
    int barWidth, barHeight, margin, fontPixel;
  } cases[] = {
      // The length rounded to whole pixels: 10 / 0.65 = 15.38, 0.1 mm / 0.65 = 153.8, 500 nm / 0.003 = 166.67,
      // and a half up: 0.5 mm / 4 = 125, 0.01 mm / 0.8 = 12.5.
      {64, 64, "10um", 0.65, 15, 2, 2, 1},      {800, 600, "0.1mm", 0.65, 154, 6, 12, 2},
      {5000, 4000, "500nm", 0.003, 167, 40, 80, 13}, {800, 600, "0.5mm", 4, 125, 6, 12, 2},
      {300, 200, "0.01mm", 0.8, 13, 2, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string why;
    const auto bar = core::LayOutScaleBar(*core::ParseScaleLength(c.length), c.width, c.height, c.perPixel, why);
    ASSERT_TRUE(bar) << why;
    EXPECT_EQ(bar->barWidth, c.barWidth);
    EXPECT_EQ(bar->barHeight, c.barHeight);
    EXPECT_EQ(bar->fontPixel, c.fontPixel);
    EXPECT_EQ(bar->barLeft + bar->barWidth, c.width - c.margin);  // lower right, inside the margins
    EXPECT_EQ(bar->barTop + bar->barHeight, c.height - c.margin);
    // Glyphs are five font pixels high. For 800 x 600 the bar starts at row 600 - 12 - 6 = 582,
    // and the text at 582 - 6 - 5 * 2 = 566.
    EXPECT_EQ(bar->textTop + 5 * bar->fontPixel + bar->barHeight, bar->barTop);  // a bar's height above it
  }
}

TEST(ScaleBar, RefusedWhereItCannotBeTrue) {
  const struct {
    const char* what;
    int width, height;
    double perPixel;
    const char* why;
  } cases[] = {
      {"no pixel size", 100, 100, 0, "a scale bar of 10 µm needs the picture's pixel size, which it does not give: give it with --pixel-size"},
      {"wider than the picture", 100, 100, 0.1,
       "a scale bar of 10 µm is 100 pixels long at 0.1 µm a pixel, which does not fit a picture 100 pixels wide within its margins of 2"},
      {"shorter than a pixel", 100, 100, 50, "a scale bar of 10 µm is 0 pixels long at 50 µm a pixel, which does not fit a picture 100 pixels wide within its margins of 2"},
      {"no room for its text", 100, 8, 1, "a scale bar of 10 µm and its text do not fit a picture of 100 x 8 pixels"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(core::LayOutScaleBar({"10", "µm", 10}, c.width, c.height, c.perPixel, why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

TEST(ScaleBar, WhiteWithinADarkEdgeAndTheSameInBands) {
  std::string why;
  const auto bar = core::LayOutScaleBar(*core::ParseScaleLength("20um"), 300, 200, 0.5, why);
  ASSERT_TRUE(bar) << why;
  TestRaster whole(300, 200, core::PixelFormat::Rgb24());
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) whole.SetPixel(x, y, kGround);
  // Copied before anything is drawn, so both pictures start from the same ground.
  TestRaster banded = whole;
  core::DrawScaleBar(*bar, whole.view, 0);
  // The bands cut through the drawing: the text's rows 187 to 191 are split at 189, and the bar's
  // rows 194 and 195 are parted at 196 from the edge below them. The last argument of DrawScaleBar
  // is the picture's row at which the band starts; without it each band would be taken for the top
  // of the picture.
  for (int first = 0; first < 200; first += 7) {  // bands of 7 rows, the last shorter
    core::RasterView rows = banded.view;
    rows.top = banded.view.Row(first);
    rows.height = std::min(7, 200 - first);
    core::DrawScaleBar(*bar, rows, first);
  }
  EXPECT_EQ(whole.bytes, banded.bytes);
  EXPECT_EQ(bar->barWidth, 40);
  for (int x = bar->barLeft; x < bar->barLeft + bar->barWidth; ++x) {
    EXPECT_EQ(whole.Pixel(x, bar->barTop), kWhite) << x;
    EXPECT_EQ(whole.Pixel(x, bar->barTop + bar->barHeight - 1), kWhite) << x;
    EXPECT_EQ(whole.Pixel(x, bar->barTop - 1), kBlack) << x;  // the edge above
    EXPECT_EQ(whole.Pixel(x, bar->barTop + bar->barHeight), kBlack) << x;                      // and below
  }
  // The edge is one pixel wide: black next to the bar, the ground again one pixel further out.
  EXPECT_EQ(whole.Pixel(bar->barLeft - 1, bar->barTop + 1), kBlack);
  EXPECT_EQ(whole.Pixel(bar->barLeft - 2, bar->barTop + 1), kGround);
  EXPECT_EQ(whole.Pixel(bar->barLeft + bar->barWidth + 1, bar->barTop), kGround);
  EXPECT_EQ(whole.Pixel(0, 0), kGround);
  // The text: "2" starts with a lit top row, three font pixels wide.
  EXPECT_EQ(whole.Pixel(bar->textLeft, bar->textTop), kWhite);
  EXPECT_EQ(whole.Pixel(bar->textLeft + 3 * bar->fontPixel - 1, bar->textTop), kWhite);
  EXPECT_EQ(whole.Pixel(bar->textLeft + 3 * bar->fontPixel, bar->textTop + bar->fontPixel), kBlack);  // between glyphs, by a lit one
  EXPECT_EQ(bar->text, "20 µm");
}

}  // namespace
