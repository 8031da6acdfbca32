/*
 * Turns one page of a TIFF file into rows of 24-bit or 8-bit grey pixels, and into the text that
 * records how it was read. The decoding helper answers with a layout saying where the samples lie:
 * in the file, in another file of its set, or in a memory file mapped here. KeepAnswer stores that
 * answer, MapSamples or MapFloats then settles the range and tables, and only after that can
 * MapRows produce pixels. Counting, mapping and projecting all read samples through
 * ForEachStoredRow, which hides strips, planes and interleaving. Stored words are kept raw, so
 * byte order and inversion are settled in the tables or in WordOf.
 */
#include "platform/graphics/tiff.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/compose.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/decode/helper_run.h"
#include "platform/decode/limits.h"
#include "platform/graphics/limits.h"
#include "platform/graphics/picture_kinds.h"

namespace platform {

namespace {

// Samples are read a band of about this many bytes at a time: small enough
// to stay in the cache between reading and counting, and to take little
// fresh memory (slow to touch the first time) for its buffer.
constexpr std::uint64_t kBandBytes = std::uint64_t{256} << 10;

// Codes without a name here keep their number, so that a record still tells them apart: 7 gives
// "compression 7".
std::string CompressionName(std::uint32_t code) {
  switch (code) {
    case 1:
      return "uncompressed";
    case 5:
      return "lzw";
    case 8:
    case 32946:
      return "deflate";
    case 32773:
      return "packbits";
  }
  return "compression " + std::to_string(code);
}

// Where the file's first bytes are another kind's than a TIFF file's, what they are.
std::string OtherKindsWhy(const InputFile& file) {
  // A file shorter than kKindBytes is tested on the bytes it has. A failed read gives "", the same
  // as no other kind found, so the file goes on to the decoder and is not refused here.
  std::uint8_t first[kKindBytes];
  const std::size_t n = std::size_t(std::min<std::uint64_t>(file.Size(), kKindBytes));
  return file.ReadAt(0, first, n) ? OtherKindsBytes(PictureKind::kTiff, {first, n}) : "";
}

// A file named for what it is not is refused, named for what it is.
void RefuseOtherKinds(const InputFile& file, const std::string& path) {
  if (const std::string why = OtherKindsWhy(file); !why.empty()) throw CannotLoad(path, why);
}

}  // namespace

TiffRows::TiffRows(const std::string& path, const std::optional<core::RangeSpec>& range, decode::PageChoice choice)
    : path_(path), file_(path) {
  // Comes before the helper is asked, so that a file of another kind is refused by name and costs
  // no decoding.
  RefuseOtherKinds(file_, path_);
  AdoptAnswer(decode::DecodeTiff(file_.Descriptor(), file_.Size(), limits::MaxRasterBytes(), choice, path), range);
}

TiffRows::TiffRows(const std::string& path, decode::TiffPage read, const std::optional<core::RangeSpec>& range)
    : path_(path), file_(path) {
  AdoptAnswer(std::move(read), range);
}

// Takes over a file already open and leaves the samples unmapped: range, tables and value type are
// not set, so only the layout and the stored words may be used.
TiffRows::TiffRows(std::string path, InputFile file, decode::TiffPage read, KeptOnly)
    : path_(std::move(path)), file_(std::move(file)) {
  KeepAnswer(std::move(read));
}

TiffRows::TiffRows(const std::string& path, const std::optional<core::RangeSpec>& range, decode::PageChoice choice, MaxOverZ)
    : path_(path), file_(path) {
  RefuseOtherKinds(file_, path_);
  choice.z = 0, choice.stack = choice.maxOverZ = true;
  // The whole projection takes what its file holds, however many planes it declares.
  const auto limit = decode::limits::ProjectionTimeLimit(decode::ThisThreadsTimeLimit(), file_.Size());
  // Taken before the first decode, so that the helper's own attempt and any plane-by-plane reading
  // after it share one limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    // Lives only for this block; each later plane is given what is left of the deadline instead.
    const decode::TimeLimit projecting(limit);
    KeepAnswer(decode::DecodeTiff(file_.Descriptor(), file_.Size(), limits::MaxRasterBytes(), choice, path));
  }
  if (layout_.projected != 0) {  // projected by the helper: its stack lies in this file
    projectedPlanes_ = layout_.projected;
  } else {
    // The helper did not project, so its answer is plane 0 alone. With the flag cleared, the reads
    // that follow ask for single planes.
    choice.maxOverZ = false;
    ProjectMaxOverZ(choice, deadline, limit);
  }
  // Done last, so that the range and the shares clipped are those of the projection and not of one
  // plane.
  MapSamples(range);
}

