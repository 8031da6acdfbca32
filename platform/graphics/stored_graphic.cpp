#include "platform/graphics/stored_graphic.h"

#include <algorithm>

#include "platform/decode/helper.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/picture_kinds.h"

namespace platform {

void StoredGraphic::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  out.Write(bytes_.data(), bytes_.size());
  out.Commit();
}

void StoredGraphic::LoadFromSource(const ByteSource& source, const std::string& path) {
  std::vector<std::uint8_t> bytes = source.ReadAll();
  pixels_ = Decode(bytes, path);
  bytes_ = std::move(bytes);
}

Pixels StoredGraphic::Thumbnail(int side) const {
  if (Empty()) return {};
  const ThumbnailSize size(Width(), Height(), side);
  Pixels thumbnail(size.width, size.height, pixels_.Opaque());
  for (int ty = 0; ty < size.height; ++ty) {
    const int y0 = int(std::int64_t(ty) * Height() / size.height);
    const int y1 = std::max(y0 + 1, int(std::int64_t(ty + 1) * Height() / size.height));
    for (int tx = 0; tx < size.width; ++tx) {
      const int x0 = int(std::int64_t(tx) * Width() / size.width);
      const int x1 = std::max(x0 + 1, int(std::int64_t(tx + 1) * Width() / size.width));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += pixels_.At(x, y) >> (8 * c) & 0xFF;
      const std::uint64_t n = std::uint64_t(y1 - y0) * std::uint64_t(x1 - x0);
      std::uint32_t mean = 0;
      for (int c = 0; c < 4; ++c) mean |= std::uint32_t((sum[c] + n / 2) / n) << (8 * c);
      thumbnail.Row(ty)[tx] = mean;
    }
  }
  return thumbnail;
}

namespace {

// Icons and metafiles come from anywhere and are read by libraries we do not
// own: each is decoded in the confined helper, never in this process. A file
// whose bytes are plainly another kind's is named for what it is instead.
Pixels DecodeConfined(PictureKind kind, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  const std::size_t n = std::min(bytes.size(), kKindBytes);
  if (const std::string why = OtherKindsBytes(kind, {bytes.data(), n}); !why.empty()) throw CannotLoad(path, why);
  return decode::Decode(*RowOf(kind).helperKind, bytes, path);
}

}  // namespace

Pixels TIcon::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  return DecodeConfined(PictureKind::kIcon, bytes, path);
}

Pixels TMetafile::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  return DecodeConfined(enhanced_ ? PictureKind::kEnhancedMetafile : PictureKind::kWindowsMetafile, bytes, path);
}

}  // namespace platform
