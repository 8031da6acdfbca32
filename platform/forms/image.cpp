/*
 * Lets Qt show 32-bit pixel buffers without copying them, either taking a buffer over or reading
 * it in place.
 */
#include "platform/forms/image.h"

namespace platform {

namespace {

QImage::Format FormatOf(const Pixels& pixels) {
  return pixels.Opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

QImage ToImage(Pixels pixels) {
  if (pixels.Empty()) return QImage();
  const int width = pixels.Width(), height = pixels.Height();
  const QImage::Format format = FormatOf(pixels);
  // Size and format are read first, as the buffer leaves `pixels` here. Qt runs the cleanup
  // function, and so delete[], once the last image sharing the data goes.
  std::uint32_t* argb = pixels.Release();
  return QImage(reinterpret_cast<uchar*>(argb), width, height, qsizetype(width) * 4, format,
                [](void* data) { delete[] static_cast<std::uint32_t*>(data); }, argb);
}

QImage ImageOver(const Pixels& pixels) {
  if (pixels.Empty()) return QImage();
  return QImage(reinterpret_cast<const uchar*>(pixels.Row(0)), pixels.Width(), pixels.Height(),
                qsizetype(pixels.Width()) * 4, FormatOf(pixels));
}

}  // namespace platform
