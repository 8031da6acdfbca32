#include "core/compose.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/raster_bits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace core {

namespace {

constexpr std::uint8_t kUncovered = 255;  // red of the invalid colour

std::uint8_t SaturatingAdd(std::uint8_t a, std::uint8_t b) {
  const unsigned s = unsigned(a) + b;
  return std::uint8_t(s > 255 ? 255 : s);
}

// Where red lies in a pixel of 16 bits or more: a whole byte, or a bit field.
bool RedIsWholeByte(const PixelFormat& f) { return f.red.width == 8 && f.red.shift % 8 == 0; }

std::array<std::uint8_t, 256> ExpandTable(const Channel& c) {
  std::array<std::uint8_t, 256> t{};
  for (std::uint32_t v = 0; v <= c.Max() && v < 256; ++v) t[v] = c.Expand(v);
  return t;
}

// Fills red[0..count) with the red of the fluorescence row y, 255 where the
// raster does not reach.
class RedSource {
 public:
  RedSource(const RasterView& f) : f_(f) {
    const PixelFormat& fmt = *f.format;
    if (fmt.IsIndexed()) {
      for (int i = 0; i < 256; ++i) redOfIndex_[i] = RedOf(fmt.palette[i]);
    } else {
      expand_ = ExpandTable(fmt.red);
    }
  }

  void Read(int y, int count, std::uint8_t* red) const {
    const int covered = y < f_.height ? std::min(count, f_.width) : 0;
    if (covered > 0) ReadCovered(f_.Row(y), covered, red);
    std::fill(red + covered, red + count, kUncovered);
  }

 private:
  void ReadCovered(const std::uint8_t* row, int n, std::uint8_t* red) const {
    const PixelFormat& fmt = *f_.format;
    if (fmt.bitsPerPixel == 8) {
      for (int x = 0; x < n; ++x) red[x] = redOfIndex_[row[x]];
    } else if (fmt.IsIndexed()) {
      for (int x = 0; x < n; ++x) red[x] = redOfIndex_[bits::IndexAt(row, x, fmt.bitsPerPixel)];
    } else if (RedIsWholeByte(fmt)) {
      const int bytes = fmt.BytesPerPixel();
      const std::uint8_t* p = row + fmt.red.shift / 8;
      for (int x = 0; x < n; ++x) red[x] = p[std::ptrdiff_t(x) * bytes];
    } else if (fmt.BytesPerPixel() == 2) {
      ReadMasked<2>(row, n, red);
    } else {
      ReadMasked<4>(row, n, red);
    }
  }

  template <int kBytes>
  void ReadMasked(const std::uint8_t* row, int n, std::uint8_t* red) const {
    const Channel& c = f_.format->red;
    for (int x = 0; x < n; ++x) red[x] = expand_[(bits::LoadWord(row + x * kBytes, kBytes) & c.mask) >> c.shift];
  }

  const RasterView& f_;
  std::array<std::uint8_t, 256> redOfIndex_{};
  std::array<std::uint8_t, 256> expand_{};
};

template <int kBytes>
void AddToByteRed(std::uint8_t* row, int offset, const std::uint8_t* red, int n) {
  std::uint8_t* p = row + offset;
  for (int x = 0; x < n; ++x) p[x * kBytes] = SaturatingAdd(p[x * kBytes], red[x]);
}

// Adds red[0..width) into the transparent row y, storing each result as
// WritePixel would.
class RedTarget {
 public:
  RedTarget(const RasterView& t) : t_(t) {
    const PixelFormat& fmt = *t.format;
    if (fmt.IsIndexed()) {
      // Nearest entry for (index, new red), found on first use: a search per
      // distinct pair instead of one per pixel.
      nearest_ = std::make_unique<std::array<std::int16_t, 256 * 256>>();
      nearest_->fill(-1);
    } else {
      expand_ = ExpandTable(fmt.red);
      for (int v = 0; v < 256; ++v) quantized_[v] = fmt.red.Quantize(std::uint8_t(v)) << fmt.red.shift;
    }
  }

