#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/colour.h"
#include "core/compose.h"
#include "core/display_range.h"
#include "platform/decode/samples.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"
#include "platform/graphics/picture_kinds.h"

namespace platform {

class TiffRows;

// How a TIFF page is read: its display range (nothing: the default) and which page or channel.
struct TiffReading {
  std::optional<core::RangeSpec> range;
  decode::PageChoice choice;
  bool greyIndexed = false;  // a grey page as an 8-bit bitmap of greys (see TiffRows::WholeBitmap)
};

// What an image area holds: nothing, or one graphic of any kind.
class TPicture {
 public:
  // Loads the file as the kind its extension names (wmf, emf, ico, bmp, jpeg,
  // jpg, and tif or tiff, whose first page loads as a 24-bit bitmap, in any
  // letter case) and replaces the content with it. On failure the content
  // stays as it was. Throws EInvalidGraphic "Unknown picture file extension
  // (.%s)" for any other extension (a microscope maker's own format gets
  // "Cannot load PATH: ..." saying how to convert it), and the kind's load
  // errors. A TIFF page is read as `tiff` says (the range is for TIFF pages
  // alone; a channel of another kind of file is refused).
  void LoadFromFile(const std::string& path, const TiffReading& tiff = {});

  // Writes the content in its own kind; writes nothing when there is none.
  void SaveToFile(const std::string& path, IfExists ifExists = IfExists::kReplace) const;

  // The bitmap held; any other content, or none, is first replaced by an empty bitmap.
  TBitmap& Bitmap();

  // The content as a bitmap, leaving the picture as it is: a bitmap is shared,
  // a JPEG gives its decoded pixels, an icon or a metafile is drawn over white
  // into a new 24-bit bitmap. No content gives an empty bitmap.
  TBitmap BitmapCopy() const;

  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // Called after every change of content or pixels.
  std::function<void()> OnChange;
  void Changed() const {
    if (OnChange) OnChange();
  }

  // The samples of the TIFF page the content was loaded from, for whoever
  // maps them again by another display range, handed over once; nothing for
  // any other content.
  std::shared_ptr<TiffRows> TakeSamples() { return std::move(samples_); }

  // What was read of the file the content was loaded from, as a record
  // gives it: "bmp 24-bit", a TIFF page's TiffRows::Record as loaded, or
  // another kind's extension; "" for content not loaded from a file.
  const std::string& ReadRecord() const { return record_; }

  // Held shared by whoever writes the pixels off the thread that shows them
  // (each writing its own rows), and exclusively to read them for showing.
  std::shared_mutex& PixelsLock() const { return pixelsLock_; }

 private:
  std::unique_ptr<TGraphic> graphic_;
  std::shared_ptr<TiffRows> samples_;
  std::string record_;
  mutable std::shared_mutex pixelsLock_;
};

// Adds the red of the fluorescence picture into the transparent one, in place
// (see core::ComposeRed), or its intensity in another overlay colour (see
// core::ComposeOverlay). Both must be bitmaps: another kind is refused with
// EInvalidOperation "Can only modify an image if it contains a bitmap" before
// any pixel changes; an empty picture counts as an empty bitmap.
core::ComposeReport ComposePictures(TPicture& transparent, TPicture& fluorescence,
                                    core::Colour overlay = core::kRedOverlay);

// Writes the picture as a JPEG file from a bitmap copy of it, never changing
// the picture. A picture without pixels is refused with EInvalidOperation
// "There is no picture to save".
void SaveAsJpeg(const TPicture& picture, const std::string& path, IfExists ifExists = IfExists::kReplace);

// The text after the last "." of the file's own name ("" when it has none).
std::string PictureExtension(const std::string& path);
// The same with A to Z in lower case: the picture kind a file is loaded as.
std::string LowerCaseExtension(const std::string& path);
// The kind the file's extension names (see picture_kinds.h), in any letter case.
std::optional<PictureKind> KindOfPath(const std::string& path);
// Whether the file loads as a TIFF page (tif or tiff, in any letter case).
bool IsTiff(const std::string& path);

// Single-pixel access to a picture's bitmap, as its drawing surface gives it.
class TCanvas {
 public:
  // An empty picture first gets an empty bitmap. Throws EInvalidOperation "Can
  // only modify an image if it contains a bitmap" for a picture of another kind.
  explicit TCanvas(TPicture& picture);
  // The pixel's colour; FFFFFFFF hex outside the bitmap.
  core::Colour Pixels(int x, int y) const;
  // Stores the colour as closely as the bitmap's format allows and reports the change.
  void SetPixels(int x, int y, core::Colour c);

  // The whole raster, for work on many pixels at once; report writes with Changed().
  core::RasterView Raster() { return bitmap_.Raster(); }
  core::RasterView Raster() const { return std::as_const(bitmap_).Raster(); }
  void Changed() { picture_.Changed(); }

 private:
  TPicture& picture_;
  TBitmap& bitmap_;
};

}  // namespace platform