std::vector<std::optional<TiffPageAhead>> ReadPagesAhead(std::span<const PageAsked> asked) {
  // Keeps one slot for each entry of `asked`, in the same order. Entries that drop out leave their
  // slot empty, and `which` leads from a place in `pages` back to the slot: if entry 1 of four
  // cannot be opened, `which` is 0, 2, 3 and the second page read goes to slot 2.
  std::vector<std::optional<TiffPageAhead>> ahead(asked.size());
  // Holds the files open until the helper has read them, since `pages` carries only their
  // descriptors.
  std::vector<std::optional<InputFile>> files(asked.size());
  std::vector<std::size_t> which;
  std::vector<decode::PageToRead> pages;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    try {
      InputFile& file = files[i].emplace(asked[i].path);
      if (!OtherKindsWhy(file).empty()) continue;
      pages.push_back({file.Descriptor(), file.Size(), asked[i].choice, asked[i].path});
      which.push_back(i);
    } catch (const Exception&) {  // read alone, it says why not
    }
  }
  for (std::size_t from = 0; from < pages.size(); from += decode::kMaxPagesAtOnce) {
    // The last group may be smaller: with 10 pages and a limit of 4, the groups would be 4, 4 and
    // 2.
    const std::size_t count = std::min(pages.size() - from, decode::kMaxPagesAtOnce);
    std::vector<std::optional<decode::TiffPage>> read = decode::DecodeTiffPages(std::span(pages).subspan(from, count), limits::MaxRasterBytes());
    for (std::size_t j = 0; j < count; ++j)
      if (const std::size_t i = which[from + j]; read[j])
        ahead[i].emplace(TiffPageAhead{asked[i].path, std::move(*files[i]), std::move(*read[j])});
  }
  return ahead;
}

void TiffRows::AdoptAnswer(decode::TiffPage read, const std::optional<core::RangeSpec>& range) {
  KeepAnswer(std::move(read));
  MapSamples(range);
}

void TiffRows::KeepAnswer(decode::TiffPage read) {
  // Must come before the fields are replaced: it needs the old mapping's address and length.
  Unmap();
  layout_ = std::move(read.layout);
  samplesFile_ = std::move(read.samples);
  setFile_ = std::move(read.setFile);
  // The counts belong to the page held before; kept, they would give the new page the wrong range.
  stored_.reset();
  shape_ = BitmapShape{.width = int(layout_.width), .height = int(layout_.height)};
  greyShape_ = shape_;
  if (IsGrey()) greyShape_.format = core::GreyTable();
  if (shape_.PixelBytes() > limits::MaxRasterBytes()) throw NotEnoughMemory(shape_.width, shape_.height, path_);
  if (samplesFile_) {
    // A memory file holds its samples as one segment, so the first segment's length is the length
    // to map.
    mappedBytes_ = layout_.segments[0].bytes;
    void* mapped = ::mmap(nullptr, std::size_t(mappedBytes_), PROT_READ, MAP_SHARED, samplesFile_->Get(), 0);
    if (mapped == MAP_FAILED) throw NotEnoughMemory(shape_.width, shape_.height, path_);
    memory_ = mapped_ = static_cast<const std::uint8_t*>(mapped);
  }
}

void TiffRows::Unmap() {
  if (mapped_ != nullptr) ::munmap(const_cast<std::uint8_t*>(mapped_), std::size_t(mappedBytes_));
  // A projection's samples lie in projected_, not in the mapping; memory_ then differs from
  // mapped_ and is left alone.
  if (memory_ == mapped_) memory_ = nullptr;
  mapped_ = nullptr;
  samplesFile_.reset();
  setFile_.reset();
}

