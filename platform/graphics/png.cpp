#include "platform/graphics/png.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/rgb_output.h"
#include "platform/program/cpus.h"
#include "platform/program/in_order.h"

namespace platform {

namespace {

// Rows are deflated in bands of about this many filtered bytes, each band on
// a thread of its own (as pigz does), small enough that a paste starts soon.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;
// A band is deflated in blocks of about this many filtered bytes, each from
// a fresh history and at fixed rows, so that the file's bytes depend on the
// picture alone, never on how its rows were banded: large enough that the
// history lost at a block's start costs little.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
// Bands deflated ahead of the one being written, for each thread: bounds the
// memory held while the output is slower than the threads.
constexpr std::size_t kBandsAheadPerThread = 2;
// zlib takes at most 4 GiB a call: a row must fit with its deflated size.
constexpr std::size_t kMaxRowBytes = std::size_t{1} << 30;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// A PNG chunk from its pieces, written as they are: length, type, data, CRC.
void WriteChunk(ByteSink& out, const char* type, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> pieces) {
  std::size_t length = 0;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  for (const auto& [data, n] : pieces) {
    length += n;
    crc = crc32_z(crc, data, n);
  }
  std::vector<std::uint8_t> head;
  Put32(head, std::uint32_t(length));
  head.insert(head.end(), type, type + 4);
  out.Write(head.data(), head.size());
  for (const auto& [data, n] : pieces)
    if (n > 0) out.Write(data, n);
  std::vector<std::uint8_t> tail;
  Put32(tail, std::uint32_t(crc));
  out.Write(tail.data(), tail.size());
}

// Whole pixels per metre of a pixel `microns` across, at most 2^31 - 1 as
// PNG has them; nothing where none tells it (see ScaleNotCarried).
std::optional<std::uint32_t> PixelsPerMetre(double microns) {
  const double perMetre = 1e6 / microns;
  if (!std::isfinite(perMetre) || !(perMetre >= 0.5) || perMetre >= 0x7FFFFFFF + 0.5) return std::nullopt;
  const double whole = std::round(perMetre);
  if (std::abs(whole - perMetre) > kScaleError * perMetre) return std::nullopt;
  return std::uint32_t(whole);
}

// One band deflated: raw deflate data that ends on a byte boundary (the last
// band's with the final block), and the Adler-32 of its filtered bytes.
struct Band {
  std::vector<std::uint8_t> deflated;
  uLong adler = 1;
  std::size_t filteredBytes = 0;
};

// Rows [first, end) as PNG stores them: a filter byte (1, "sub": each byte
// less the one three before it) and red, green, blue; deflated at zlib's
// fastest level, most of its gain on photographs at a fraction of its
// default cost.
void DeflateBand(const core::RasterView& raster, int first, int end, bool last, Band& band) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } ending{z};
  const std::size_t rowBytes = 1 + std::size_t(raster.width) * 3;
  std::vector<std::uint8_t> bgr(std::size_t(raster.width) * 3), row(rowBytes);
  band.adler = adler32(0, nullptr, 0);
  band.deflated.resize(deflateBound(&z, uLong(rowBytes) * uLong(end - first)) + 64);
  z.next_out = band.deflated.data();
  z.avail_out = uInt(band.deflated.size());
  const bool direct = raster.format->IsBgr24();
  for (int y = first; y < end; ++y) {
    const std::uint8_t* in = raster.Row(y);
    if (!direct) {
      core::ReadRowBgr(raster, y, bgr.data());
      in = bgr.data();
    }
    row[0] = 1;
    std::uint8_t before[3] = {0, 0, 0};
    for (int x = 0; x < raster.width; ++x, in += 3) {
      const std::uint8_t rgb[3] = {in[2], in[1], in[0]};
      for (int c = 0; c < 3; ++c) row[1 + 3 * std::size_t(x) + std::size_t(c)] = std::uint8_t(rgb[c] - before[c]);
      std::memcpy(before, rgb, 3);
    }
    band.adler = adler32_z(band.adler, row.data(), rowBytes);
    z.next_in = row.data();
    z.avail_in = uInt(rowBytes);
    const bool lastRow = y + 1 == end;
    const int flush = !lastRow ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR || z.avail_in != 0 || (flush == Z_FINISH && status != Z_STREAM_END))
      throw Exception("PNG error: the compressor stopped");  // deflateBound makes room for everything
  }
  band.deflated.resize(band.deflated.size() - z.avail_out);
  band.filteredBytes = rowBytes * std::size_t(end - first);
}


