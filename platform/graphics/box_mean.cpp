#include "platform/graphics/box_mean.h"

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

// At most this many pixels asked for at once.
constexpr std::int64_t kBandPixels = 1 << 18;
// Pixels are added two channels a word, blue and red, green and alpha: a
// lane of 16 bits holds 257 times 255, so a word takes at most 256 pixels
// before it is emptied into the sums.
constexpr int kWordPixels = 256;
constexpr std::uint32_t kLanes = 0x00FF00FFu;

// The channel sums of a row of blocks, as rows of pixels are added to it.
class BlockSums {
 public:
  explicit BlockSums(const Blocks& across)
      : across_(across), sums_(std::size_t(across.Count()) * 4), words_(std::size_t(across.Count()) * 2) {
    for (int i = 0; i < across.Count(); ++i) widest_ = std::max(widest_, across.End(i) - across.Start(i));
  }

  void Add(const std::uint32_t* row) {
    if (widest_ > kWordPixels) return AddWide(row);
    if (added_ + widest_ > kWordPixels) Empty();
    for (int i = 0; i < across_.Count(); ++i) {
      std::uint32_t* word = &words_[std::size_t(i) * 2];
      for (int x = across_.Start(i); x < across_.End(i); ++x) word[0] += row[x] & kLanes, word[1] += row[x] >> 8 & kLanes;
    }
    added_ += widest_;
  }

  // The rounded mean of block i, which `rows` rows were added to; the sums
  // start again after the last block.
  std::uint32_t Mean(int i, int rows) {
    if (i == 0) Empty();
    const std::uint64_t n = std::uint64_t(rows) * std::uint64_t(across_.End(i) - across_.Start(i));
    std::uint64_t* sum = &sums_[std::size_t(i) * 4];
    std::uint32_t mean = 0;
    for (int c = 0; c < 4; ++c) mean |= std::uint32_t((sum[c] + n / 2) / n) << (8 * c), sum[c] = 0;
    return mean;
  }

 private:
  // Blocks wider than a word takes: each emptied as it goes.
  void AddWide(const std::uint32_t* row) {
    for (int i = 0; i < across_.Count(); ++i)
      for (int x = across_.Start(i); x < across_.End(i);) {
        std::uint32_t* word = &words_[std::size_t(i) * 2];
        for (const int stop = std::min(across_.End(i), x + kWordPixels); x < stop; ++x)
          word[0] += row[x] & kLanes, word[1] += row[x] >> 8 & kLanes;
        EmptyBlock(i);
      }
  }

  void Empty() {
    for (int i = 0; i < across_.Count(); ++i) EmptyBlock(i);
    added_ = 0;
  }

  void EmptyBlock(int i) {
    std::uint32_t* word = &words_[std::size_t(i) * 2];
    std::uint64_t* sum = &sums_[std::size_t(i) * 4];
    sum[0] += word[0] & 0xFFFF, sum[1] += word[1] & 0xFFFF, sum[2] += word[0] >> 16, sum[3] += word[1] >> 16;
    word[0] = word[1] = 0;
  }

  const Blocks& across_;
  int widest_ = 0;
  int added_ = 0;  // pixels in the fullest word
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint32_t> words_;
};

}  // namespace

Blocks Blocks::Even(int pixels, int count) {
  Blocks blocks;
  blocks.side_ = pixels;
  for (int i = 0; i < count; ++i) {
    const int start = int(std::int64_t(i) * pixels / count);
    blocks.starts_.push_back(start);
    blocks.ends_.push_back(std::max(start + 1, int(std::int64_t(i + 1) * pixels / count)));
  }
  return blocks;
}

Blocks Blocks::OfSize(int pixels, int size) {
  Blocks blocks;
  blocks.side_ = pixels;
  for (int start = 0; start < pixels; start += size) {
    blocks.starts_.push_back(start);
    blocks.ends_.push_back(int(std::min<std::int64_t>(pixels, std::int64_t(start) + size)));
  }
  return blocks;
}

Pixels BoxMean(const AreaPixels& pixelsOf, const Blocks& across, const Blocks& down) {
  const int width = across.Side();
  if (across.Count() == 0 || down.Count() == 0) return {};
  const int bandRows = int(std::max<std::int64_t>(1, kBandPixels / width));
  BlockSums sums(across);
  Pixels out;
  for (int oy = 0; oy < down.Count(); ++oy) {
    for (int y = down.Start(oy); y < down.End(oy); y += bandRows) {
      const Pixels band = pixelsOf({0, y, width, std::min(bandRows, down.End(oy) - y)});
      if (out.Empty()) out = Pixels(across.Count(), down.Count(), band.Opaque());
      for (int r = 0; r < band.Height(); ++r) sums.Add(band.Row(r));
    }
    std::uint32_t* line = out.Row(oy);
    for (int ox = 0; ox < across.Count(); ++ox) line[ox] = sums.Mean(ox, down.End(oy) - down.Start(oy));
  }
  return out;
}

}  // namespace platform
