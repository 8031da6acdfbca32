#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/colour.h"
#include "core/compose.h"
#include "core/display_range.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/published.h"
#include "platform/graphics/tiff.h"

namespace platform {

// How a composed pair is shown: each picture's display range (TIFF pages
// only; nothing: the default) and the colour the fluorescence is added in.
struct DisplaySettings {
  std::optional<core::RangeSpec> transparent, fluorescence;
  core::Colour overlay = core::kRedOverlay;
};

// One picture of a pair as a display dialog shows it.
struct PictureValues {
  bool mappable = false;  // a TIFF page: its samples map by a range
  bool isFloat = false;
  core::SampleType type{8, false};  // its values' type, unless floating-point
  TiffRows::ValueBins bins;         // its values counted, for a histogram
  double lo = 0, hi = 255;          // the range it is mapped by
  std::string description;          // "tiff 16-bit grey uncompressed page 1/1"
};

// Where a picture's pixels are written: its whole raster, and the lock its
// painter takes (see TPicture::PixelsLock).
struct ShownRaster {
  core::RasterView raster;
  std::shared_mutex* lock = nullptr;
};

// The pair the window shows, drawn again from what was read: a TIFF page's
// samples mapped by another range; a transparent bitmap of another kind,
// which the composition changed, as read from its file again when first
// drawn anew (a pair only shown costs no copy of it), and taken only where
// it composes to exactly what is shown.
class PairDisplay {
 public:
  // Keeps what both pictures were read from (taking their samples), before
  // they are composed by `shown`; their files, the transparent one's to read
  // a bitmap again.
  void Keep(TPicture& transparent, TPicture& fluorescence, const DisplaySettings& shown, const std::string& transparentPath,
            const std::string& fluorescencePath);
  // Lets go of the samples and the bitmap kept.
  void Forget();
  bool Kept() const { return kept_; }

  const PictureValues& Transparent() const { return transparentValues_; }
  const PictureValues& Fluorescence() const { return fluorescenceValues_; }

  // How the pair as last drawn was made, as a published output says it (a
  // TIFF page's record by its range now), and the transparent picture's
  // pixel size (none where it is no TIFF page or gives none).
  MadeFrom Made() const;
  decode::PixelSize TransparentPixelSize() const;

  // Draws both pictures again by `settings`, a band of rows at a time on
  // `threads` threads: the fluorescence mapped by its range where that
  // changed, the transparent one mapped by its own (or as read) and composed
  // with it. Each band's rows are written under their pictures' locks held
  // shared. Stops between bands once `stop` is set and returns false: the
  // pictures are then partly drawn, and the next draw draws them whole.
  // Throws as TiffRows does for a range the samples do not take (before any
  // pixel changes) or a file that no longer holds its samples, and
  // EInvalidOperation where the transparent bitmap's file no longer holds
  // what was composed.
  bool Draw(const ShownRaster& transparent, const ShownRaster& fluorescence, const DisplaySettings& settings,
            const std::atomic<bool>& stop, unsigned threads);

 private:
  // The transparent bitmap read again, where it composes by drawn_ with the
  // fluorescence shown to exactly the composition shown.
  void ReadTransparentAgain(const core::RasterView& shown, const core::RasterView& fluorescence);

  bool kept_ = false;
  std::shared_ptr<TiffRows> transparentSamples_, fluorescenceSamples_;
  std::string transparentPath_, fluorescencePath_;
  std::string transparentRecord_, fluorescenceRecord_;  // as loaded, for pictures without samples
  TBitmap transparentAsRead_;  // read again when first needed
  PictureValues transparentValues_, fluorescenceValues_;
  DisplaySettings drawn_;          // what the pictures were last mapped by
  bool fluorescenceWhole_ = true;  // the lower picture is drawn whole by drawn_
};

}  // namespace platform