namespace {

// The floating-point sample `index` of a row, in this machine's byte order.
float FloatAt(const std::uint8_t* row, std::size_t index, bool swapped) {
  std::uint32_t bits;
  // Copied rather than read through a float pointer, so the row may start at any address and the
  // swap works on the bits, not on a float.
  std::memcpy(&bits, row + index * 4, 4);
  if (swapped) bits = __builtin_bswap32(bits);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// Each sample of a grey row as its value's word: this machine's byte order, min-is-black.
template <class Word>
Word WordOf(Word stored, const decode::SampleLayout& l) {
  // For example, a swapped 0x3412 becomes 0x1234, and an inverted 8-bit 10 becomes 245. The casts
  // bring the result back to the word's width after integer promotion.
  Word w = stored;
  if constexpr (sizeof(Word) == 2) {
    if (l.swapped) w = Word(w >> 8 | w << 8);
  }
  return l.inverted ? Word(~w) : w;
}

// Where `plane`'s row holds a greater value than `into`'s, it is taken.
template <class Word>
void TakeGreater(const std::uint8_t* plane, std::uint32_t step, const decode::SampleLayout& l, Word* into, bool first) {
  // Compares values, not stored words: 0xFFFF is 65535 in an unsigned page but -1 in a signed one,
  // where 0 is greater. With `first`, each value is taken whatever `into` holds; otherwise the
  // zeros it starts with would beat a first plane of negative values.
  const auto* stored = reinterpret_cast<const Word*>(plane);
  for (std::uint32_t x = 0; x < l.width; ++x) {
    const Word w = WordOf(stored[std::size_t(x) * step], l);
    const bool greater = l.isSigned ? std::make_signed_t<Word>(w) > std::make_signed_t<Word>(into[x]) : w > into[x];
    if (first || greater) into[x] = w;
  }
}

}  // namespace

void TiffRows::ProjectMaxOverZ(decode::PageChoice choice, std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds limit) {
  // A copy, because KeepAnswer replaces layout_ for each plane; the first plane's shape is what
  // later ones are held to and what the result goes back to.
  const decode::SampleLayout first = layout_;
  if (first.channels != 1 || first.palette || first.isFloat)
    throw CannotLoad(path_, "a maximum projection reads grey pages of whole numbers only");
  const std::uint64_t rowBytes = std::uint64_t(first.width) * first.BytesPerSample();
  std::vector<std::uint8_t> projected(std::size_t(rowBytes * first.height));
  const auto take = [&](bool isFirst) {
    const decode::SampleLayout& l = layout_;
    // Byte order and inversion may differ between planes, since each is read by its own layout.
    // Size, bits and sign may not: the maximum is kept in one buffer of the first plane's words.
    if (l.width != first.width || l.height != first.height || l.bits != first.bits || l.isSigned != first.isSigned ||
        l.channels != 1 || l.palette)
      throw CannotLoad(path_, "its Z-plane " + std::to_string(l.z) + " differs from its Z-plane 0 in size or samples");
    ForEveryStoredRow([&](std::uint32_t row, const std::uint8_t* const* planes, std::uint32_t step) {
      std::uint8_t* into = projected.data() + row * rowBytes;
      if (l.bits == 16) {
        TakeGreater<std::uint16_t>(planes[0], step, l, reinterpret_cast<std::uint16_t*>(into), isFirst);
      } else {
        TakeGreater<std::uint8_t>(planes[0], step, l, into, isFirst);
      }
    });
  };
  take(true);
  for (choice.z = 1; choice.z < first.sizeZ; ++choice.z) {  // a plane at a time: each memory file is gone before the next
    // Rounded up, so that 0.4 ms left still counts as 1 ms; only a deadline that has been reached
    // gives 0 or less.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw CannotLoad(path_, "its maximum projection over " + std::to_string(first.sizeZ) + " Z-planes took longer than " +
                                  std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) + " s");
    // Each plane may use all the time that remains, not an equal share of it.
    const decode::TimeLimit remaining(left);
    KeepAnswer(decode::DecodeTiff(file_.Descriptor(), file_.Size(), limits::MaxRasterBytes(), choice, path_));
    take(false);
  }
  // From here the samples are the projection's: one plane, as the memory file would hold it.
  Unmap();
  // Filled in a local buffer and moved in only when complete; memory_ must be set after the move,
  // to the vector that now owns the samples.
  projected_ = std::move(projected);
  memory_ = projected_.data();
  projectedPlanes_ = first.sizeZ;
  // The projected words are already in this machine's order and min-is-black, so the flags are
  // cleared to keep them from being swapped or inverted again. One sample a pixel in a single
  // strip matches the packed buffer: a 16-bit page 100 pixels wide has rows of 200 bytes here,
  // even if its stored pixels carried extra samples.
  decode::SampleLayout& l = layout_ = first;
  l.source = decode::SampleLayout::Source::kMemory;
  l.swapped = l.inverted = l.planar = false;
  l.samples = 1, l.rowsPerStrip = l.height;
  l.segments = {{0, projected_.size()}};
}

template <class Use>
void TiffRows::ForEachFloatRow(Use use) const {
  const decode::SampleLayout& l = layout_;
  // One buffer is used again for each row, so `use` must take what it needs before it returns and
  // keep no pointer to it.
  thread_local std::vector<float> row;
  row.resize(l.width);
  ForEveryStoredRow([&](std::uint32_t, const std::uint8_t* const* planes, std::uint32_t step) {
    for (std::uint32_t x = 0; x < l.width; ++x) row[x] = FloatAt(planes[0], std::size_t(x) * step, l.swapped);
    use(row.data());
  });
}

