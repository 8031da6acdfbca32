#pragma once

#include <string>

#include "platform/graphics/bitmap.h"

namespace platform {

class AtomicOutputFile;
class ByteSource;

// Reads a Windows bitmap: core (12-byte) or information header (40, 52, 56,
// 64, 108 or 124 bytes); 1, 4, 8, 16, 24 or 32 bits per pixel; uncompressed,
// bit fields, RLE8 or RLE4. The whole header is checked before anything is
// allocated, and a raster is never larger than the file's data can justify.
// A run-length-encoded file becomes an uncompressed raster of its depth.
// Throws EInvalidGraphic "Bitmap image is not valid" (no "BM", planes not 1),
// EReadError "Stream read error" (file ends inside headers or colour table),
// EInvalidGraphic "Cannot load PATH: REASON" for every other fault, and
// EOutOfMemory for a picture larger than memory allows. Empty source: empty bitmap.
TBitmap ReadBmp(const ByteSource& source, const std::string& path);

// Writes the bitmap as a BMP file in the depth, colour table and row order in
// which it was read: a core header if it was read with one, otherwise a
// 40-byte information header (with three masks for a bit-field bitmap).
// An empty bitmap writes nothing.
void WriteBmp(const TBitmap& bitmap, AtomicOutputFile& out);

}  // namespace platform
