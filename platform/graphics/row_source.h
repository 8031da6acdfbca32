#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/raster.h"
#include "platform/graphics/bitmap.h"

namespace platform {

// The rows of a picture read a band at a time, never whole: an uncompressed
// BMP file, a TIFF page.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // How the rows lie in the buffer Rows fills, and how a bitmap of them is written.
  virtual const BitmapShape& Shape() const = 0;
  // The file, as a message names it.
  virtual const std::string& Path() const = 0;
  // Picture rows [first, first + count) read into `buffer` in the shape's
  // row order, viewed from the top. Throws EInvalidGraphic where the file
  // ends before them.
  virtual core::RasterView Rows(int first, int count, std::vector<std::uint8_t>& buffer) const = 0;
  // The same rows where only their red is wanted (a fluorescence picture's),
  // or their colours where they are grey: as Rows gives them, or in fewer
  // bytes with the same colours, as RedShape says.
  virtual core::RasterView RedRows(int first, int count, std::vector<std::uint8_t>& buffer) const {
    return Rows(first, count, buffer);
  }
  virtual const BitmapShape& RedShape() const { return Shape(); }
};

}  // namespace platform
