#include "platform/graphics/pair_display.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/program/run_all.h"

namespace platform {

namespace {

// Bins of a histogram: enough for a dialog's width.
constexpr std::size_t kBins = 256;
// Rows drawn at a time: about this many bytes of each picture, so that a
// band stays in the cache from its mapping to its composition.
constexpr std::int64_t kBandBytes = std::int64_t{256} << 10;

bool SameRange(const std::optional<core::RangeSpec>& a, const std::optional<core::RangeSpec>& b) {
  return a.has_value() == b.has_value() && (!a || a->Text() == b->Text());
}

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

// Rows [first, first + count) of a raster, as a raster of their own.
core::RasterView Band(const core::RasterView& whole, int first, int count) {
  core::RasterView band = whole;
  band.height = std::clamp(whole.height - first, 0, count);
  if (band.height > 0) band.top = whole.Row(first);
  return band;
}

}  // namespace

void PairDisplay::Keep(TPicture& transparent, TPicture& fluorescence, const DisplaySettings& shown) {
  Forget();
  transparentSamples_ = transparent.TakeSamples();
  fluorescenceSamples_ = fluorescence.TakeSamples();
  if (!transparentSamples_)
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(transparent.Graphic())) transparentAsRead_ = *bitmap;
  transparentValues_ = ValuesOf(transparentSamples_.get());
  fluorescenceValues_ = ValuesOf(fluorescenceSamples_.get());
  drawn_ = shown;
  fluorescenceWhole_ = true;
  kept_ = true;
}

void PairDisplay::Forget() {
  kept_ = false;
  transparentSamples_.reset();
  fluorescenceSamples_.reset();
  transparentAsRead_ = TBitmap();
  transparentValues_ = fluorescenceValues_ = PictureValues();
}

bool PairDisplay::Draw(const ShownRaster& transparent, const ShownRaster& fluorescence, const DisplaySettings& settings,
                       const std::atomic<bool>& stop, unsigned threads) {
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
    fluorescenceWhole_ = false;
  }
  drawn_ = settings;

  const core::RasterView& upper = transparent.raster;
  const core::RasterView& lower = fluorescence.raster;
  const int rows = std::max(upper.height, newFluorescence ? lower.height : 0);
  const auto rowBytes = std::max<std::int64_t>({1, std::abs(upper.stride), std::abs(lower.stride)});
  const int bandRows = int(std::clamp<std::int64_t>(kBandBytes / rowBytes, 1, std::max(1, rows)));
  const std::size_t bands = std::size_t((rows + bandRows - 1) / bandRows);
  const core::RasterView asRead = transparentAsRead_.Raster();
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  RunAll(bands, threads, failed, [&](std::size_t i) {
    if (stop) return;
    const int first = int(i) * bandRows;
    try {
      const core::RasterView lowerBand = Band(lower, first, bandRows);
      if (newFluorescence && lowerBand.height > 0) {
        const std::shared_lock writing(*fluorescence.lock);
        fluorescenceSamples_->MapRows(first, lowerBand.height, lowerBand);
      }
      const core::RasterView upperBand = Band(upper, first, bandRows);
      if (upperBand.height == 0) return;
      const std::shared_lock writing(*transparent.lock);
      if (transparentSamples_) {
        transparentSamples_->MapRows(first, upperBand.height, upperBand);
      } else {
        const std::size_t bytes = std::size_t(std::abs(upper.stride));
        for (int y = 0; y < upperBand.height; ++y) std::memcpy(upperBand.Row(y), asRead.Row(first + y), bytes);
      }
      core::ComposeOverlay(upperBand, lowerBand, settings.overlay);
    } catch (...) {
      const std::lock_guard guard(failureLock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (stop) return false;
  if (newFluorescence) fluorescenceWhole_ = true;
  return true;
}

}  // namespace platform