void TiffRows::MapFloats(const std::optional<core::RangeSpec>& range) {
  using Kind = core::RangeSpec::Kind;
  const std::size_t width = layout_.width;
  // Refused before any sample is read, since these kinds of range are defined by a number of bits.
  if (range && (range->kind == Kind::kBits || range->kind == Kind::kFull))
    throw CannotLoad(path_, "its samples are floating-point numbers: " + range->Text() + " is for whole numbers; give the range as LO:HI");
  if (!range || range->kind == Kind::kAuto) {
    core::FloatAuto rule(range ? range->saturatedPpm : core::kAutoSaturated);
    ForEachFloatRow([&](const float* v) { rule.CountFirst(v, width); });
    // The rule needs a second pass over the samples only in some cases, and each pass reads the
    // page's rows again.
    if (rule.WantsSecond()) ForEachFloatRow([&](const float* v) { rule.CountSecond(v, width); });
    const auto found = rule.Range();
    if (!found) throw CannotLoad(path_, "it has no finite sample: NaN and infinities give no range");
    floatRange_ = *found, floatAuto_ = true;
  } else if (range->kind == Kind::kDecimal) {
    floatRange_ = {range->decimalLo, range->decimalHi};
  } else {
    // Whole-number ends are taken as they stand: 96:3890 becomes 96.0 to 3890.0.
    floatRange_ = {double(range->fixed.lo), double(range->fixed.hi)};
  }
  core::FloatClipCount clip;
  // A pass of its own, because samples can be told to lie outside the range only once the range is
  // known.
  ForEachFloatRow([&](const float* v) { clip.Add(v, width, floatRange_); });
  mapping_.clipped = clip.Shares();
  notFinite_ = clip.notFinite;
}

std::string TiffRows::RangeText() const {
  if (!layout_.isFloat) return std::to_string(mapping_.range.lo) + ":" + std::to_string(mapping_.range.hi);
  // The shortest text that reads back as the same number: a float where the ends are samples.
  const auto text = [&](double v) {
    if (!floatAuto_) return core::NumberText(v);
    char out[32];
    // Narrowed to float first: a sample of 0.1 held as a double would be written
    // 0.10000000149011612, but as a float it is 0.1.
    return std::string(out, std::to_chars(out, out + sizeof out, float(v)).ptr);
  };
  return text(floatRange_.lo) + ":" + text(floatRange_.hi);
}

namespace {

core::StoredSamples StoredSamplesOf(const decode::SampleLayout& l) {
  core::StoredSamples samples{.bits = int(l.bits), .isSigned = l.isSigned, .swapped = l.swapped, .inverted = l.inverted, .colourMap = {}};
  if (l.palette) samples.colourMap = l.colourMap;
  return samples;
}

}  // namespace

// Counts raw words as unsigned, whatever their sign, byte order or inversion; those are applied
// when the counts are turned into values. The counts therefore do not depend on the range, and
// Remap can use them again.
void TiffRows::CountStored() {
  const decode::SampleLayout& l = layout_;
  stored_.emplace(core::SampleType{int(l.bits), false});  // the words as stored
  ForEveryStoredRow([&](std::uint32_t, const std::uint8_t* const* planes, std::uint32_t step) {
    // A palette's index is counted once a pixel. The channels of a colour page go into one
    // histogram, so 100 by 100 RGB pixels add 30,000 counts.
    for (std::uint32_t c = 0; c < (l.palette ? 1 : l.channels); ++c) {
      if (l.bits == 16) {
        stored_->Add(reinterpret_cast<const std::uint16_t*>(planes[c]), l.width, step);
      } else {
        stored_->Add(planes[c], l.width, step);
      }
    }
  });
}

std::optional<core::Histogram> TiffRows::CountValues(const std::string& path, decode::PageChoice choice) {
  InputFile file(path);
  RefuseOtherKinds(file, path);
  decode::TiffPage read = decode::DecodeTiff(file.Descriptor(), file.Size(), limits::MaxRasterBytes(), choice, path);
  return CountValues({path, std::move(file), std::move(read)});
}

// Keeps the page without mapping it, counts its words and turns them into values. Floating-point
// pages leave before the count, as a histogram of words would say nothing of their values.
std::optional<core::Histogram> TiffRows::CountValues(TiffPageAhead ahead) {
  TiffRows page(std::move(ahead.path), std::move(ahead.file), std::move(ahead.page), KeptOnly{});
  if (page.IsFloat()) return std::nullopt;
  page.CountStored();
  return core::ValuesOf(StoredSamplesOf(page.layout_), *page.stored_);
}

