/*
 * Clips areas to a picture, and allocates, copies and hands over its pixel memory. Copy clips
 * first, so its row copies stay within both pictures.
 */
#include "platform/pixels.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/exceptions.h"

namespace platform {

Area Area::Within(int pictureWidth, int pictureHeight) const {
  const int left = std::max(x, 0), top = std::max(y, 0);
  // Summed in 64 bits, as x + width may pass an int. With x = -5 and width = 20 in a picture 10
  // wide, left is 0 and right 10.
  const int right = std::min<std::int64_t>(std::int64_t(x) + width, pictureWidth);
  const int bottom = std::min<std::int64_t>(std::int64_t(y) + height, pictureHeight);
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

Pixels::Pixels(int width, int height, bool opaque) : width_(std::max(width, 0)), height_(std::max(height, 0)), opaque_(opaque) {
  const std::size_t n = std::size_t(width_) * std::size_t(height_);
  // An empty picture still gets one word, so null here means only that the allocation failed.
  argb_.reset(new (std::nothrow) std::uint32_t[n == 0 ? 1 : n]);
  if (!argb_)
    throw EOutOfMemory("Not enough memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
}

Pixels Pixels::Copy(const Area& area) const {
  const Area inside = area.Within(width_, height_);
  Pixels part(inside.width, inside.height, opaque_);
  for (int y = 0; y < inside.height; ++y) std::copy_n(Row(inside.y + y) + inside.x, inside.width, part.Row(y));
  return part;
}

void Pixels::MakeOpaque() {
  for (int y = 0; y < height_; ++y)
    for (std::uint32_t* p = Row(y); p != Row(y) + width_; ++p) *p |= 0xFF000000u;
  opaque_ = true;
}

std::uint32_t* Pixels::Release() {
  // With no rows left, loops over this object no longer reach the memory given away.
  width_ = height_ = 0;
  return argb_.release();
}

}  // namespace platform