// The signature and the header of an 8-bit RGB picture.
void BeginPng(ByteSink& out, int width, int height) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.Write(kSignature, sizeof kSignature);
  std::vector<std::uint8_t> header;
  Put32(header, std::uint32_t(width));
  Put32(header, std::uint32_t(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits a channel, RGB, deflate, adaptive filters, no interlace
  WriteChunk(out, "IHDR", {{header.data(), header.size()}});
  if (std::size_t(width) * 3 + 1 > kMaxRowBytes) throw Exception("PNG error: a row of " + std::to_string(width) + " pixels is too long");
}

// One zlib stream over the IDAT chunks: its header, the blocks' deflate
// data, the Adler-32 of all filtered bytes, combined from the bands' own. An
// IDAT chunk a block, so that the chunks, as the blocks, are the picture's
// alone.
class IdatStream {
 public:
  explicit IdatStream(ByteSink& out) : out_(out) {}
  void Put(const EncodedRows& band, bool last) {
    static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // 32 KiB window, fastest level
    adler_ = adler32_combine(adler_, band.adler, z_off_t(band.plainBytes));
    const std::uint8_t trailer[4] = {std::uint8_t(adler_ >> 24), std::uint8_t(adler_ >> 16), std::uint8_t(adler_ >> 8),
                                     std::uint8_t(adler_)};
    std::size_t at = 0;
    for (std::size_t i = 0; i < band.pieces.size(); ++i) {
      const bool end = last && i + 1 == band.pieces.size();
      WriteChunk(out_, "IDAT", {{kZlibHeader, first_ ? 2 : 0}, {band.bytes.data() + at, std::size_t(band.pieces[i])}, {trailer, end ? 4 : 0}});
      at += std::size_t(band.pieces[i]);
      first_ = false;
    }
  }

 private:
  ByteSink& out_;
  uLong adler_ = 1;
  bool first_ = true;
};

class Writer final : public RgbWriter {
 public:
  Writer(ByteSink& out, int width, int height, const OutputFacts& facts)
      : out_(out), idat_(out), height_(height), blockRows_(PngBlockRows(width)), rowBytes_(1 + std::uint64_t(width) * 3) {
    BeginPng(out, width, height);
    const auto perMetreX = PixelsPerMetre(facts.micronsX), perMetreY = PixelsPerMetre(facts.micronsY);
    if (facts.HasScale() && perMetreX && perMetreY) {
      std::vector<std::uint8_t> physical;
      Put32(physical, *perMetreX);
      Put32(physical, *perMetreY);
      physical.push_back(1);
      WriteChunk(out, "pHYs", {{physical.data(), physical.size()}});
    }
    // Each fact as international text: keyword, no compression, no language, UTF-8.
    for (const auto& [key, value] : facts.made) {
      std::vector<std::uint8_t> text(key.begin(), key.end());
      text.insert(text.end(), {0, 0, 0, 0, 0});
      text.insert(text.end(), value.begin(), value.end());
      WriteChunk(out, "iTXt", {{text.data(), text.size()}});
    }
  }

  int BandMultiple() const override { return blockRows_; }

  void Encode(const core::RasterView& rows, int first, EncodedRows& out) const override {
    out.bytes.clear();
    out.pieces.clear();
    out.adler = 1;
    out.plainBytes = 0;
    Band block;
    for (int top = 0; top < rows.height; top += blockRows_) {
      const int end = std::min(top + blockRows_, rows.height);
      DeflateBand(rows, top, end, first + end == height_, block);
      out.bytes.insert(out.bytes.end(), block.deflated.begin(), block.deflated.end());
      out.pieces.push_back(block.deflated.size());
      out.adler = std::uint32_t(adler32_combine(out.adler, block.adler, z_off_t(block.filteredBytes)));
      out.plainBytes += block.filteredBytes;
    }
  }

  void Write(const EncodedRows& rows) override {
    written_ += rows.plainBytes / rowBytes_;
    idat_.Put(rows, written_ == std::uint64_t(height_));
  }

  void Finish() override { WriteChunk(out_, "IEND", {}); }

 private:
  ByteSink& out_;
  IdatStream idat_;
  int height_, blockRows_;
  std::uint64_t rowBytes_, written_ = 0;  // rows written
};

}  // namespace

bool PngCarriesScale(double microns) { return PixelsPerMetre(microns).has_value(); }

int PngBlockRows(int width) { return int(std::max<std::size_t>(kBlockBytes / (1 + std::size_t(width) * 3), 1)); }

std::unique_ptr<RgbWriter> PngWriter(ByteSink& out, int width, int height, const OutputFacts& facts) {
  return std::make_unique<Writer>(out, width, height, facts);
}

void EncodePng(const TBitmap& bitmap, ByteSink& out) try {
  if (bitmap.Empty()) return;
  const core::RasterView raster = bitmap.Raster();
  WriteWhole(*PngWriter(out, raster.width, raster.height, {}), raster);
} catch (const std::bad_alloc&) {
  throw Exception("PNG error: out of memory");
}

void WriteWhole(RgbWriter& writer, const core::RasterView& raster) {
  const std::size_t rowBytes = 1 + std::size_t(raster.width) * 3;  // as PNG filters it
  const int multiple = writer.BandMultiple();
  const int rowsPerBand =
      std::max(1, int(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, std::size_t(raster.height))) / multiple) * multiple;
  const int bands = (raster.height + rowsPerBand - 1) / rowsPerBand;
  const unsigned cpus = UsableCpus();
  const unsigned threads = cpus < 2 ? 0 : std::min(cpus, unsigned(bands));  // on one CPU, here
  InOrder<EncodedRows> encoded(std::size_t(bands), threads, kBandsAheadPerThread * std::max(threads, 1u),
                               [&](std::size_t i, EncodedRows& band) {
                                 writer.Encode(raster.Rows(int(i) * rowsPerBand, rowsPerBand), int(i) * rowsPerBand, band);
                               });
  for (std::size_t i = 0; i < encoded.Count(); ++i) writer.Write(encoded.Take(i));
  writer.Finish();
}

}  // namespace platform