// A refused range throws before mapping_ is assigned, so a page being mapped again keeps its
// earlier mapping. Words are counted at most once for a kept page, and only if the range needs
// them.
void TiffRows::MapSamples(const std::optional<core::RangeSpec>& range) {
  if (layout_.isFloat) return MapFloats(range);
  const core::StoredSamples samples = StoredSamplesOf(layout_);
  valueType_ = samples.ValueType();
  if (range)
    if (const std::string why = core::RangeRefusal(*range, valueType_); !why.empty()) throw CannotLoad(path_, why);
  // 8-bit samples by default stay as they are: nothing to count
  if (!stored_ && core::NeedsCounts(samples, range)) CountStored();
  mapping_ = core::MapStoredSamples(samples, stored_, range);
}

// The helper is not asked again. Whole-number pages use the kept counts where there are any;
// floating-point pages keep none, so their rows are read again.
void TiffRows::Remap(const std::optional<core::RangeSpec>& range) { MapSamples(range); }

// Needs `bins` of at least 1, since the last bin is found as bins - 1. Floating-point pages take
// two passes, one for the ends and one for the counts; others are binned from the histogram.
TiffRows::ValueBins TiffRows::Bins(std::size_t bins) {
  ValueBins out;
  if (layout_.isFloat) {
    bool any = false;
    ForEachFloatRow([&](const float* v) {
      for (std::uint32_t x = 0; x < layout_.width; ++x) {
        if (!std::isfinite(v[x])) continue;
        out.lowest = any ? std::min(out.lowest, double(v[x])) : v[x];
        out.highest = any ? std::max(out.highest, double(v[x])) : v[x];
        any = true;
      }
    });
    out.counts.assign(bins, 0);
    const double span = out.highest - out.lowest;
    ForEachFloatRow([&](const float* v) {
      for (std::uint32_t x = 0; x < layout_.width; ++x) {
        if (!std::isfinite(v[x])) continue;
        // With values from 0 to 10 in 5 bins, 4 falls in bin 2, and 10 works out as 5 and is held
        // to the last bin, 4. Where the values are all equal the span is 0 and they go to bin 0,
        // which avoids dividing by zero.
        const double at = span > 0 ? (v[x] - out.lowest) / span * double(bins) : 0;
        ++out.counts[std::min(bins - 1, std::size_t(at))];
      }
    });
    return out;
  }
  if (mapping_.values.Total() == 0) {  // 8-bit samples left as they are were not counted
    if (!stored_) CountStored();
    // Only the values are taken from this second mapping; the range and tables in use stay as they
    // were, so the pixels do not change.
    mapping_.values = core::MapStoredSamples(StoredSamplesOf(layout_), stored_, core::RangeSpec{}).values;
  }
  const std::vector<std::uint64_t>& counts = mapping_.values.Counts();
  const auto first = std::find_if(counts.begin(), counts.end(), [](std::uint64_t n) { return n != 0; });
  if (first == counts.end()) return out;
  const auto last = std::find_if(counts.rbegin(), counts.rend(), [](std::uint64_t n) { return n != 0; });
  // The second search runs backwards, so its distance is counted from the end: in 256 counts, a
  // distance of 5 means index 250.
  const std::size_t lo = std::size_t(first - counts.begin()), hi = counts.size() - 1 - std::size_t(last - counts.rbegin());
  const std::int64_t lowest = mapping_.values.Type().Lowest();
  out.lowest = double(lowest + std::int64_t(lo)), out.highest = double(lowest + std::int64_t(hi));
  const std::size_t values = hi - lo + 1;
  // No more bins than there are distinct steps between the ends, so the result can be shorter than
  // asked: values 10 to 13 asked for in 256 bins give 4. Asked for in 3, they fall in bins 0, 0, 1
  // and 2.
  out.counts.assign(std::min(bins, values), 0);
  for (std::size_t v = lo; v <= hi; ++v) out.counts[(v - lo) * out.counts.size() / values] += counts[v];
  return out;
}

TiffRows::~TiffRows() { Unmap(); }

std::vector<std::string> TiffChannels(const std::string& path) {
  const InputFile file(path);
  return decode::TiffChannelNames(file.Descriptor(), path);
}

