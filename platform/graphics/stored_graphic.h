#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/graphic.h"

namespace platform {

class ByteSource;

// A picture that is only shown and saved: kept as the bytes of its file, and
// shown from an image made once when it is loaded.
class StoredGraphic : public TGraphic {
 public:
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  // The file's bytes, unchanged.
  void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const override;
  QImage Render(const QRect& area) const override { return image_.copy(area); }

  void LoadFromSource(const ByteSource& source, const std::string& path) override;

 protected:
  // Makes the image from the file's bytes; throws EInvalidGraphic naming the path.
  virtual QImage Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  QImage image_;
};

// An icon, read by Qt's icon reader; the first image of the file is shown.
class TIcon : public StoredGraphic {
 protected:
  QImage Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const override;
};

// A Windows metafile (WMF) or enhanced metafile (EMF), drawn at the size its
// header gives.
class TMetafile : public StoredGraphic {
 public:
  explicit TMetafile(bool enhanced) : enhanced_(enhanced) {}

 protected:
  QImage Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const override;

 private:
  bool enhanced_;
};

}  // namespace platform
