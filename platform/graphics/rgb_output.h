#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/raster.h"

// Compositions written to be published: 8-bit RGB TIFF and PNG files that
// carry a pixel's size and how they were made, written a band of rows at a
// time, never whole in memory.
namespace platform {

class AtomicOutputFile;
class ByteSink;

// How far a scale written may be from the pixel size it tells: a 1000-pixel
// scale bar's length, to a pixel.
inline constexpr double kScaleError = 1e-3;

// Whether a TIFF file's resolution (pixels a centimetre, a fraction of 32-bit
// whole numbers) and a PNG file's pHYs (whole pixels a metre, at most
// 2^31 - 1) tell a pixel `microns` across within kScaleError: the writers
// write no scale they cannot.
bool TiffCarriesScale(double microns);
bool PngCarriesScale(double microns);

// What an output carries beside its pixels.
struct OutputFacts {
  // A pixel's size in micrometres, across and down; 0 where none is known,
  // and then no scale is written (never a made-up one), nor where the file
  // cannot carry it (TiffCarriesScale, PngCarriesScale).
  double micronsX = 0, micronsY = 0;
  // How it was made: keys of letters and "_", values of plain text on one
  // line. In a TIFF's description after ImageJ's own lines, as PNG iTXt chunks.
  std::vector<std::pair<std::string, std::string>> made;

  bool HasScale() const { return micronsX > 0 && micronsY > 0; }
};

// A band's rows as its file stores them, encoded on any thread ahead of
// the writer: compressed bytes, in pieces (a TIFF's strips, a PNG's deflate blocks), with a PNG's
// running check of the bytes before compression.
struct EncodedRows {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> pieces;  // the size of each piece, in order
  std::uint32_t adler = 1;
  std::uint64_t plainBytes = 0;
};

// The rows of each of a TIFF's strips, and of each of a PNG's deflate
// blocks, for pictures `width` pixels wide: a band holds whole ones.
int TiffStripRows(int width);
int PngBlockRows(int width);

// A file of `width` x `height` pixels written band by band from the top:
// each band's rows encoded first (Encode, on any thread; a band holds whole
// strips or blocks, BandMultiple, but the last), then written in order.
// Throws Exception "TIFF error: ..." or "PNG error: ...", and what the file throws.
class RgbWriter {
 public:
  virtual ~RgbWriter() = default;
  // A band's rows are a multiple of this (a TIFF's strip), but the last band's.
  virtual int BandMultiple() const = 0;
  // Rows [first, first + rows.height) of the picture, from any pixel format.
  virtual void Encode(const core::RasterView& rows, int first, EncodedRows& out) const = 0;
  virtual void Write(const EncodedRows& rows) = 0;
  // After the last band: what follows the pixels.
  virtual void Finish() = 0;
};

// Deflate without a predictor, in strips of a few rows, and the
// scale as XResolution/YResolution in pixels per centimetre with ImageJ's
// "unit=um", which ImageJ turns into micrometres.
std::unique_ptr<RgbWriter> TiffWriter(AtomicOutputFile& out, int width, int height, const OutputFacts& facts);
// The scale as pHYs, in pixels per metre.
std::unique_ptr<RgbWriter> PngWriter(ByteSink& out, int width, int height, const OutputFacts& facts);

// Every row of the raster through the writer, then Finish: bands of about
// 4 MiB encoded on every CPU this process may use, written in order.
void WriteWhole(RgbWriter& writer, const core::RasterView& raster);

}  // namespace platform
