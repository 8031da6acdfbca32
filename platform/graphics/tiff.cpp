#include "platform/graphics/tiff.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

// Samples are read a band of about this many bytes at a time.
constexpr std::uint64_t kBandBytes = std::uint64_t{4} << 20;

constexpr std::uint16_t Swapped(std::uint16_t v) { return std::uint16_t(v >> 8 | v << 8); }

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

}  // namespace

TiffRows::TiffRows(const std::string& path, const std::optional<core::RangeSpec>& range, std::uint32_t page)
    : path_(path), file_(path) {
  Take(decode::DecodeTiff(file_.Descriptor(), file_.Size(), limits::MaxRasterBytes(), page, path), range);
}

TiffRows::TiffRows(const std::string& path, decode::TiffPage read, const std::optional<core::RangeSpec>& range)
    : path_(path), file_(path) {
  Take(std::move(read), range);
}

void TiffRows::Take(decode::TiffPage read, const std::optional<core::RangeSpec>& range) {
  const std::string& path = path_;
  layout_ = std::move(read.layout);
  samplesFile_ = std::move(read.samples);
  shape_ = BitmapShape{.width = int(layout_.width), .height = int(layout_.height)};
  if (shape_.PixelBytes() > limits::MaxRasterBytes()) throw NotEnoughMemory(shape_.width, shape_.height, path);
  if (samplesFile_) {
    memoryBytes_ = layout_.segments[0].bytes;
    void* mapped = ::mmap(nullptr, std::size_t(memoryBytes_), PROT_READ, MAP_SHARED, samplesFile_->Get(), 0);
    if (mapped == MAP_FAILED) throw NotEnoughMemory(shape_.width, shape_.height, path);
    memory_ = static_cast<const std::uint8_t*>(mapped);
  }
  const int bits = layout_.palette ? 8 : int(layout_.bits);
  if (bits == 16 || range) {  // 8-bit samples by default stay as they are: nothing to count
    core::Histogram histogram(bits);
    const std::uint32_t band = std::uint32_t(std::clamp<std::uint64_t>(kBandBytes / layout_.StoredRowBytes(), 1, layout_.height));
    for (std::uint32_t first = 0; first < layout_.height; first += band)
      ForEachRow(first, std::min(band, layout_.height - first), [&](std::uint32_t, const std::uint16_t* values, std::size_t n) {
        histogram.Add(values, n);
      });
    range_ = core::RangeFor(range, histogram);
    clipped_ = core::ClippedBy(range_, histogram);
  }
  table_ = core::MappingTable(range_, bits);
}

TiffRows::~TiffRows() {
  if (memory_ != nullptr) ::munmap(const_cast<std::uint8_t*>(memory_), std::size_t(memoryBytes_));
}

const std::uint8_t* TiffRows::Stored(std::uint32_t plane, std::uint32_t first, std::uint32_t count,
                                     std::vector<std::uint8_t>& scratch) const {
  const std::uint64_t rowBytes = layout_.StoredRowBytes();
  if (memory_ != nullptr) return memory_ + first * rowBytes;  // lent: the memory file holds them as they are read
  scratch.resize(std::size_t(rowBytes * count));
  const std::uint32_t strips = layout_.Strips(), perStrip = layout_.rowsPerStrip;
  for (std::uint32_t row = first; row < first + count;) {
    const std::uint32_t strip = row / perStrip, inStrip = row % perStrip;
    const std::uint32_t n = std::min(perStrip - inStrip, first + count - row);
    const auto& segment = layout_.segments[std::size_t(plane) * strips + strip];
    if (!file_.ReadAt(segment.offset + inStrip * rowBytes, scratch.data() + (row - first) * rowBytes, std::size_t(n * rowBytes)))
      throw CannotLoad(path_, "its pixel data is truncated");
    row += n;
  }
  return scratch.data();
}

