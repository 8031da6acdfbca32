#include "platform/graphics/graphic.h"

#include <algorithm>
#include <cstdint>

#include "platform/graphics/box_mean.h"
#include "platform/graphics/file_io.h"

namespace platform {

void TGraphic::LoadFromFile(const std::string& path) {
  const InputFile file(path);
  LoadFromSource(file, path);
}

namespace {

// The size of a picture of width x height scaled to fit side x side, keeping
// its aspect; at least 1 x 1.
struct ThumbnailSize {
  int width, height;
  ThumbnailSize(int pictureWidth, int pictureHeight, int side);
};

ThumbnailSize::ThumbnailSize(int pictureWidth, int pictureHeight, int side) {
  const std::int64_t fromHeight = std::int64_t(side) * pictureWidth / std::max(pictureHeight, 1);
  if (fromHeight <= side) {
    width = int(fromHeight), height = side;
  } else {
    width = side, height = int(std::int64_t(side) * pictureHeight / std::max(pictureWidth, 1));
  }
  width = std::max(width, 1), height = std::max(height, 1);
}

}  // namespace

Pixels TGraphic::Thumbnail(int side) const {
  if (Empty()) return {};
  const ThumbnailSize size(Width(), Height(), side);
  return BoxMean([this](const Area& area) { return Render(area); }, Blocks::Even(Width(), size.width),
                 Blocks::Even(Height(), size.height));
}

}  // namespace platform