  void Add(int y, const std::uint8_t* red) {
    const PixelFormat& fmt = *t_.format;
    std::uint8_t* row = t_.Row(y);
    const int n = t_.width;
    if (fmt.bitsPerPixel == 8) {
      for (int x = 0; x < n; ++x) row[x] = std::uint8_t(Nearest(row[x], red[x]));
    } else if (fmt.IsIndexed()) {
      for (int x = 0; x < n; ++x) {
        const int index = bits::IndexAt(row, x, fmt.bitsPerPixel);
        bits::SetIndexAt(row, x, fmt.bitsPerPixel, Nearest(index, red[x]));
      }
    } else if (RedIsWholeByte(fmt)) {
      const int offset = fmt.red.shift / 8;
      switch (fmt.BytesPerPixel()) {
        case 3: AddToByteRed<3>(row, offset, red, n); break;
        case 4: AddToByteRed<4>(row, offset, red, n); break;
        default: AddToByteRed<2>(row, offset, red, n); break;
      }
    } else if (fmt.BytesPerPixel() == 2) {
      AddMasked<2>(row, red, n);
    } else {
      AddMasked<4>(row, red, n);
    }
  }

  const ComposeReport& Report() const { return report_; }

 private:
  template <int kBytes>
  void AddMasked(std::uint8_t* row, const std::uint8_t* red, int n) const {
    const Channel& c = t_.format->red;
    for (int x = 0; x < n; ++x) {
      std::uint8_t* p = row + x * kBytes;
      const std::uint32_t w = bits::LoadWord(p, kBytes);
      const std::uint8_t r = SaturatingAdd(expand_[(w & c.mask) >> c.shift], red[x]);
      bits::StoreWord(p, kBytes, (w & ~c.mask) | quantized_[r]);
    }
  }

  int Nearest(int index, std::uint8_t added) {
    const Colour old = t_.format->palette[index];
    const std::uint8_t r = SaturatingAdd(RedOf(old), added);
    std::int16_t& slot = (*nearest_)[index * 256 + r];
    if (slot < 0) {
      slot = std::int16_t(t_.format->NearestIndex((old & 0xFFFF00) | r));
      // Once per distinct (entry, red): did the table keep at least half of the red added?
      const int kept = int(RedOf(t_.format->palette[slot])) - int(RedOf(old));
      if (2 * kept < int(r) - int(RedOf(old))) report_.redLost = true;
    }
    return slot;
  }

  const RasterView& t_;
  ComposeReport report_;
  std::unique_ptr<std::array<std::int16_t, 256 * 256>> nearest_;
  std::array<std::uint8_t, 256> expand_{};
  std::array<std::uint32_t, 256> quantized_{};
};

// Both rasters hold red in the same whole byte of equally wide pixels: the
// red bytes of two rows line up, so one contiguous saturating add over the
// row bytes, with every other byte of the fluorescence row masked to 0, does
// the work at memory speed.
bool SameByteLayout(const PixelFormat& t, const PixelFormat& f) {
  return !t.IsIndexed() && !f.IsIndexed() && RedIsWholeByte(t) && RedIsWholeByte(f) &&
         t.bitsPerPixel == f.bitsPerPixel && t.red.shift == f.red.shift;
}

void ComposeSameByteLayout(const RasterView& t, const RasterView& f) {
  const int bytes = t.format->BytesPerPixel();
  const int redOffset = t.format->red.shift / 8;
  std::vector<std::uint8_t> redMask(std::size_t(t.width) * bytes, 0);
  for (int x = 0; x < t.width; ++x) redMask[std::size_t(x) * bytes + redOffset] = 0xFF;
  for (int y = 0; y < t.height; ++y) {
    std::uint8_t* row = t.Row(y);
    const int covered = y < f.height ? std::min(t.width, f.width) : 0;
    const std::size_t n = std::size_t(covered) * bytes;
    const std::uint8_t* fRow = covered > 0 ? f.Row(y) : nullptr;
    for (std::size_t i = 0; i < n; ++i) row[i] = SaturatingAdd(row[i], fRow[i] & redMask[i]);
    for (int x = covered; x < t.width; ++x) row[std::size_t(x) * bytes + redOffset] = kUncovered;
  }
}

// An 8-bit raster whose table's red is its index (a grey picture's values
// with the table of the 256 greys): its bytes are the red to add.
bool RedIsTheByte(const PixelFormat& f) {
  if (f.bitsPerPixel != 8) return false;
  for (int i = 0; i < 256; ++i)
    if (RedOf(f.palette[std::size_t(i)]) != i) return false;
  return true;
}

// Such a raster's bytes added to the red of 24-bit rows, a pass over each row.
void ComposeByteRedOnBgr(const RasterView& t, const RasterView& f) {
  for (int y = 0; y < t.height; ++y) {
    std::uint8_t* red = t.Row(y) + 2;
    const int covered = y < f.height ? std::min(t.width, f.width) : 0;
    const std::uint8_t* added = covered > 0 ? f.Row(y) : nullptr;
    for (int x = 0; x < covered; ++x) red[3 * x] = SaturatingAdd(red[3 * x], added[x]);
    for (int x = covered; x < t.width; ++x) red[3 * x] = kUncovered;
  }
}

// Channel c of the colour added for intensity I: floor((I * C_c + 127) / 255).
struct Additions {
  std::array<std::array<std::uint8_t, 256>, 3> byChannel{};  // red, green, blue
  explicit Additions(Colour overlay) {
    const std::uint8_t channel[3] = {RedOf(overlay), GreenOf(overlay), BlueOf(overlay)};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) byChannel[std::size_t(c)][std::size_t(i)] = std::uint8_t((i * channel[c] + 127) / 255);
  }
  Colour Added(Colour t, std::uint8_t intensity) const {
    return MakeColour(SaturatingAdd(RedOf(t), byChannel[0][intensity]), SaturatingAdd(GreenOf(t), byChannel[1][intensity]),
                      SaturatingAdd(BlueOf(t), byChannel[2][intensity]));
  }
};

