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