template <class Each>
void TiffRows::ForEachRow(std::uint32_t first, std::uint32_t count, Each each) const {
  const decode::SampleLayout& l = layout_;
  const std::uint32_t planes = l.planar ? l.channels : 1;
  std::vector<std::uint8_t> scratch[3];
  const std::uint8_t* stored[3] = {};
  for (std::uint32_t p = 0; p < planes; ++p) stored[p] = Stored(p, first, count, scratch[p]);
  const std::uint64_t rowBytes = l.StoredRowBytes();
  const std::uint32_t step = l.planar ? 1 : l.samples, bytes = l.BytesPerSample();
  const std::size_t n = std::size_t(l.width) * l.channels;
  std::vector<std::uint16_t> values(n);
  const std::uint16_t flip = l.inverted ? std::uint16_t((1u << l.bits) - 1) : 0;
  for (std::uint32_t r = 0; r < count; ++r) {
    for (std::uint32_t c = 0; c < (l.palette ? 1 : l.channels); ++c) {
      const std::uint8_t* in = stored[l.planar ? c : 0] + r * rowBytes + (l.planar ? 0 : c * bytes);
      const std::size_t stride = std::size_t(step) * bytes;
      std::uint16_t* out = values.data() + c;
      if (l.palette) {
        for (std::uint32_t x = 0; x < l.width; ++x, in += stride)
          for (std::uint32_t k = 0; k < 3; ++k) out[3 * x + k] = std::uint16_t(l.colourMap[k * 256 + *in] >> 8);
      } else if (bytes == 1) {
        for (std::uint32_t x = 0; x < l.width; ++x, in += stride) out[std::size_t(x) * l.channels] = std::uint16_t(*in ^ flip);
      } else {
        for (std::uint32_t x = 0; x < l.width; ++x, in += stride) {
          std::uint16_t v;
          std::memcpy(&v, in, 2);
          out[std::size_t(x) * l.channels] = std::uint16_t((l.swapped ? Swapped(v) : v) ^ flip);
        }
      }
    }
    each(first + r, values.data(), n);
  }
}

core::RasterView TiffRows::Rows(int first, int count, std::vector<std::uint8_t>& buffer) const {
  const std::int64_t rowBytes = shape_.RowBytes();
  buffer.assign(std::size_t(rowBytes * count), 0);  // the rows' padding stays 0
  const std::uint32_t channels = layout_.channels;
  ForEachRow(std::uint32_t(first), std::uint32_t(count), [&](std::uint32_t y, const std::uint16_t* values, std::size_t) {
    std::uint8_t* bgr = buffer.data() + (count - 1 - int(y - std::uint32_t(first))) * rowBytes;  // rows from the bottom
    for (std::uint32_t x = 0; x < layout_.width; ++x, bgr += 3) {
      const std::uint16_t* v = values + std::size_t(x) * channels;
      bgr[2] = table_[v[0]];
      bgr[1] = table_[v[channels == 3 ? 1 : 0]];
      bgr[0] = table_[v[channels == 3 ? 2 : 0]];
    }
  });
  return shape_.View(buffer.data(), count);
}

TBitmap TiffRows::Whole() const {
  TBitmap bitmap(shape_, path_);
  const core::RasterView raster = bitmap.Raster();
  std::vector<std::uint8_t> band;
  const int rows = int(std::clamp<std::uint64_t>(kBandBytes / std::uint64_t(shape_.RowBytes()), 1, std::uint64_t(shape_.height)));
  for (int first = 0; first < shape_.height; first += rows) {
    const int n = std::min(rows, shape_.height - first);
    const core::RasterView read = Rows(first, n, band);
    for (int r = 0; r < n; ++r) std::memcpy(raster.Row(first + r), read.Row(r), std::size_t(shape_.RowBytes()));
  }
  return bitmap;
}

std::string TiffRows::Description() const {
  const decode::SampleLayout& l = layout_;
  const std::string colours = l.palette ? "palette" : l.channels == 3 ? "rgb" : l.inverted ? "grey (min-is-white)" : "grey";
  return "tiff " + std::to_string(l.palette ? 8 : l.bits) + "-bit " + colours + " " + CompressionName(l.compression) +
         " page " + std::to_string(l.page + 1) + "/" + std::to_string(l.pages);
}

}  // namespace platform
