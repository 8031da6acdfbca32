// 8-bit RGB TIFF files written here, not by libtiff: the program never runs
// libtiff (it reads TIFF files in the confined helper only).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/rgb_output.h"
#include "platform/little_endian.h"

namespace platform {

namespace {

// A strip holds rows of about this many bytes: small enough for any reader
// to take a strip at a time, large enough that deflate finds its matches.
constexpr std::size_t kStripBytes = std::size_t{64} << 10;
// Classic TIFF counts bytes in 32 bits.
constexpr std::uint64_t kMaxTiffBytes = 0xFFFFFFFFull;

enum Type : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// A directory entry; a value of more than 4 bytes lies past the pixels.
struct Entry {
  std::uint16_t tag;
  Type type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;  // little-endian, as stored
};

std::vector<std::uint8_t> Shorts(std::initializer_list<std::uint16_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) le::Append16(out, v);
  return out;
}

std::vector<std::uint8_t> Longs(const std::vector<std::uint64_t>& values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) le::Append32(out, std::uint32_t(v));
  return out;
}

// Pixels per centimetre of a pixel `microns` across, as a fraction whose
// terms fit 32 bits: the largest power of ten below a million that keeps it
// so; nothing where none tells it (see ScaleNotCarried).
std::optional<std::pair<std::uint32_t, std::uint32_t>> PixelsPerCentimetre(double microns) {
  const double perCentimetre = 1e4 / microns;
  if (!std::isfinite(perCentimetre)) return std::nullopt;
  std::uint32_t denominator = 1000000;
  while (denominator > 1 && perCentimetre * denominator >= double(kMaxTiffBytes)) denominator /= 10;
  const double numerator = std::round(perCentimetre * denominator);
  if (numerator < 1 || numerator > double(kMaxTiffBytes) || std::abs(numerator / denominator - perCentimetre) > kScaleError * perCentimetre)
    return std::nullopt;
  return std::pair{std::uint32_t(numerator), denominator};
}

std::vector<std::uint8_t> Rational(std::pair<std::uint32_t, std::uint32_t> fraction) {
  std::vector<std::uint8_t> out;
  le::Append32(out, fraction.first);
  le::Append32(out, fraction.second);
  return out;
}

// The scale a TIFF file carries: none where either way cannot be told.
bool Scaled(const OutputFacts& facts) {
  return facts.HasScale() && PixelsPerCentimetre(facts.micronsX) && PixelsPerCentimetre(facts.micronsY);
}

// ImageJ's own lines first, so that it reads the file as its own, then how it was made.
std::string Description(const OutputFacts& facts) {
  std::string text = "ImageJ=1.11a\n";
  if (Scaled(facts)) text += "unit=um\n";
  for (const auto& [key, value] : facts.made) text += key + "=" + value + "\n";
  return text;
}

