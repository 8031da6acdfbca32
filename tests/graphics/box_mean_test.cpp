/*
 * Checks how a picture is reduced: each side is cut into blocks, and each output pixel is the mean
 * of one block across and one block down, channel by channel, with halves rounded up. The pictures
 * are small enough to work out by hand, except a very wide one that shows how the source is read.
 * Source stands between the picture and BoxMean and records each area asked for.
 */
#include "platform/graphics/box_mean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using platform::Area;
using platform::Blocks;
using platform::BoxMean;
using platform::Pixels;

std::vector<int> StartsOf(const Blocks& blocks) {
  std::vector<int> starts;
  for (int i = 0; i < blocks.Count(); ++i) starts.push_back(blocks.Start(i));
  return starts;
}

// An end is one past the block's last pixel, so in a plain split it equals the next block's start.
std::vector<int> EndsOf(const Blocks& blocks) {
  std::vector<int> ends;
  for (int i = 0; i < blocks.Count(); ++i) ends.push_back(blocks.End(i));
  return ends;
}

TEST(BoxMean, BlocksCoverTheSide) {
  const struct {
    const char* what;
    Blocks blocks;
    std::vector<int> starts, ends;
  } cases[] = {
      {"even, 5 into 2", Blocks::Even(5, 2), {0, 2}, {2, 5}},
      {"even, 6 into 3", Blocks::Even(6, 3), {0, 2, 4}, {2, 4, 6}},
      {"even, 2 into 5: pixels repeat", Blocks::Even(2, 5), {0, 0, 0, 1, 1}, {1, 1, 1, 2, 2}},
      {"of size 4, 10 pixels: the last what is left", Blocks::OfSize(10, 4), {0, 4, 8}, {4, 8, 10}},
      {"of size 4, 3 pixels", Blocks::OfSize(3, 4), {0}, {3}},
  };
  // Even(5, 2) starts at i * 5 / 2 rounded down, 0 and 2, so the larger block comes last. With
  // more blocks than pixels each block still holds one pixel.
  for (const auto& c : cases) {
    EXPECT_EQ(StartsOf(c.blocks), c.starts) << c.what;
    EXPECT_EQ(EndsOf(c.blocks), c.ends) << c.what;
  }
}

// A picture whose pixels are given, asked for as the reducer asks.
struct Source {
  explicit Source(Pixels given) : pixels(std::move(given)) {}
  Pixels pixels;
  // Kept in the order of the requests, for the test that checks how much is read at once.
  std::vector<Area> asked;
  platform::AreaPixels Reader() {
    // The lambda holds a pointer to this Source, so the Source must outlive the reader and stay
    // where it is.
    return [this](const Area& area) {
      asked.push_back(area);
      return pixels.Copy(area);
    };
  }
};

Pixels Row(const std::vector<std::uint32_t>& values, bool opaque) {
  Pixels pixels(int(values.size()), 1, opaque);
  std::copy(values.begin(), values.end(), pixels.Row(0));
  return pixels;
}

TEST(BoxMean, EachPixelIsItsBlocksMeanRoundedChannelByChannel) {
  // Premultiplied pixels: alpha is averaged as the colours are.
  Source source(Row({0xFF000A00u, 0xFF011400u, 0xFF0028FFu, 0x80402010u, 0x00000000u}, false));
  // Five pixels into two blocks: the first two pixels, then the other three.
  const Pixels reduced = BoxMean(source.Reader(), Blocks::Even(5, 2), Blocks::Even(1, 1));
  ASSERT_EQ(reduced.Width(), 2);
  ASSERT_EQ(reduced.Height(), 1);
  EXPECT_FALSE(reduced.Opaque()) << "a picture with alpha keeps it";
  EXPECT_EQ(reduced.At(0, 0), 0xFF010F00u);  // 0 and 1 -> 1 (0.5 up), 10 and 20 -> 15
  EXPECT_EQ(reduced.At(1, 0), 0x8015185Au);  // alpha 383/3 -> 128, red 64/3 -> 21, green 72/3, blue 271/3 -> 90

  Source opaque(Row({0xFF000000u, 0xFF030303u}, true));
  const Pixels one = BoxMean(opaque.Reader(), Blocks::Even(2, 1), Blocks::Even(1, 1));
  EXPECT_TRUE(one.Opaque());
  EXPECT_EQ(one.At(0, 0), 0xFF020202u) << "1.5 rounds up";
}

TEST(BoxMean, BlocksDownAddTheirRows) {
  Source source(Pixels(2, 3, true));
  const std::uint32_t values[3][2] = {{0xFF000000u, 0xFF0000FFu}, {0xFF000000u, 0xFF0000FFu}, {0xFFFFFFFFu, 0xFF000000u}};
  for (int y = 0; y < 3; ++y) std::copy(values[y], values[y] + 2, source.pixels.Row(y));
  // Each column stays on its own, while the three rows become a block of two and a block of one.
  const Pixels reduced = BoxMean(source.Reader(), Blocks::Even(2, 2), Blocks::OfSize(3, 2));
  ASSERT_EQ(reduced.Height(), 2);
  EXPECT_EQ(reduced.At(0, 0), 0xFF000000u);
  EXPECT_EQ(reduced.At(1, 0), 0xFF0000FFu);
  // Dividing by the full block size of 2 would turn this white into a half tone.
  EXPECT_EQ(reduced.At(0, 1), 0xFFFFFFFFu) << "the last block, of one row";
  EXPECT_EQ(reduced.At(1, 1), 0xFF000000u);
}

TEST(BoxMean, AWidePictureIsAskedForAFewRowsAtATime) {
  // 2^19 pixels a row, 8 rows, into one pixel: each row its own request.
  const int width = 1 << 19;
  Source source(Pixels(width, 8, true));
  // Four rows of 20 and four of 10 have the mean 15, which is 0x0F.
  for (int y = 0; y < 8; ++y) std::fill_n(source.pixels.Row(y), width, y % 2 ? 0xFF0A0A0Au : 0xFF141414u);
  const Pixels reduced = BoxMean(source.Reader(), Blocks::Even(width, 1), Blocks::Even(8, 1));
  // The block spans all eight requests, so its sums must carry over from one to the next.
  EXPECT_EQ(reduced.At(0, 0), 0xFF0F0F0Fu);
  for (const Area& area : source.asked) EXPECT_EQ(area.height, 1);
  // Without the count, the loop above would also pass if nothing had been recorded.
  EXPECT_EQ(source.asked.size(), 8u);
}

}  // namespace
