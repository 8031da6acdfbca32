#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace platform {

class ByteSink;
class ByteSource;

// A JPEG picture: shown from its decoded pixels, saved in its own kind as the
// compressed data it was read from, or, after Assign, as a new compression of
// the assigned bitmap.
class TJPEGImage : public TGraphic {
 public:
  // Takes a copy of the bitmap (its pixels are shared until either changes).
  void Assign(const TBitmap& bitmap);
  void LoadFromSource(const ByteSource& source, const std::string& path) override;
  void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const override;

  int Width() const override { return bitmap_.Width(); }
  int Height() const override { return bitmap_.Height(); }
  QImage Render(const QRect& area) const override { return bitmap_.Render(area); }
  QImage Thumbnail(const QSize& bound) const override { return bitmap_.Thumbnail(bound); }
  const TBitmap& Bitmap() const { return bitmap_; }

 private:
  TBitmap bitmap_;
  std::vector<std::uint8_t> compressed_;  // as read; empty after Assign
};

// Decodes a JPEG file into a top-down 24-bit bitmap. Throws EJPEG
// "JPEG error #N" with libjpeg's message code, or EOutOfMemory.
TBitmap DecodeJpeg(std::span<const std::uint8_t> data, const std::string& path);

// Compresses the bitmap as a baseline JFIF file: libjpeg's defaults for three
// RGB components, quality 90 with baseline tables forced, rows top to bottom.
// An empty bitmap writes nothing. Throws EJPEG for a library error and
// EWriteError "Stream write error" when the output cannot be written.
void EncodeJpeg(const TBitmap& bitmap, ByteSink& out);

}  // namespace platform
