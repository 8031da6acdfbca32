#pragma once

#include <functional>
#include <vector>

#include "platform/pixels.h"

namespace platform {

// How one side of a picture is cut into blocks, a block for each pixel of
// the reduced picture.
class Blocks {
 public:
  // `count` blocks as even as whole pixels allow; where `count` passes the
  // pixels, blocks of one pixel repeat (a preview of a tiny picture).
  static Blocks Even(int pixels, int count);
  // Blocks of `size` pixels from the start, the last one what is left: pixel
  // i of the reduced picture covers i * size onwards (a zoomed-out view).
  static Blocks OfSize(int pixels, int size);

  int Side() const { return side_; }
  int Count() const { return int(starts_.size()); }
  int Start(int i) const { return starts_[std::size_t(i)]; }
  int End(int i) const { return ends_[std::size_t(i)]; }

 private:
  int side_ = 0;
  std::vector<int> starts_, ends_;
};

// The pixels of an area of a picture.
using AreaPixels = std::function<Pixels(const Area&)>;

// The picture that `pixelsOf` gives, reduced: each pixel the mean of its
// block, each channel (alpha too) rounded to the nearest. Asks for a few rows
// at a time, so a huge picture is never whole in memory.
Pixels BoxMean(const AreaPixels& pixelsOf, const Blocks& across, const Blocks& down);

}  // namespace platform
