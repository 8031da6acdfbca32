#include "platform/forms/image.h"

namespace platform {

QImage ToImage(Pixels pixels) {
  if (pixels.Empty()) return QImage();
  const int width = pixels.Width(), height = pixels.Height();
  const QImage::Format format = pixels.Opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  std::uint32_t* argb = pixels.Release();
  return QImage(reinterpret_cast<uchar*>(argb), width, height, qsizetype(width) * 4, format,
                [](void* data) { delete[] static_cast<std::uint32_t*>(data); }, argb);
}

}  // namespace platform
