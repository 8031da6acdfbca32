/*
 * Draws a composed pair again from its sources instead of from the pixels on screen, because the
 * composition adds into the transparent picture in place and cannot be taken back out. Keep must
 * come first: it takes over the TIFF samples, paths and records and notes the settings in force.
 * Draw then settles the sources and ranges on the calling thread, splits the rows into bands, and
 * lets RunAll map or copy each band and compose it. The settings in drawn_ tell the next Draw what
 * has changed, and fluorescenceWhole_ tells it whether the lower picture was left unfinished.
 */
#include "platform/graphics/pair_display.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/exceptions.h"
#include "platform/program/run_all.h"

namespace platform {

namespace {

// Bins of a histogram: enough for a dialog's width.
constexpr std::size_t kBins = 256;
// Rows drawn at a time: about this many bytes of each picture, so that a
// band stays in the cache from its mapping to its composition.
constexpr std::int64_t kBandBytes = std::int64_t{256} << 10;

bool SameRange(const std::optional<core::RangeSpec>& a, const std::optional<core::RangeSpec>& b) {
  // Two absent ranges are equal, and one absent against one present differs; the texts are
  // compared only when both exist, so neither optional is read while empty.
  return a.has_value() == b.has_value() && (!a || a->Text() == b->Text());
}

// A null pointer stands for a picture without samples and gives the defaults: not mappable, range
// 0 to 255. For a TIFF page the bins, type and description are taken once here; Draw refreshes
// only lo and hi after a new mapping.
PictureValues ValuesOf(TiffRows* samples) {
  PictureValues v;
  if (samples == nullptr) return v;
  v.mappable = true;
  v.isFloat = samples->IsFloat();
  v.type = samples->ValueType();
  v.bins = samples->Bins(kBins);
  const core::FloatRange ends = samples->RangeEnds();
  v.lo = ends.lo, v.hi = ends.hi;
  v.description = samples->Description() + samples->NameText();
  return v;
}

}  // namespace

void PairDisplay::Keep(TPicture& transparent, TPicture& fluorescence, const DisplaySettings& shown,
                       const std::string& transparentPath, const std::string& fluorescencePath) {
  // Clears the bitmap read for an earlier pair: Draw reads the file only while transparentAsRead_
  // is empty, so a leftover would be painted into the new pair.
  Forget();
  // TakeSamples moves the samples out of the picture, so a load serves one Keep; the values below
  // are computed from the members, not from the pictures.
  transparentSamples_ = transparent.TakeSamples();
  fluorescenceSamples_ = fluorescence.TakeSamples();
  transparentPath_ = transparentPath, fluorescencePath_ = fluorescencePath;
  transparentRecord_ = transparent.ReadRecord(), fluorescenceRecord_ = fluorescence.ReadRecord();
  transparentValues_ = ValuesOf(transparentSamples_.get());
  fluorescenceValues_ = ValuesOf(fluorescenceSamples_.get());
  drawn_ = shown;
  fluorescenceWhole_ = true;
  kept_ = true;
}

MadeFrom PairDisplay::Made() const {
  // Samples are asked for their record at the time of the call, so it follows a later Remap; the
  // text saved by Keep serves pictures that have none.
  const auto record = [](const std::shared_ptr<TiffRows>& samples, const std::string& asLoaded) {
    return samples ? samples->Record() : asLoaded;
  };
  return {transparentPath_, record(transparentSamples_, transparentRecord_), fluorescencePath_,
          record(fluorescenceSamples_, fluorescenceRecord_), drawn_.overlay};
}

decode::PixelSize PairDisplay::TransparentPixelSize() const {
  return transparentSamples_ ? transparentSamples_->Layout().pixelSize : decode::PixelSize{};
}

// Leaves drawn_ and fluorescenceWhole_ as they are, since Keep sets both before they are used for
// a new pair.
void PairDisplay::Forget() {
  kept_ = false;
  transparentSamples_.reset();
  fluorescenceSamples_.reset();
  transparentAsRead_ = TBitmap();
  transparentPath_.clear(), fluorescencePath_.clear();
  transparentRecord_.clear(), fluorescenceRecord_.clear();
  transparentValues_ = fluorescenceValues_ = PictureValues();
}

// Proves that the file still holds the loaded bitmap by repeating the composition and comparing
// bytes. It relies on drawn_.overlay and on the fluorescence pixels still being those of the shown
// composition, so Draw calls it before any remapping and before it stores the new settings.
void PairDisplay::ReadTransparentAgain(const core::RasterView& shown, const core::RasterView& fluorescence) {
  TBitmap read;
  read.LoadFromFile(transparentPath_);
  const core::RasterView asRead = std::as_const(read).Raster();
  const std::size_t rowBytes = std::size_t(core::RowBytes(shown.width, shown.format->bitsPerPixel));
  const core::PixelFormat &was = *shown.format, &is = *asRead.format;
  // Size and format are compared first because the loop below copies rowBytes from each row of the
  // new bitmap, which is valid only when both have the same layout.
  bool same = asRead.width == shown.width && asRead.height == shown.height && is.bitsPerPixel == was.bitsPerPixel &&
              is.palette == was.palette && is.red.mask == was.red.mask && is.green.mask == was.green.mask &&
              is.blue.mask == was.blue.mask;
  // Composed again a band at a time, never whole, and compared with what is shown.
  const int bandRows = int(std::clamp<std::int64_t>(kBandBytes / std::int64_t(rowBytes), 1, std::max(1, shown.height)));
  std::vector<std::uint8_t> band(rowBytes * std::size_t(bandRows));
  for (int first = 0; same && first < shown.height; first += bandRows) {
    core::RasterView composed{.width = shown.width, .height = std::min(bandRows, shown.height - first), .top = band.data(),
                              .stride = std::ptrdiff_t(rowBytes), .format = shown.format};
    // Rows are copied one by one through Row, so the file's bitmap and the shown one may store
    // their rows in different directions.
    for (int y = 0; y < composed.height; ++y) std::memcpy(composed.Row(y), asRead.Row(first + y), rowBytes);
    core::ComposeOverlay(composed, fluorescence.Rows(first, bandRows), drawn_.overlay);
    for (int y = 0; same && y < composed.height; ++y) same = std::memcmp(composed.Row(y), shown.Row(first + y), rowBytes) == 0;
  }
  if (!same)
    throw EInvalidOperation("The transparent picture's file " + transparentPath_ +
                            " is no longer what was loaded: load files again to show the pair otherwise");
  // Stored only after the whole comparison succeeds; after a failure the member stays empty and
  // the next Draw tries the file again.
  transparentAsRead_ = std::move(read);
}

// Both lock pointers must be set, as the bands dereference them. The transparent picture is
// restored and composed whole on every call, so it needs no flag for unfinished work, while the
// fluorescence is mapped only when its range changed or its last mapping did not finish.
bool PairDisplay::Draw(const ShownRaster& transparent, const ShownRaster& fluorescence, const DisplaySettings& settings,
                       const std::atomic<bool>& stop, unsigned threads) {
  if (!transparentSamples_ && transparentAsRead_.Empty()) ReadTransparentAgain(transparent.raster, fluorescence.raster);
  // The mappings first, each refusal before any pixel changes.
  const auto remap = [](TiffRows* samples, const std::optional<core::RangeSpec>& range, PictureValues& values) {
    if (samples == nullptr) return;
    samples->Remap(range);
    const core::FloatRange ends = samples->RangeEnds();
    values.lo = ends.lo, values.hi = ends.hi;
  };
  const bool newFluorescence = fluorescenceSamples_ && (!fluorescenceWhole_ || !SameRange(settings.fluorescence, drawn_.fluorescence));
  if (!SameRange(settings.transparent, drawn_.transparent)) remap(transparentSamples_.get(), settings.transparent, transparentValues_);
  if (newFluorescence) {
    remap(fluorescenceSamples_.get(), settings.fluorescence, fluorescenceValues_);
    // Cleared before the first band runs, so that a stop or an exception makes the next Draw map
    // the fluorescence again even if its range is unchanged.
    fluorescenceWhole_ = false;
  }
  drawn_ = settings;

  const core::RasterView& upper = transparent.raster;
  const core::RasterView& lower = fluorescence.raster;
  // The fluorescence may be taller than the transparent picture; its extra rows count only when it
  // is mapped anew.
  const int rows = std::max(upper.height, newFluorescence ? lower.height : 0);
  const auto rowBytes = std::max<std::int64_t>({1, std::abs(upper.stride), std::abs(lower.stride)});
  // With rows of 6000 bytes, 262144 / 6000 gives 43 rows a band. A picture of 100 rows then takes
  // (100 + 42) / 43 = 3 bands, the last starting at row 86 with 14 rows.
  const int bandRows = int(std::clamp<std::int64_t>(kBandBytes / rowBytes, 1, std::max(1, rows)));
  const std::size_t bands = std::size_t((rows + bandRows - 1) / bandRows);
  const core::RasterView asRead = transparentAsRead_.Raster();
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  RunAll(bands, threads, failed, [&](std::size_t i) {
    // Tested only as a band begins, so a band under way is finished, composition included.
    if (stop) return;
    const int first = int(i) * bandRows;
    try {
      const core::RasterView lowerBand = lower.Rows(first, bandRows);
      if (newFluorescence && lowerBand.height > 0) {
        // This lock ends with the block, before the transparent picture's is taken, so a band
        // never holds both.
        const std::shared_lock writing(*fluorescence.lock);
        fluorescenceSamples_->MapRows(first, lowerBand.height, lowerBand);
      }
      const core::RasterView upperBand = upper.Rows(first, bandRows);
      // Below the transparent picture's last row there is nothing to compose; the band was needed
      // only for its fluorescence rows.
      if (upperBand.height == 0) return;
      const std::shared_lock writing(*transparent.lock);
      if (transparentSamples_) {
        transparentSamples_->MapRows(first, upperBand.height, upperBand);
      } else {
        // The stride is negative when rows run backwards in memory, so its magnitude gives the
        // bytes of a row.
        const std::size_t bytes = std::size_t(std::abs(upper.stride));
        for (int y = 0; y < upperBand.height; ++y) std::memcpy(upperBand.Row(y), asRead.Row(first + y), bytes);
      }
      // Must follow the restoring of the upper rows: composing over pixels already composed would
      // add the fluorescence twice.
      core::ComposeOverlay(upperBand, lowerBand, settings.overlay);
    } catch (...) {
      // Several bands may fail at once; the first exception stored is kept and rethrown on the
      // calling thread after RunAll returns.
      const std::lock_guard guard(failureLock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  });
  if (failure) std::rethrow_exception(failure);
  // A stop that arrives after the last band also returns false and leaves the fluorescence marked
  // unfinished, which costs the next Draw only a repeated mapping.
  if (stop) return false;
  if (newFluorescence) fluorescenceWhole_ = true;
  return true;
}

}  // namespace platform
