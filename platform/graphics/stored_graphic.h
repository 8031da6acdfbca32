#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/graphic.h"

namespace platform {

class ByteSource;

// A picture that is only shown and saved: kept as the bytes of its file, and
// shown from pixels made once when it is loaded.
class StoredGraphic : public TGraphic {
 public:
  int Width() const override { return pixels_.Width(); }
  int Height() const override { return pixels_.Height(); }
  // The file's bytes, unchanged.
  void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const override;
  Pixels Render(const Area& area) const override { return pixels_.Copy(area); }
  // Each pixel the mean of the pixels it stands for, where it stands for several.

  void LoadFromSource(const ByteSource& source, const std::string& path) override;

 protected:
  // Makes the pixels from the file's bytes; throws EInvalidGraphic naming the path.
  virtual Pixels Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  Pixels pixels_;
};

// An icon, read by Qt's icon reader; the first image of the file is shown.
class TIcon : public StoredGraphic {
 protected:
  Pixels Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const override;
};

// A Windows metafile (WMF) or enhanced metafile (EMF), drawn at the size its
// header gives.
class TMetafile : public StoredGraphic {
 public:
  explicit TMetafile(bool enhanced) : enhanced_(enhanced) {}

 protected:
  Pixels Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const override;

 private:
  bool enhanced_;
};

}  // namespace platform
