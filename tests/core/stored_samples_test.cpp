// Stored samples mapped to 8 bits in one place: what each stored value
// stands for, for each kind of sample, and the tables rows are read through.
#include "core/stored_samples.h"

#include <gtest/gtest.h>

namespace core {
namespace {

Histogram Counted(int bits, std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> counts) {
  Histogram h({bits, false});  // stored words
  for (const auto& [value, n] : counts) h.Counts()[value] = n;
  return h;
}

TEST(StoredSamples, EachKindStandsForItsValues) {
  std::array<std::uint16_t, 768> map{};
  map[5] = 0xFF00, map[256 + 5] = 0x8000, map[512 + 5] = 0x00FF;
  const struct {
    const char* what;
    StoredSamples samples;
    std::uint32_t stored;
    std::int64_t values[3];
  } cases[] = {
      {"8-bit", {8, false, false, false, {}}, 200, {200}},
      {"8-bit min-is-white", {8, false, false, true, {}}, 200, {55}},
      {"16-bit", {16, false, false, false, {}}, 0x0102, {0x0102}},
      {"16-bit, the other byte order", {16, false, true, false, {}}, 0x0102, {0x0201}},
      {"16-bit min-is-white, the other byte order", {16, false, true, true, {}}, 0x0100, {65534}},
      {"a palette's index", {8, false, false, false, map}, 5, {255, 128, 0}},
      {"signed 8-bit", {8, true, false, false, {}}, 0x80, {-128}},
      {"signed 8-bit, positive", {8, true, false, false, {}}, 0x7F, {127}},
      {"signed 16-bit", {16, true, false, false, {}}, 0xFFFE, {-2}},
      {"signed 16-bit, the other byte order", {16, true, true, false, {}}, 0x0080, {-32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int channel = 0; channel < c.samples.Channels(); ++channel)
      EXPECT_EQ(c.samples.ValueOf(c.stored, channel), c.values[channel]);
  }
}

TEST(StoredSamples, TablesMapTheValuesByTheRange) {
  // 8-bit samples by default stay as they are, counted or not.
  const SampleMapping plain = MapStoredSamples({8, false, false, false, {}}, std::nullopt, std::nullopt);
  for (std::uint32_t v = 0; v < 256; ++v) ASSERT_EQ(plain.tables[0][v], v);
  const SampleMapping inverted = MapStoredSamples({8, false, false, true, {}}, std::nullopt, std::nullopt);
  EXPECT_EQ(inverted.tables[0][0], 255);
  EXPECT_EQ(inverted.tables[0][255], 0);
  // 16-bit samples in the other byte order, counted as stored: 0x0100 stands for 1, 0x0200 for 2.
  const SampleMapping swapped = MapStoredSamples({16, false, true, false, {}}, Counted(16, {{0x0100, 1}, {0x0200, 1}}), std::nullopt);
  EXPECT_EQ(swapped.range, (DisplayRange{1, 2}));
  EXPECT_EQ(swapped.values.Counts()[1], 1u);
  EXPECT_EQ(swapped.tables[0][0x0100], 0);
  EXPECT_EQ(swapped.tables[0][0x0200], 255);
  // A range asked for: (150 - 100) * 255 / 100 + 0.5 = 128.
  std::string why;
  const SampleMapping ranged =
      MapStoredSamples({8, false, false, false, {}}, Counted(8, {{150, 3}, {250, 1}}), RangeSpec::Parse("100:200", why));
  EXPECT_EQ(ranged.tables[0][150], 128);
  EXPECT_EQ(ranged.tables[0][250], 255);
  EXPECT_DOUBLE_EQ(ranged.clipped.high, 0.25);
  // A palette: three tables, each index to its channel's colour.
  std::array<std::uint16_t, 768> map{};
  map[7] = 0x1200, map[256 + 7] = 0x3400, map[512 + 7] = 0x5600;
  const SampleMapping palette = MapStoredSamples({8, false, false, false, map}, std::nullopt, std::nullopt);
  EXPECT_EQ(palette.tables[0][7], 0x12);
  EXPECT_EQ(palette.tables[1][7], 0x34);
  EXPECT_EQ(palette.tables[2][7], 0x56);
  EXPECT_TRUE(NeedsCounts({16, false, false, false, {}}, std::nullopt));
  EXPECT_TRUE(NeedsCounts({8, true, false, false, {}}, std::nullopt)) << "signed 8-bit samples are not unchanged";
  EXPECT_FALSE(NeedsCounts({8, false, false, false, map}, std::nullopt));
}

TEST(StoredSamples, SignedSamplesMapByTheirValues) {
  // -100 (stored 0xFF9C) and 100, as many of each: auto spans them, 0 is the middle.
  const SampleMapping signed16 =
      MapStoredSamples({16, true, false, false, {}}, Counted(16, {{0xFF9C, 10}, {100, 10}}), std::nullopt);
  EXPECT_EQ(signed16.range, (DisplayRange{-100, 100}));
  EXPECT_EQ(signed16.values.Type(), (SampleType{16, true}));
  EXPECT_EQ(signed16.values.Counts()[32768 - 100], 10u) << "counted from -32768 up";
  EXPECT_EQ(signed16.tables[0][0xFF9C], 0);
  EXPECT_EQ(signed16.tables[0][0], 128);  // 127.5 up
  EXPECT_EQ(signed16.tables[0][100], 255);
  EXPECT_EQ(signed16.tables[0][0x8000], 0) << "-32768, below the range";
  // The whole of signed 8-bit: -128 gives 0, 127 gives 255.
  std::string why;
  const SampleMapping full =
      MapStoredSamples({8, true, false, false, {}}, Counted(8, {{0x80, 1}, {0x7F, 1}}), RangeSpec::Parse("full", why));
  EXPECT_EQ(full.range, (DisplayRange{-128, 127}));
  EXPECT_EQ(full.tables[0][0x80], 0);
  EXPECT_EQ(full.tables[0][0x7F], 255);
  EXPECT_EQ(full.tables[0][0], 128);
}

}  // namespace
}  // namespace core
