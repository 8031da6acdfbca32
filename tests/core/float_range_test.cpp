// The auto rule on floating-point samples, on worked examples: the exact
// order of the finite samples, NaN and infinities passed over.
#include "core/float_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace core {
namespace {

std::optional<FloatRange> AutoOf(const std::vector<float>& samples, std::uint32_t ppm = kAutoSaturated) {
  FloatAuto rule(ppm);
  rule.CountFirst(samples.data(), samples.size());
  if (rule.WantsSecond()) rule.CountSecond(samples.data(), samples.size());
  return rule.Range();
}

TEST(FloatRange, TheAutoRuleOnTheOrderOfTheFiniteSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 1000 samples -0.5, -0.25, ..., 249.25; 0.35 % of 1000 / 2 = 1.75 saturate on each side:
  // LO is the value of rank 1 (from 0), HI that of rank 998.
  std::vector<float> spread;
  for (int i = 0; i < 1000; ++i) spread.push_back(-0.5f + float(i) * 0.25f);
  EXPECT_EQ(AutoOf(spread), (FloatRange{-0.25, 249.0}));
  // NaN and infinities are no samples of the rule.
  std::vector<float> withNotFinite = spread;
  withNotFinite.insert(withNotFinite.end(), {nan, inf, -inf, nan});
  EXPECT_EQ(AutoOf(withNotFinite), (FloatRange{-0.25, 249.0}));
  // Values whose bits differ only in the lower half, and ones far apart.
  EXPECT_EQ(AutoOf({1.0f, std::nextafter(1.0f, 2.0f), -3e38f, 3e38f}, 0), (FloatRange{-3e38f, 3e38f}));
  // Where HI <= LO, the smallest and the largest; one value maps to 0.
  std::vector<float> mostlyOne(1000, 2.0f);
  mostlyOne[0] = -1.0f;
  EXPECT_EQ(AutoOf(mostlyOne), (FloatRange{-1.0, 2.0}));
  EXPECT_EQ(AutoOf({7.5f, nan}), (FloatRange{7.5, 8.5}));
  const auto huge = AutoOf({3e38f, 3e38f});  // past where adding 1 changes a double
  ASSERT_TRUE(huge);
  EXPECT_GT(huge->hi, huge->lo);
  EXPECT_EQ(MappedFloat(3e38f, *huge), 0);
  EXPECT_EQ(AutoOf({nan, inf}), std::nullopt) << "no finite sample";
  EXPECT_EQ(AutoOf({}), std::nullopt);
}

TEST(FloatRange, TheMappingRoundsHalfUpAndSendsNotFiniteValuesToTheEnds) {
  const FloatRange r{-1.0, 1.0};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float v;
    int out;
  } cases[] = {{-1.0f, 0}, {-2.0f, 0}, {1.0f, 255}, {5.0f, 255}, {0.0f, 128},  // 127.5 up
               {-0.5f, 64},  // 63.75 + 0.5
               {nan, 0},     {-inf, 0}, {inf, 255}};
  for (const auto& c : cases) EXPECT_EQ(MappedFloat(c.v, r), c.out) << c.v;
  // A range whose span passes the largest double.
  const FloatRange wide{-1.7e308, 1.7e308};
  EXPECT_EQ(MappedFloat(1.0f, wide), 128);
  EXPECT_EQ(MappedFloat(inf, wide), 255);
  EXPECT_EQ(MappedFloat(1.0f, FloatRange{0, 1.7e308}), 0);
}

TEST(FloatRange, ClippedSharesLeaveNaNOut) {
  FloatClipCount count;
  const std::vector<float> samples = {-2.0f, 0.0f, 0.5f, 3.0f, std::numeric_limits<float>::quiet_NaN()};
  count.Add(samples.data(), samples.size(), {-1.0, 1.0});
  EXPECT_DOUBLE_EQ(count.Shares().low, 0.25);
  EXPECT_DOUBLE_EQ(count.Shares().high, 0.25);
  EXPECT_EQ(count.notFinite, 1u);
}

}  // namespace
}  // namespace core