// Whether `stored` keeps less than half of what was to be added to `old`
// to make `wanted`, measured along the colour added.
bool LostMostOf(Colour old, Colour wanted, Colour stored) {
  const int a[3] = {RedOf(wanted) - RedOf(old), GreenOf(wanted) - GreenOf(old), BlueOf(wanted) - BlueOf(old)};
  const int k[3] = {RedOf(stored) - RedOf(old), GreenOf(stored) - GreenOf(old), BlueOf(stored) - BlueOf(old)};
  return 2 * (k[0] * a[0] + k[1] * a[1] + k[2] * a[2]) < a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
}

}  // namespace

ComposeReport ComposeOverlay(const RasterView& t, const RasterView& f, Colour overlay) {
  if (overlay == kRedOverlay) return ComposeRed(t, f);
  if (t.width <= 0 || t.height <= 0) return {};
  const Additions additions(overlay);
  const RedSource source(f);
  const PixelFormat& format = *t.format;
  ComposeReport report;
  std::vector<std::uint8_t> intensity(std::size_t(t.width));
  // The nearest table entry for (index, intensity), found on first use.
  std::vector<std::int16_t> nearest(format.IsIndexed() ? 256 * 256 : 0, -1);
  for (int y = 0; y < t.height; ++y) {
    source.Read(y, t.width, intensity.data());
    std::uint8_t* row = t.Row(y);
    if (format.IsBgr24()) {
      for (int x = 0; x < t.width; ++x)
        for (int c = 0; c < 3; ++c) {
          std::uint8_t& byte = row[3 * x + 2 - c];  // blue, green, red in memory
          byte = SaturatingAdd(byte, additions.byChannel[std::size_t(c)][intensity[std::size_t(x)]]);
        }
      continue;
    }
    for (int x = 0; x < t.width; ++x) {
      const std::uint8_t i = intensity[std::size_t(x)];
      if (!format.IsIndexed()) {
        WritePixel(t, x, y, additions.Added(ReadPixel(t, x, y), i));
        continue;
      }
      const int index = bits::IndexAt(row, x, format.bitsPerPixel);
      std::int16_t& slot = nearest[std::size_t(index) * 256 + i];
      if (slot < 0) {
        const Colour old = format.palette[std::size_t(index)], wanted = additions.Added(old, i);
        slot = std::int16_t(format.NearestIndex(wanted));
        report.redLost |= LostMostOf(old, wanted, format.palette[std::size_t(slot)]);
      }
      bits::SetIndexAt(row, x, format.bitsPerPixel, slot);
    }
  }
  return report;
}

bool HasRed(const RasterView& raster, int width) {
  const int n = std::min(width, raster.width);
  if (n <= 0) return false;
  const RedSource source(raster);
  std::vector<std::uint8_t> red(static_cast<std::size_t>(n));
  for (int y = 0; y < raster.height; ++y) {
    source.Read(y, n, red.data());
    if (std::any_of(red.begin(), red.end(), [](std::uint8_t r) { return r != 0; })) return true;
  }
  return false;
}

