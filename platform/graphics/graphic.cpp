#include "platform/graphics/graphic.h"

#include <algorithm>
#include <cstdint>

#include "platform/graphics/file_io.h"

namespace platform {

void TGraphic::LoadFromFile(const std::string& path) {
  const InputFile file(path);
  LoadFromSource(file, path);
}

ThumbnailSize::ThumbnailSize(int pictureWidth, int pictureHeight, int side) {
  const std::int64_t fromHeight = std::int64_t(side) * pictureWidth / std::max(pictureHeight, 1);
  if (fromHeight <= side) {
    width = int(fromHeight), height = side;
  } else {
    width = side, height = int(std::int64_t(side) * pictureHeight / std::max(pictureWidth, 1));
  }
  width = std::max(width, 1), height = std::max(height, 1);
}

}  // namespace platform
