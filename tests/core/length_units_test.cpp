// Lengths in the units microscope files and their users write.
#include "core/length_units.h"

#include <gtest/gtest.h>

namespace {

TEST(LengthUnits, PixelSizesInMicrometres) {
  const struct {
    const char* text;
    double x, y;
  } cases[] = {
      {"0.65um", 0.65, 0.65}, {"0.65x0.7\xC2\xB5m", 0.65, 0.7}, {"2 nm", 0.002, 0.002}, {"1x2mm", 1000, 2000},
      {"3micron", 3, 3},      {"1e-3mm", 1, 1},
  };
  for (const auto& c : cases) {
    const auto size = core::ParsePixelSize(c.text);
    ASSERT_TRUE(size) << c.text;
    EXPECT_DOUBLE_EQ(size->x, c.x) << c.text;
    EXPECT_DOUBLE_EQ(size->y, c.y) << c.text;
  }
  for (const char* bad : {"", "0um", "-1um", "1", "1pixel", "1x", "x1um", "1x0um", "nanum", "infum", "1e400um", "1um "})
    EXPECT_FALSE(core::ParsePixelSize(bad)) << bad;
  EXPECT_FALSE(core::MicronsPer("pixel"));
  EXPECT_EQ(core::MicronsPer("\xCE\xBCm"), 1);  // the Greek mu, as some files write it
}

}  // namespace
