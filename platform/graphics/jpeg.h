#pragma once

#include <cstdint>
#include <memory>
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
  Pixels Render(const Area& area) const override { return bitmap_.Render(area); }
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
// An empty bitmap writes nothing. Throws EJPEG for a library error and the
// sink's own error (EWriteError "Stream write error") when it cannot write.
void EncodeJpeg(const TBitmap& bitmap, ByteSink& out);

// The same compression fed a few rows at a time, top to bottom, so that a
// picture need never be whole in memory: the same bytes as EncodeJpeg of the
// whole bitmap. Rows of `format` are taken as they lie where libjpeg can
// (24 bits, and 32 bits without alpha), else converted one row at a time.
class JpegWriter {
 public:
  JpegWriter(int width, int height, const core::PixelFormat& format, ByteSink& out);
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // The next rows.height rows of the picture, in the writer's format and width.
  void WriteRows(const core::RasterView& rows);
  // Ends the file once every row is written.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  int height_;
  int written_ = 0;
};

}  // namespace platform
