#include "platform/graphics/stored_graphic.h"

#include "platform/decode/helper.h"
#include "platform/graphics/file_io.h"

namespace platform {

void StoredGraphic::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  out.Write(bytes_.data(), bytes_.size());
  out.Commit();
}

void StoredGraphic::LoadFromSource(const ByteSource& source, const std::string& path) {
  std::vector<std::uint8_t> bytes = source.ReadAll();
  image_ = Decode(bytes, path);
  bytes_ = std::move(bytes);
}

// Icons and metafiles come from anywhere and are read by libraries we do not
// own: each is decoded in the confined helper, never in this process.
QImage TIcon::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  return decode::Decode(decode::Kind::kIcon, bytes, path);
}

QImage TMetafile::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  return decode::Decode(enhanced_ ? decode::Kind::kEnhancedMetafile : decode::Kind::kWindowsMetafile, bytes, path);
}

}  // namespace platform
