#pragma once

#include <string>

#include "platform/graphics/file_io.h"
#include "platform/pixels.h"

namespace platform {

// A picture of one kind: bitmap, JPEG, icon or metafile.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }

  // Reads the picture from a file of its kind; on failure the picture is unchanged.
  void LoadFromFile(const std::string& path);
  // The same from any bytes; `path` names them in error messages.
  virtual void LoadFromSource(const ByteSource& source, const std::string& path) = 0;

  // Writes the picture in its own kind, through an atomic write.
  virtual void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const = 0;

  // The pixels of `area` (clipped to the picture) for display; only that
  // area is converted, so a huge picture is never copied.
  virtual Pixels Render(const Area& area) const = 0;

  // The whole picture reduced to fit `side` x `side`, keeping its aspect,
  // for a preview.
  Pixels Thumbnail(int side) const;
};

}  // namespace platform
