#pragma once

#include <cstdint>
#include <memory>

// What the picture classes hand to whoever shows a picture: no Qt, no window.
namespace platform {

// A part of a picture, in its pixels.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  // The part of it that lies inside a picture of width x height.
  Area Within(int pictureWidth, int pictureHeight) const;
};

// Pixels to show: a 32-bit word a pixel, 0xAARRGGBB with red, green and
// blue multiplied by alpha, in the machine's byte order; rows top to bottom
// without padding. Qt's ARGB32_Premultiplied images, and RGB32 ones when
// every alpha is 255, lie so, as does the decoding helper's answer.
class Pixels {
 public:
  Pixels() = default;
  // Uninitialised pixels; `opaque` says every alpha will be 255. Throws
  // EOutOfMemory where they cannot be had.
  Pixels(int width, int height, bool opaque);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  bool Opaque() const { return opaque_; }
  std::uint32_t* Row(int y) { return argb_.get() + std::ptrdiff_t(y) * width_; }
  const std::uint32_t* Row(int y) const { return argb_.get() + std::ptrdiff_t(y) * width_; }
  std::uint32_t At(int x, int y) const { return Row(y)[x]; }
  // The pixels of `area` (clipped to these), copied.
  Pixels Copy(const Area& area) const;
  // Every alpha 255: a drawing on white that has nothing to let through.
  void MakeOpaque();
  // Hands the memory over to its new owner, who frees it with delete[].
  std::uint32_t* Release();

 private:
  int width_ = 0, height_ = 0;
  bool opaque_ = true;
  std::unique_ptr<std::uint32_t[]> argb_;
};

// An opaque pixel of these channels.
constexpr std::uint32_t Opaque(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return 0xFF000000u | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue;
}

}  // namespace platform