// Returns a pointer into the memory held, or into `scratch` once the rows are read there; it holds
// until that memory is released or `scratch` is changed. Samples in memory are found by row alone,
// without regard to `plane`, so they must lie in one plane.
const std::uint8_t* TiffRows::Stored(std::uint32_t plane, std::uint32_t first, std::uint32_t count,
                                     std::vector<std::uint8_t>& scratch) const {
  const std::uint64_t rowBytes = layout_.StoredRowBytes();
  if (memory_ != nullptr) return memory_ + first * rowBytes;  // lent: the memory file holds them as they are read
  scratch.resize(std::size_t(rowBytes * count));
  const std::uint32_t strips = layout_.Strips(), perStrip = layout_.rowsPerStrip;
  // Reads strip by strip, since strips need not follow each other in the file. With 16 rows a
  // strip, rows 10 to 29 are read as 6 rows from strip 0 and then 14 from strip 1.
  for (std::uint32_t row = first; row < first + count;) {
    const std::uint32_t strip = row / perStrip, inStrip = row % perStrip;
    const std::uint32_t n = std::min(perStrip - inStrip, first + count - row);
    // Segments run through the strips of one plane before the next plane's: with 4 strips a plane,
    // strip 1 of plane 2 is segment 9.
    const auto& segment = layout_.segments[std::size_t(plane) * strips + strip];
    if (!ReadExactlyAt(setFile_ ? setFile_->Get() : file_.Descriptor(), segment.offset + inStrip * rowBytes,
                       scratch.data() + (row - first) * rowBytes, std::size_t(n * rowBytes)))
      throw CannotLoad(path_, "its pixel data is truncated");
    row += n;
  }
  return scratch.data();
}

template <class Each>
void TiffRows::ForEachStoredRow(std::uint32_t first, std::uint32_t count, Each each) const {
  const decode::SampleLayout& l = layout_;
  const std::uint32_t planes = l.planar ? l.channels : 1;
  // One buffer for each plane, so that three planes can be held side by side. They are used again
  // by later bands, so the pointers passed to `each` are good only during the call.
  thread_local std::vector<std::uint8_t> scratch[3];
  const std::uint8_t* stored[3] = {};
  for (std::uint32_t p = 0; p < planes; ++p) stored[p] = Stored(p, first, count, scratch[p]);
  const std::uint64_t rowBytes = l.StoredRowBytes();
  const std::uint32_t step = l.planar ? 1 : l.samples;
  for (std::uint32_t r = 0; r < count; ++r) {
    // Where each channel's first sample of the row lies; the next of a channel is `step` samples on.
    const std::uint8_t* starts[3];
    // In chunky 16-bit pixels of four samples, the three colours start at bytes 0, 2 and 4 and
    // `step` is 4, which puts the next red at byte 8. A palette's pointers all stay on the index.
    for (std::uint32_t c = 0; c < l.channels; ++c)
      starts[c] = l.planar ? stored[c] + r * rowBytes : stored[0] + r * rowBytes + (l.palette ? 0 : c * l.BytesPerSample());
    each(first + r, starts, step);
  }
}

template <class Each>
void TiffRows::ForEveryStoredRow(Each each) const {
  const std::uint32_t height = layout_.height;
  // Stored rows of 4096 bytes give bands of 64 rows. A row longer than the band still gives 1, and
  // a short page is read in one band. The page must have at least one row and a row at least one
  // byte.
  const std::uint32_t band = std::uint32_t(std::clamp<std::uint64_t>(kBandBytes / layout_.StoredRowBytes(), 1, height));
  for (std::uint32_t first = 0; first < height; first += band) ForEachStoredRow(first, std::min(band, height - first), each);
}

namespace {

// Grey values as three equal bytes each: one store of a word a pixel, its
// fourth byte written over by the next pixel's; the last pixel byte by byte,
// so that nothing is written past the row.
template <class Sample>
inline void MapGreyToBgr(const Sample* grey, std::uint32_t step, std::uint32_t width, const std::uint8_t* table, std::uint8_t* bgr) {
  static_assert(std::endian::native == std::endian::little, "the word's low bytes first");
  if (width == 0) return;
  const std::uint32_t last = width - 1;
  for (std::uint32_t x = 0; x < last; ++x) {
    // The multiplication copies the byte into the three low places: 0x80 becomes 0x808080.
    const std::uint32_t word = std::uint32_t(table[grey[std::size_t(x) * step]]) * 0x010101u;
    std::memcpy(bgr + 3 * std::size_t(x), &word, sizeof word);  // blue, green, red in the low bytes
  }
  std::uint8_t* pixel = bgr + 3 * std::size_t(last);
  pixel[0] = pixel[1] = pixel[2] = table[grey[std::size_t(last) * step]];
}

// One row of 24-bit pixels, blue first, from the stored samples through the tables.
template <class Sample>
void MapRow(const std::uint8_t* const* planes, std::uint32_t step, std::uint32_t width, bool colour,
            const std::vector<std::uint8_t>* tables, std::uint8_t* bgr) {
  const auto* red = reinterpret_cast<const Sample*>(planes[0]);
  if (!colour) {
    // Both calls write the same bytes; the literal 1 lets the compiler build a loop of its own for
    // samples that lie side by side.
    if (step == 1) return MapGreyToBgr(red, 1, width, tables[0].data(), bgr);
    return MapGreyToBgr(red, step, width, tables[0].data(), bgr);
  }
  const auto* green = reinterpret_cast<const Sample*>(planes[1]);
  const auto* blue = reinterpret_cast<const Sample*>(planes[2]);
  for (std::uint32_t x = 0; x < width; ++x, bgr += 3) {
    const std::size_t at = std::size_t(x) * step;
    // The three colours go through one table, so they share one range and keep their balance; a
    // palette has a table for each channel instead.
    bgr[2] = tables[0][red[at]];
    bgr[1] = tables[0][green[at]];
    bgr[0] = tables[0][blue[at]];
  }
}

// A palette's row: each index gives its three channels.
void MapPaletteRow(const std::uint8_t* indices, std::uint32_t width, const std::vector<std::uint8_t>* tables, std::uint8_t* bgr) {
  // Takes the indices to be one byte each and side by side, as no step is passed.
  for (std::uint32_t x = 0; x < width; ++x, bgr += 3) {
    bgr[2] = tables[0][indices[x]];
    bgr[1] = tables[1][indices[x]];
    bgr[0] = tables[2][indices[x]];
  }
}

}  // namespace