class Writer final : public RgbWriter {
 public:
  Writer(AtomicOutputFile& out, int width, int height, const OutputFacts& facts)
      : out_(out), width_(width), height_(height), facts_(facts),
        rowsPerStrip_(std::min(TiffStripRows(width), height)) {
    // The header: its first page's place is known at the end.
    static constexpr std::uint8_t kHeader[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    out_.Write(kHeader, sizeof kHeader);
    at_ = sizeof kHeader;
  }

  int BandMultiple() const override { return rowsPerStrip_; }

  void Encode(const core::RasterView& rows, int, EncodedRows& out) const override {
    const std::size_t rowBytes = std::size_t(width_) * 3;
    std::vector<std::uint8_t> bgr(rowBytes), strip;
    out.bytes.clear(), out.pieces.clear();
    for (int top = 0; top < rows.height; top += rowsPerStrip_) {
      const int n = std::min(rowsPerStrip_, rows.height - top);
      strip.resize(rowBytes * std::size_t(n));
      for (int r = 0; r < n; ++r) RgbRow(rows, top + r, bgr.data(), strip.data() + rowBytes * std::size_t(r));
      const std::size_t before = out.bytes.size();
      Deflate(strip, out.bytes);
      out.pieces.push_back(out.bytes.size() - before);
    }
  }

  void Write(const EncodedRows& rows) override {
    std::uint64_t offset = at_;
    for (std::uint64_t piece : rows.pieces) {
      offsets_.push_back(offset), counts_.push_back(piece);
      offset += piece;
    }
    Put(rows.bytes.data(), rows.bytes.size());
  }

  void Finish() override {
    const std::string description = Description(facts_);
    std::vector<Entry> entries = {
        {256, kLong, 1, Longs({std::uint64_t(width_)})},
        {257, kLong, 1, Longs({std::uint64_t(height_)})},
        {258, kShort, 3, Shorts({8, 8, 8})},
        {259, kShort, 1, Shorts({8})},  // Deflate
        {262, kShort, 1, Shorts({2})},  // RGB
        {270, kAscii, std::uint32_t(description.size() + 1), {description.begin(), description.end()}},
        {273, kLong, std::uint32_t(offsets_.size()), Longs(offsets_)},
        {277, kShort, 1, Shorts({3})},
        {278, kLong, 1, Longs({std::uint64_t(rowsPerStrip_)})},
        {279, kLong, std::uint32_t(counts_.size()), Longs(counts_)},
    };
    entries[5].value.push_back(0);
    const bool scaled = Scaled(facts_);
    if (scaled) {
      entries.push_back({282, kRational, 1, Rational(*PixelsPerCentimetre(facts_.micronsX))});
      entries.push_back({283, kRational, 1, Rational(*PixelsPerCentimetre(facts_.micronsY))});
    }
    entries.push_back({284, kShort, 1, Shorts({1})});  // chunky
    if (scaled) entries.push_back({296, kShort, 1, Shorts({3})});  // centimetre
    // No predictor: ImageJ 1.53 undoes horizontal differencing of Deflate RGB strips wrongly.
    WriteDirectory(entries);
  }

 private:
  // Row `y` of the band as RGB.
  void RgbRow(const core::RasterView& rows, int y, std::uint8_t* bgr, std::uint8_t* out) const {
    const std::uint8_t* in = rows.Row(y);
    if (!rows.format->IsBgr24()) {
      core::ReadRowBgr(rows, y, bgr);
      in = bgr;
    }
    for (int x = 0; x < width_; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
  }

  // A strip as one zlib stream, at zlib's fastest level (as PNG is written).
  static void Deflate(const std::vector<std::uint8_t>& strip, std::vector<std::uint8_t>& out) {
    uLongf bound = compressBound(uLong(strip.size()));
    const std::size_t at = out.size();
    out.resize(at + bound);
    if (compress2(out.data() + at, &bound, strip.data(), uLong(strip.size()), 1) != Z_OK) throw std::bad_alloc();
    out.resize(at + bound);
  }

  void Put(const void* data, std::size_t n) {
    if (at_ + n > kMaxTiffBytes) throw Exception("TIFF error: the file would pass 4 GiB");
    out_.Write(data, n);
    at_ += n;
  }

  // Values longer than a field after the pixels, then the directory, and its place in the header.
  void WriteDirectory(std::vector<Entry>& entries) {
    std::vector<std::uint8_t> directory;
    le::Append16(directory, std::uint16_t(entries.size()));
    for (Entry& e : entries) {
      le::Append16(directory, e.tag);
      le::Append16(directory, e.type);
      le::Append32(directory, e.count);
      if (e.value.size() <= 4) {
        e.value.resize(4, 0);
        directory.insert(directory.end(), e.value.begin(), e.value.end());
        continue;
      }
      if (at_ % 2 != 0) Put("", 1);  // values start on a word
      le::Append32(directory, std::uint32_t(at_));
      Put(e.value.data(), e.value.size());
    }
    le::Append32(directory, 0);  // no next page
    if (at_ % 2 != 0) Put("", 1);
    const std::uint64_t place = at_;
    Put(directory.data(), directory.size());
    std::vector<std::uint8_t> first;
    le::Append32(first, std::uint32_t(place));
    out_.WriteAt(4, first.data(), first.size());
  }

  AtomicOutputFile& out_;
  int width_, height_;
  OutputFacts facts_;
  int rowsPerStrip_;
  std::uint64_t at_ = 0;
  std::vector<std::uint64_t> offsets_, counts_;
};

}  // namespace

bool TiffCarriesScale(double microns) { return PixelsPerCentimetre(microns).has_value(); }

int TiffStripRows(int width) { return int(std::max<std::size_t>(kStripBytes / (std::size_t(width) * 3), 1)); }

std::unique_ptr<RgbWriter> TiffWriter(AtomicOutputFile& out, int width, int height, const OutputFacts& facts) {
  return std::make_unique<Writer>(out, width, height, facts);
}

}  // namespace platform
