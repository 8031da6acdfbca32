// The display range's rule, on small pictures whose answers are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/display_range.h"

namespace {

using core::DisplayRange;
using core::Histogram;

Histogram Of(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& valuesAndCounts) {
  Histogram h({16, false});
  for (const auto& [value, count] : valuesAndCounts) h.Counts()[value] += count;
  return h;
}

TEST(DisplayRange, TheMappingRoundsHalfUpAndClampsAtBothEnds) {
  const struct {
    DisplayRange range;
    std::int64_t value;
    int out;
  } cases[] = {
      {{100, 355}, 99, 0},     {{100, 355}, 100, 0},   {{100, 355}, 101, 1},     {{100, 355}, 227, 127},
      {{100, 355}, 354, 254},  {{100, 355}, 355, 255}, {{100, 355}, 60000, 255}, {{0, 2}, 1, 128},  // 127.5 rounds up
      {{0, 65535}, 32767, 127}, {{0, 65535}, 32768, 128},  // 127.498 and 127.502
      {{0, 255}, 200, 200},    {{10, 11}, 10, 0},      {{10, 11}, 11, 255},
      {{-100, 100}, -1, 126},  {{-100, 100}, 0, 128},  {{-100, 100}, -101, 0}, {{-32768, 32767}, 32767, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(core::Mapped(c.value, c.range), c.out) << c.range.lo << ".." << c.range.hi << " " << c.value;
  const auto table = core::MappingTable({0, 255}, {8, false});
  for (int v = 0; v < 256; ++v) ASSERT_EQ(table[std::size_t(v)], v) << "0..255 leaves 8-bit samples as they are";
}

// Every 16-bit value, from every start within a vector and to lengths around
// the sixteen taken at once: what the table gives, nothing written past them.
TEST(DisplayRange, UnsignedWordsMapAsTheirTableSays) {
  std::vector<std::uint16_t> values(65536 + 40);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::uint16_t(i * 40503u);  // every value, shuffled
  const DisplayRange ranges[] = {{0, 1},      {0, 2},          {100, 355},    {213, 2087},  {0, 65535}, {65534, 65535},
                                 {12345, 54321}, {1000, 1003}, {-100, 100},   {10, 70000}};  // the last two past 16 bits
  for (const DisplayRange& range : ranges) {
    const auto table = core::MappingTable(range, {16, false});
    std::vector<std::uint8_t> out(values.size() + 1);
    for (const auto& [start, n] : {std::pair<std::size_t, std::size_t>{0, values.size()}, {3, 65536}, {1, 0}, {5, 1}, {7, 15},
                                  {9, 16}, {11, 17}, {13, 31}, {2, 33}}) {
      std::fill(out.begin(), out.end(), std::uint8_t{0xA5});
      core::MapUnsigned16(values.data() + start, n, range, table.data(), out.data());
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(out[i], table[values[start + i]]) << range.lo << ".." << range.hi << " value " << values[start + i];
      ASSERT_EQ(out[n], 0xA5) << range.lo << ".." << range.hi << ": written past " << n << " values";
    }
  }
}

TEST(DisplayRange, TheAutoRuleOnWorkedExamples) {
  std::vector<std::pair<std::uint16_t, std::uint64_t>> spread;  // 100 samples of each of 0..99
  for (std::uint16_t v = 0; v < 100; ++v) spread.push_back({v, 100});
  auto bright = spread;
  bright.push_back({60000, 1});
  const struct {
    const char* name;
    Histogram histogram;
    std::uint32_t ppm;
    DisplayRange range;
  } cases[] = {
      // N = 1000, N*S/200 = 1.75: the first value with more below it is 10, the last with more above it 20.
      {"ties", Of({{10, 500}, {20, 500}}), 3500, {10, 20}},
      // One value: the smallest and largest sample are one, and the picture maps to 0.
      {"one value", Of({{1000, 64}}), 3500, {1000, 1001}},
      // N = 10001, N*S/200 = 17.5: the bright pixel lies past HI.
      {"a single bright pixel", Of(bright), 3500, {0, 99}},
      // One bright pixel among one value: LO = HI, so the smallest and the largest sample.
      {"a bright pixel on one value", Of({{100, 9999}, {60000, 1}}), 3500, {100, 60000}},
      // N = 4000, N*S/200 = 7 exactly: 7 samples are not more than 7, 8 are.
      {"0.35 % exactly at a boundary", Of({{1, 7}, {2, 1}, {100, 3984}, {999, 1}, {1000, 7}}), 3500, {2, 999}},
      {"nothing saturated: the smallest and largest", Of({{3, 1}, {50, 10}, {70, 1}}), 0, {3, 70}},
      {"5 %", Of(spread), 50000, {2, 97}},  // N = 10000, 250 at each end: 0..2 hold 300
      {"no samples", Histogram(), 3500, {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::AutoRange(c.histogram, c.ppm), c.range) << c.name;
}

TEST(DisplayRange, ClippedSharesAtEachEnd) {
  const Histogram h = Of({{5, 1}, {10, 6}, {20, 2}, {30, 1}});
  const core::Clipped clipped = core::ClippedBy({10, 20}, h);
  EXPECT_DOUBLE_EQ(clipped.low, 0.1);
  EXPECT_DOUBLE_EQ(clipped.high, 0.1);
}

TEST(DisplayRange, SpecsAsWrittenAndWhatTheyGive) {
  const Histogram sixteen = Of({{10, 500}, {20, 500}});
  Histogram eight({8, false});
  eight.Counts()[40] = 5;
  eight.Counts()[90] = 5;
  const struct {
    const char* text;
    bool valid;
    DisplayRange for16, for8;
    const char* written;
  } cases[] = {
      {"auto", true, {10, 20}, {40, 90}, "auto"},
      {"auto:0.35", true, {10, 20}, {40, 90}, "auto"},
      {"auto:2.5", true, {10, 20}, {40, 90}, "auto:2.5"},
      {"auto:0", true, {10, 20}, {40, 90}, "auto:0"},
      {"812:3190", true, {812, 3190}, {812, 3190}, "812:3190"},
      {"bits:12", true, {0, 4095}, {0, 4095}, "bits:12"},
      {"full", true, {0, 65535}, {0, 255}, "full"},
      {"auto:100", false, {}, {}, ""},
      {"auto:0.12345", false, {}, {}, ""},
      {"auto:", false, {}, {}, ""},
      {"auto:.5", false, {}, {}, ""},
      {"20:10", false, {}, {}, ""},
      {"10:10", false, {}, {}, ""},
      {"0:65536", true, {0, 65536}, {0, 65536}, "0:65536"},  // decimal: for floating-point samples
      {"0.5:2.25", true, {0, 3}, {0, 3}, "0.5:2.25"},
      {"-1e-3:1E3", true, {-1, 1000}, {-1, 1000}, "-1e-3:1E3"},
      {"2.5:1", false, {}, {}, ""},
      {"nan:1", false, {}, {}, ""},
      {"0:inf", false, {}, {}, ""},
      {"1e400:1e401", false, {}, {}, ""},
      {".:1", false, {}, {}, ""},
      {"-1:5", true, {-1, 5}, {-1, 5}, "-1:5"},  // for signed samples
      {"-32768:-100", true, {-32768, -100}, {-32768, -100}, "-32768:-100"},
      {"-32769:5", true, {-32769, 5}, {-32769, 5}, "-32769:5"},
      {"+1:5", false, {}, {}, ""},
      {"--1:5", false, {}, {}, ""},
      {"bits:0", false, {}, {}, ""},
      {"bits:17", false, {}, {}, ""},
      {"half", false, {}, {}, ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto spec = core::RangeSpec::Parse(c.text, why);
    ASSERT_EQ(spec.has_value(), c.valid) << c.text;
    if (!spec) {
      EXPECT_EQ(why, "auto, auto:PERCENT (below 100), LO:HI (LO < HI: whole numbers from -32768 to 65535, or decimal ones for "
                "floating-point samples), bits:N (1 to 16) or full") << c.text;
      continue;
    }
    EXPECT_EQ(core::RangeFor(spec, sixteen), c.for16) << c.text;
    EXPECT_EQ(core::RangeFor(spec, eight), c.for8) << c.text;
    EXPECT_EQ(spec->Text(), c.written) << c.text;
  }
  // bits:N is refused for signed samples, nothing else is.
  std::string why;
  EXPECT_EQ(core::RangeRefusal(*core::RangeSpec::Parse("bits:12", why), {16, true}),
            "its samples are signed 16-bit: bits:N is for unsigned samples; give the range as LO:HI");
  EXPECT_EQ(core::RangeRefusal(*core::RangeSpec::Parse("bits:12", why), {16, false}), "");
  EXPECT_EQ(core::RangeRefusal(*core::RangeSpec::Parse("full", why), {8, true}), "");
  EXPECT_EQ(core::RangeRefusal(*core::RangeSpec::Parse("0.5:2", why), {16, false}),
            "its samples are 16-bit whole numbers: 0.5:2 is for floating-point samples; give LO:HI as whole numbers from -32768 to 65535");
  // Without a spec: 8-bit samples as they are, 16-bit ones by the auto rule.
  EXPECT_EQ(core::RangeFor(std::nullopt, eight), (DisplayRange{0, 255}));
  EXPECT_EQ(core::RangeFor(std::nullopt, sixteen), (DisplayRange{10, 20}));
}

TEST(DisplayRange, AHistogramCountsSamplesAndMerges) {
  const std::vector<std::uint16_t> a = {1, 2, 2, 65535, 7}, b = {2, 9};
  Histogram whole({16, false}), first({16, false}), second({16, false});
  std::vector<std::uint16_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  whole.Add(both.data(), both.size());
  first.Add(a.data(), a.size());
  second.Add(b.data(), b.size());
  first.Merge(second);
  EXPECT_EQ(first.Counts(), whole.Counts());
  EXPECT_EQ(whole.Total(), 7u);
  EXPECT_EQ(whole.Counts()[2], 3u);
  EXPECT_EQ(whole.Counts()[65535], 1u);
}

// A copy is a histogram of its own: whatever changes one, the other keeps its counts.
TEST(DisplayRange, AHistogramsCopyKeepsItsOwnCounts) {
  const std::vector<std::uint16_t> samples = {4, 4, 9};
  const std::function<void(Histogram&)> changes[] = {
      [&](Histogram& h) { h.Add(samples.data(), samples.size()); },
      [](Histogram& h) { h.AddValue(4, 5); },
      [](Histogram& h) { h.Counts()[4] = 0; },
      [&](Histogram& h) { h.Merge(Of({{4, 1}})); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    Histogram original = Of({{4, 2}, {9, 1}});
    Histogram copy = original;
    changes[i](copy);
    EXPECT_EQ(original.Counts()[4], 2u) << "change " << i << " made to the copy";
    EXPECT_NE(copy.Counts()[4], 2u) << "change " << i;
    Histogram other = copy;
    changes[i](original);
    EXPECT_EQ(other.Counts(), copy.Counts()) << "change " << i << " made to the original";
  }
}

}  // namespace