namespace {

// The view points into `buffer`, so the caller must keep the buffer, unresized, for as long as it
// uses the rows.
core::RasterView MappedRows(const TiffRows& page, const BitmapShape& shape, int first, int count, std::vector<std::uint8_t>& buffer) {
  buffer.resize(std::size_t(shape.RowBytes()) * std::size_t(count));
  const core::RasterView rows = shape.View(buffer.data(), count);
  page.MapRows(first, count, rows);
  return rows;
}

}  // namespace

core::RasterView TiffRows::Rows(int first, int count, std::vector<std::uint8_t>& buffer) const {
  return MappedRows(*this, shape_, first, count, buffer);
}

core::RasterView TiffRows::RedRows(int first, int count, std::vector<std::uint8_t>& buffer) const {
  return MappedRows(*this, RedShape(), first, count, buffer);
}

namespace {

// A grey row's values, a byte a pixel, through the table.
template <class Sample>
void MapGreyRow(const std::uint8_t* samples, std::uint32_t step, std::uint32_t width, const std::uint8_t* table, std::uint8_t* out) {
  const auto* grey = reinterpret_cast<const Sample*>(samples);
  for (std::uint32_t x = 0; x < width; ++x) out[x] = table[grey[std::size_t(x) * step]];
}

}  // namespace

void TiffRows::MapRows(int first, int count, const core::RasterView& into) const {
  const decode::SampleLayout& l = layout_;
  const bool indexed = into.format->bitsPerPixel == 8;  // a grey page's own values
  // The row's length with padding, against the length of its pixels below: five 24-bit pixels take
  // 15 bytes, so a row of 16 has one byte left to clear.
  const std::size_t rowBytes = std::size_t(core::RowBytes(l.width, indexed ? 8 : 24));
  const std::size_t pixelBytes = std::size_t(l.width) * (indexed ? 1 : 3);
  const bool wordsAreValues = l.bits == 16 && StoredSamplesOf(l).WordsAreValues();
  ForEachStoredRow(std::uint32_t(first), std::uint32_t(count), [&](std::uint32_t y, const std::uint8_t* const* planes, std::uint32_t step) {
    std::uint8_t* out = into.Row(int(y) - first);
    // Comes first because floating-point samples have no tables: each is mapped by arithmetic from
    // floatRange_.
    if (l.isFloat) {
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint8_t v = core::MappedFloat(FloatAt(planes[0], std::size_t(x) * step, l.swapped), floatRange_);
        if (indexed) {
          out[x] = v;
        } else {
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
        }
      }
    } else if (indexed) {
      // This way needs words that are the values themselves and lie side by side. Otherwise the
      // stored word is looked up in the table, which is indexed by raw words and so already
      // accounts for byte order, sign and inversion.
      if (wordsAreValues && step == 1) {  // the table's values worked out, several at once
        core::MapUnsigned16(reinterpret_cast<const std::uint16_t*>(planes[0]), l.width, mapping_.range, mapping_.tables[0].data(), out);
      } else if (l.bits == 16) {
        MapGreyRow<std::uint16_t>(planes[0], step, l.width, mapping_.tables[0].data(), out);
      } else {
        MapGreyRow<std::uint8_t>(planes[0], step, l.width, mapping_.tables[0].data(), out);
      }
    } else if (l.palette) {
      MapPaletteRow(planes[0], l.width, mapping_.tables.data(), out);
    } else if (l.bits == 16) {
      MapRow<std::uint16_t>(planes, step, l.width, l.channels == 3, mapping_.tables.data(), out);
    } else {
      MapRow<std::uint8_t>(planes, step, l.width, l.channels == 3, mapping_.tables.data(), out);
    }
    std::fill(out + pixelBytes, out + rowBytes, 0);  // the row's padding
  });
}

