#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/display_range.h"
#include "core/float_range.h"
#include "core/stored_samples.h"
#include "platform/decode/helper.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/row_source.h"

namespace platform {

// A page that one helper read with others' (ReadPagesAhead), and its file
// as it was open then.
struct TiffPageAhead {
  std::string path;
  InputFile file;
  decode::TiffPage page;
};

// A page of a TIFF file, read through the decoding helper, as 24-bit rows:
// each sample mapped to the 8 bits the composition adds by the page's
// display range (grey as equal red, green and blue). The samples are read
// a band at a time from where the helper says they lie, never held as a
// picture of their own.
class TiffRows final : public RowSource {
 public:
  // The page `choice` names (the first by default, or a channel's); `range`
  // as asked, or nothing for the default: unsigned 8-bit samples unchanged,
  // others by the auto rule (a range a page's samples do not take is refused). Throws EFOpenError, EInvalidGraphic "Cannot load
  // PATH: REASON" for what the helper cannot read, and EOutOfMemory for a
  // page past the raster limit.
  TiffRows(const std::string& path, const std::optional<core::RangeSpec>& range, decode::PageChoice choice = {});
  // The maximum over every Z-plane of the stack at the choice's time point
  // (and channel), read a plane at a time: grey pages only.
  struct MaxOverZ {};
  TiffRows(const std::string& path, const std::optional<core::RangeSpec>& range, decode::PageChoice choice, MaxOverZ);
  // A page the helper's reader has already answered for the file at `path` (a fuzz target reads it in its own process).
  TiffRows(const std::string& path, decode::TiffPage read, const std::optional<core::RangeSpec>& range);
  ~TiffRows() override;

  // 24 bits a pixel, rows from the bottom: a bitmap of these rows is written as any 24-bit BMP file.
  const BitmapShape& Shape() const override { return shape_; }
  const std::string& Path() const override { return path_; }
  core::RasterView Rows(int first, int count, std::vector<std::uint8_t>& buffer) const override;
  // A grey page's rows as its 8-bit values with a table of the 256 greys: a third of the bytes.
  core::RasterView RedRows(int first, int count, std::vector<std::uint8_t>& buffer) const override;
  const BitmapShape& RedShape() const override { return IsGrey() ? greyShape_ : shape_; }
  // The same rows written into `into`'s rows from the top, as wide as the
  // page: 24-bit, or 8-bit indexed (a grey page's value each).
  void MapRows(int first, int count, const core::RasterView& into) const;
  // Every row, as a bitmap; with `greyIndexed`, a grey page's as an 8-bit
  // bitmap with a table of the 256 greys (the same colours in a third of
  // the memory).
  TBitmap WholeBitmap(bool greyIndexed = false) const;
  // One value a pixel: grey, not a palette's colours nor RGB.
  bool IsGrey() const { return layout_.channels == 1 && !layout_.palette; }

  // Maps the samples again by another range (nothing: the default), as the
  // constructor did, from the counts it kept. Throws as the constructor does.
  void Remap(const std::optional<core::RangeSpec>& range);
  // The samples' values counted into `bins` equal bins from the smallest
  // (finite) value to the largest, counting them first where the mapping
  // did not need to.
  struct ValueBins {
    double lowest = 0, highest = 0;
    std::vector<std::uint64_t> counts;
  };
  ValueBins Bins(std::size_t bins);

  // Only the values of the page's samples, each counted, as a plate's scan
  // needs them: nothing mapped; nothing for floating-point samples. The page
  // `choice` names, or one read ahead. Both throw as the constructors do.
  static std::optional<core::Histogram> CountValues(const std::string& path, decode::PageChoice choice);
  static std::optional<core::Histogram> CountValues(TiffPageAhead ahead);

  // What was read and how it was mapped, for the record.
  const decode::SampleLayout& Layout() const { return layout_; }
  // The values its samples stand for: a palette's are unsigned 8-bit.
  const core::SampleType& ValueType() const { return valueType_; }
  const core::DisplayRange& Range() const { return mapping_.range; }
  // The range as a record gives it: "96:3890", "-0.25:249" (floating-point samples).
  std::string RangeText() const;
  // Its ends as numbers, whole or floating-point.
  core::FloatRange RangeEnds() const {
    return IsFloat() ? floatRange_ : core::FloatRange{double(mapping_.range.lo), double(mapping_.range.hi)};
  }
  bool IsFloat() const { return layout_.isFloat; }
  // Floating-point samples that are NaN or infinite (mapped to 0, or 255 for +inf).
  std::uint64_t NotFinite() const { return notFinite_; }
  // The shares of samples below and above the range; 0 for 8-bit samples left as they are.
  const core::Clipped& Clipped() const { return mapping_.clipped; }
  // Every sample's value, counted (every channel's); empty (8 bits, no
  // count) for 8-bit samples left as they are.
  const core::Histogram& Values() const { return mapping_.values; }
  // "tiff 16-bit grey lzw page 1/3", and for a channel "page 4/6 channel
  // 1/2 ome-xml plane 3 pixel 0.65x0.65 µm"; a stack's Z-plane and time
  // point where it has several ("z 2/5 t 0/3").
  std::string Description() const;
  // The channel's name as the file gives it, to end a record (see QuotedName).
  std::string NameText() const;
  // What was read and how it was mapped, as a record gives it: the
  // description, the range, the shares clipped, the samples not finite and
  // the channel's name ("tiff 16-bit grey lzw page 1/3 range 96:3890
  // clipped 0.35%/0.35%").
  std::string Record() const;