PixelFormat GreyTable() {
  Colour greys[256];
  for (int i = 0; i < 256; ++i) greys[i] = MakeColour(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i));
  return PixelFormat::Indexed(8, greys, 256);
}

bool IsGreyTable(const PixelFormat& format) {
  if (format.bitsPerPixel != 8 || format.paletteSize != 256) return false;
  for (int i = 0; i < 256; ++i)
    if (format.palette[std::size_t(i)] != MakeColour(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i))) return false;
  return true;
}

namespace {

// One row: blue and green the grey, red the grey plus the red added; from
// pixel `x` on, a pixel at a time.
void ComposeGreyRowFrom(int x, const std::uint8_t* grey, const std::uint8_t* added, int width, std::uint8_t* out) {
  for (; x < width; ++x) {
    out[3 * x] = out[3 * x + 1] = grey[x];
    out[3 * x + 2] = SaturatingAdd(grey[x], added[x]);
  }
}

#if defined(__x86_64__)
// Sixteen pixels at a time with SSSE3's byte shuffle, which every x86-64
// processor of the last fifteen years has (the baseline does not promise
// it): tenfold the speed of a pixel at a time. Each 16-byte store but the
// row's last reaches 4 bytes into the next pixels, written over after it.
__attribute__((target("ssse3"))) void ComposeGreyRowWide(const std::uint8_t* grey, const std::uint8_t* added, int width,
                                                         std::uint8_t* out) {
  // Of each (grey, grey, grey, red) word, the three bytes a pixel keeps.
  const __m128i keep = _mm_setr_epi8(0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, -1, -1, -1, -1);
  int x = 0;
  for (; x + 18 <= width; x += 16) {  // two pixels beyond, for the last store's 4 extra bytes
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
    const __m128i r = _mm_adds_epu8(g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(added + x)));
    const __m128i gg[2] = {_mm_unpacklo_epi8(g, g), _mm_unpackhi_epi8(g, g)};
    const __m128i gr[2] = {_mm_unpacklo_epi8(g, r), _mm_unpackhi_epi8(g, r)};
    std::uint8_t* at = out + 3 * std::ptrdiff_t(x);
    for (int half = 0; half < 2; ++half) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 24 * half),
                       _mm_shuffle_epi8(_mm_unpacklo_epi16(gg[half], gr[half]), keep));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 24 * half + 12),
                       _mm_shuffle_epi8(_mm_unpackhi_epi16(gg[half], gr[half]), keep));
    }
  }
  ComposeGreyRowFrom(x, grey, added, width, out);
}

bool HasByteShuffle() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

void ComposeGreyRow(const std::uint8_t* grey, const std::uint8_t* added, int width, std::uint8_t* out) {
#if defined(__x86_64__)
  if (HasByteShuffle()) return ComposeGreyRowWide(grey, added, width, out);
#endif
  ComposeGreyRowFrom(0, grey, added, width, out);
}

}  // namespace

void ComposeGrey(const RasterView& grey, const RasterView& fluorescence, const RasterView& into) {
  if (grey.width <= 0) return;
  const RedSource source(fluorescence);
  const bool redIsTheByte = RedIsTheByte(*fluorescence.format);
  std::vector<std::uint8_t> red(std::size_t(grey.width));
  for (int y = 0; y < grey.height; ++y) {
    const std::uint8_t* added = red.data();
    if (redIsTheByte && y < fluorescence.height && fluorescence.width >= grey.width) {
      added = fluorescence.Row(y);
    } else {
      source.Read(y, grey.width, red.data());  // 255 where it does not reach
    }
    ComposeGreyRow(grey.Row(y), added, grey.width, into.Row(y));
  }
}

ComposeReport ComposeRed(const RasterView& transparent, const RasterView& fluorescence) {
  if (transparent.width <= 0 || transparent.height <= 0) return {};
  if (SameByteLayout(*transparent.format, *fluorescence.format)) {
    ComposeSameByteLayout(transparent, fluorescence);
    return {};
  }
  if (transparent.format->IsBgr24() && RedIsTheByte(*fluorescence.format)) {
    ComposeByteRedOnBgr(transparent, fluorescence);
    return {};
  }
  const RedSource source(fluorescence);
  RedTarget target(transparent);
  std::vector<std::uint8_t> red(transparent.width);
  for (int y = 0; y < transparent.height; ++y) {
    source.Read(y, transparent.width, red.data());
    target.Add(y, red.data());
  }
  return target.Report();
}

}  // namespace core