TBitmap TiffRows::WholeBitmap(bool greyIndexed) const {
  // For a page that is not grey, greyShape_ is the same as shape_, so asking for grey still gives
  // 24-bit pixels.
  TBitmap bitmap(greyIndexed ? greyShape_ : shape_, path_);
  const core::RasterView raster = bitmap.Raster();
  // Bands are sized by the 24-bit row even for a grey bitmap: rows of 3000 bytes give 87 at a
  // time.
  const int rows = int(std::clamp<std::uint64_t>(kBandBytes / std::uint64_t(shape_.RowBytes()), 1, std::uint64_t(shape_.height)));
  for (int first = 0; first < shape_.height; first += rows) {
    const int n = std::min(rows, shape_.height - first);
    MapRows(first, n, raster.Rows(first, n));
  }
  return bitmap;
}

std::string TiffRows::Description() const {
  const decode::SampleLayout& l = layout_;
  const std::string colours = l.palette                                 ? "palette"
                              : l.channels == 3                           ? "rgb"
                              : l.inverted                                ? "grey (min-is-white)"
                              : l.photometric == 3 /* palette indices */ ? "grey (palette indices)"
                                                                          : "grey";
  // Pages are written counting from 1, but channels, planes, Z and time points as the layout
  // numbers them: page 0 of 3 reads "page 1/3", while z 2 of 5 reads "z 2/5".
  std::string text = "tiff " + (l.isFloat ? std::string("32-bit float") : valueType_.Text()) + " " + colours + " " +
                     CompressionName(l.compression) +
                     " page " + std::to_string(l.page + 1) + "/" + std::to_string(l.pages);
  if (l.channelCount != 0) text += " channel " + std::to_string(l.channel) + "/" + std::to_string(l.channelCount);
  if (l.planeSource == decode::PlaneSource::kOmeXml) text += " ome-xml plane " + std::to_string(l.plane);
  if (l.planeSource == decode::PlaneSource::kImageJ) text += " imagej plane " + std::to_string(l.plane);
  // A projection has no single Z-plane to name, so the number of planes it took stands in its
  // place: "z max/5".
  if (projectedPlanes_ != 0) {
    text += " z max/" + std::to_string(projectedPlanes_);
  } else if (l.sizeZ > 1) {
    text += " z " + std::to_string(l.z) + "/" + std::to_string(l.sizeZ);
  }
  if (l.sizeT > 1) text += " t " + std::to_string(l.t) + "/" + std::to_string(l.sizeT);
  if (l.pixelSize.Given()) text += " pixel " + PixelSizeText(l.pixelSize);
  return text;
}

std::string TiffRows::NameText() const { return QuotedName(layout_.channelName); }

std::string TiffRows::Record() const {
  char clipped[64];
  // The shares are fractions, so 0.0035 is written as 0.35%.
  std::snprintf(clipped, sizeof clipped, " clipped %.2f%%/%.2f%%", 100 * Clipped().low, 100 * Clipped().high);
  const std::string notFinite = IsFloat() && NotFinite() > 0 ? " not finite " + std::to_string(NotFinite()) : "";
  return Description() + " range " + RangeText() + clipped + notFinite + NameText();
}

std::string PixelSizeText(const decode::PixelSize& size) {
  char text[128];
  // The unit is written once where both sides share it. %g keeps six significant digits, and a
  // unit too long for the buffer is cut off rather than written past its end.
  if (size.unitX == size.unitY) {
    std::snprintf(text, sizeof text, "%gx%g %s", size.x, size.y, size.unitX.c_str());
  } else {
    std::snprintf(text, sizeof text, "%g %s x %g %s", size.x, size.unitX.c_str(), size.y, size.unitY.c_str());
  }
  return text;
}

std::string QuotedName(std::string_view name) {
  const std::string plain = core::PlainText(name, name.size());
  // Tested after cleaning, so a name made up only of characters that are dropped adds nothing, not
  // an empty pair of quotes.
  if (plain.empty()) return {};
  std::string quoted = " name '";
  // Doubling keeps the closing quote recognisable: 5'UTR is written as '5''UTR'.
  for (char c : plain) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace platform