 private:
  // Stored rows [first, first + count) of `plane` (0 where chunky), in `scratch` unless they can be lent.
  const std::uint8_t* Stored(std::uint32_t plane, std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& scratch) const;
  // Each stored row of picture rows [first, first + count): where each used
  // channel's first sample lies (a palette's index in the first), and how
  // many samples on its next one lies.
  template <class Each>
  void ForEachStoredRow(std::uint32_t first, std::uint32_t count, Each each) const;
  // The same for every row of the page, a band at a time.
  template <class Each>
  void ForEveryStoredRow(Each each) const;

  // The answer kept, nothing mapped: for CountValues.
  struct KeptOnly {};
  TiffRows(std::string path, InputFile file, decode::TiffPage read, KeptOnly);

  // The helper's answer kept (its memory file mapped) and its samples mapped to 8 bits by `range`.
  void AdoptAnswer(decode::TiffPage read, const std::optional<core::RangeSpec>& range);
  // The answer kept, its samples not yet mapped.
  void KeepAnswer(decode::TiffPage read);
  void MapSamples(const std::optional<core::RangeSpec>& range);
  // Counts each stored word into stored_.
  void CountStored();
  void MapFloats(const std::optional<core::RangeSpec>& range);
  // Each row's floating-point samples, in this machine's byte order, to `use`.
  template <class Use>
  void ForEachFloatRow(Use use) const;
  // The kept page's samples become the maximum of them and those of the
  // stack's other Z-planes, each read alone (a stack across the files of a
  // set) by `deadline`, which `limit` from its start was.
  void ProjectMaxOverZ(decode::PageChoice choice, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit);
  void Unmap();

  std::string path_;
  InputFile file_;
  decode::SampleLayout layout_;
  std::shared_ptr<const decode::SamplesFile> samplesFile_;
  std::shared_ptr<const decode::SamplesFile> setFile_;  // the file of its OME set the samples lie in, where another
  const std::uint8_t* mapped_ = nullptr;  // the memory file, mapped
  std::uint64_t mappedBytes_ = 0;
  std::vector<std::uint8_t> projected_;   // a projection's samples
  const std::uint8_t* memory_ = nullptr;  // where the samples lie where not in the file: mapped_ or projected_
  std::uint32_t projectedPlanes_ = 0;     // Z-planes a projection took
  BitmapShape shape_;
  BitmapShape greyShape_;  // a grey page's values, a byte each, with a table of the 256 greys
  core::SampleType valueType_;
  core::FloatRange floatRange_;  // floating-point samples' range
  bool floatAuto_ = false;       // found by the auto rule: its ends are samples
  std::uint64_t notFinite_ = 0;
  core::SampleMapping mapping_;  // the stored samples' values, range, and tables to 8 bits
  std::optional<core::Histogram> stored_;  // each stored word counted, once counted
};

// A file, and the page of it to read.
struct PageAsked {
  std::string path;
  decode::PageChoice choice;
};

// The page of each file that `asked` names, read ahead by one helper for
// several files (decode::DecodeTiffPages says for which reads); nothing for
// a page to be read alone, as TiffRows reads it, which says why it cannot
// be read. Throws nothing of its own.
std::vector<std::optional<TiffPageAhead>> ReadPagesAhead(std::span<const PageAsked> asked);

// The channels of the TIFF file at `path` by name ("" where it names none),
// as a channel is read: one for a file of one page or channel. Throws as TiffRows does.
std::vector<std::string> TiffChannels(const std::string& path);

// A pixel size as a record gives it: "0.65x0.65 µm", "2 nm x 2 µm".
std::string PixelSizeText(const decode::PixelSize& size);

// A channel's name to end a record: " name 'GFP'", a quote in it doubled and
// no character that would change how the line reads unseen (controls,
// bidirectional overrides, separators); "" where it has none. It stands
// after every fact of fixed form, so that no name can stand in for one.
std::string QuotedName(std::string_view name);

}  // namespace platform
