#include "platform/decode/confined/tiff.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text.h"
#include "platform/decode/confined/channel_plane.h"
#include "platform/decode/kinds.h"
#include "platform/decode/limits.h"

namespace platform::decode {

namespace {

// The compressions read, by their TIFF codes.
constexpr std::uint16_t kReadCompressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                               COMPRESSION_DEFLATE, COMPRESSION_PACKBITS};
// Decoded rows gather in a buffer of this size before they are written.
constexpr std::size_t kWriteBytes = std::size_t{4} << 20;
// libtiff may allocate no more than this at once (a strip, a tile, a table).
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{1} << 30;

// The file, read by offset; libtiff never maps it.
struct Input {
  int fd;
  std::uint64_t size;
  std::uint64_t at = 0;
};

tmsize_t ReadInput(thandle_t handle, void* buffer, tmsize_t n) {
  auto* in = static_cast<Input*>(handle);
  auto* out = static_cast<std::uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(in->fd, out + done, std::size_t(n - done), off_t(in->at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
    in->at += std::uint64_t(got);
  }
  return done;
}
tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekInput(thandle_t handle, toff_t offset, int whence) {
  auto* in = static_cast<Input*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? in->at : whence == SEEK_END ? in->size : 0;
  in->at = base + offset;
  return in->at;
}
int CloseNothing(thandle_t) { return 0; }
toff_t SizeOfInput(thandle_t handle) { return static_cast<Input*>(handle)->size; }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// libtiff's first error, kept for the reason of a refusal.
int KeepFirst(TIFF*, void* kept, const char*, const char* format, va_list arguments) {
  auto& message = *static_cast<std::string*>(kept);
  if (message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    message = text;
  }
  return 1;  // handled: nothing on standard error
}
// libtiff's first error, and its first warning since the last look (a
// broken chain of pages is only a warning to it).
struct Said {
  std::string error, warning;
};
int KeepError(TIFF* tif, void* said, const char* module, const char* format, va_list arguments) {
  return KeepFirst(tif, &static_cast<Said*>(said)->error, module, format, arguments);
}
int KeepWarning(TIFF* tif, void* said, const char* module, const char* format, va_list arguments) {
  return KeepFirst(tif, &static_cast<Said*>(said)->warning, module, format, arguments);
}

std::string CodecName(std::uint16_t compression) {
  if (const TIFFCodec* codec = TIFFFindCODEC(compression)) return codec->name;
  return "code " + std::to_string(compression);
}

std::string PhotometricName(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return "CMYK";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "Lab";
    case PHOTOMETRIC_MASK:
      return "a mask";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv";
    case PHOTOMETRIC_CFA:
      return "a colour filter array";
  }
  return "code " + std::to_string(photometric);
}

std::string ColoursNotRead(std::uint16_t photometric) {
  return "its colours (" + PhotometricName(photometric) + ") are not read: only grey, RGB and palette pictures";
}

// Where decoded rows go, one after the other from the top.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Room for the next row; false from RowDone where it cannot be taken.
  virtual std::uint8_t* NextRow() = 0;
  virtual bool RowDone() = 0;
};

// Writes the decoded rows to the memory file, a few megabytes at a time.
class Output final : public RowSink {
 public:
  Output(int fd, std::uint64_t rowBytes) : fd_(fd), rowBytes_(rowBytes) { buffer_.reserve(kWriteBytes + rowBytes); }
  std::uint8_t* NextRow() override {
    buffer_.resize(buffer_.size() + rowBytes_);
    return buffer_.data() + buffer_.size() - rowBytes_;
  }
  bool RowDone() override { return buffer_.size() < kWriteBytes || Flush(); }
  bool Flush() {
    for (std::size_t done = 0; done < buffer_.size();) {
      const ssize_t put = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, off_t(written_ + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += std::size_t(put);
    }
    written_ += buffer_.size();
    buffer_.clear();
    return true;
  }
  std::uint64_t Written() const { return written_; }

 private:
  int fd_;
  std::uint64_t rowBytes_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
};

// One decoded row (per plane where planar) as a chunky row of the samples
// the page uses, as stored: a palette's indices, min-is-white values as
// they are (the program maps both, as it does samples it reads in the file).
// `planes[c]` is where channel c's samples start and `step` how many samples
// apart they lie.
void GatherRow(const SampleLayout& l, const std::uint8_t* const* planes, std::uint32_t step, std::uint8_t* out) {
  const std::uint32_t used = l.palette ? 1 : l.channels, bytes = l.BytesPerSample();
  for (std::uint32_t x = 0; x < l.width; ++x)
    for (std::uint32_t c = 0; c < used; ++c) std::memcpy(out + (std::size_t(x) * used + c) * bytes, planes[c] + std::size_t(x) * step * bytes, bytes);
}

// Rows [0, n) of decoded samples, `rowBytes` apart in each plane (one plane
// unless planar), gathered and written.
bool WriteRows(const SampleLayout& l, const std::vector<std::vector<std::uint8_t>>& planes, std::uint64_t rowBytes,
               std::uint32_t n, RowSink& out) {
  const std::uint32_t step = l.planar ? 1 : l.samples;
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::uint8_t* starts[3];
    for (std::uint32_t c = 0; c < l.channels; ++c)
      starts[c] = l.planar ? planes[c].data() + r * rowBytes : planes[0].data() + r * rowBytes + c * l.BytesPerSample();
    GatherRow(l, starts, step, out.NextRow());
    if (!out.RowDone()) return false;
  }
  return true;
}

// The maximum of each grey sample over the planes of a stack, their rows
// taken in turn: whole numbers, signed or not, each min-is-white sample as
// the value it stands for; the result in this machine's byte order.
class Projector final : public RowSink {
 public:
  Projector(const SampleLayout& first)
      : width_(first.width), bytes_(first.BytesPerSample()), signed_(first.isSigned),
        maximum_(std::size_t(first.width) * first.height * first.BytesPerSample()), row_(std::size_t(first.width) * bytes_) {}

  // The next plane's rows follow.
  void Plane(bool inverted, bool first) { inverted_ = inverted, first_ = first, at_ = 0; }
  std::uint8_t* NextRow() override { return row_.data(); }
  bool RowDone() override {
    if (bytes_ == 2) {
      Take<std::uint16_t>();
    } else {
      Take<std::uint8_t>();
    }
    at_ += width_;
    return true;
  }
  const std::vector<std::uint8_t>& Maximum() const { return maximum_; }

 private:
  template <class Word>
  void Take() {
    Word* into = reinterpret_cast<Word*>(maximum_.data()) + at_;
    const Word* row = reinterpret_cast<const Word*>(row_.data());
    for (std::size_t x = 0; x < width_; ++x) {
      const Word w = inverted_ ? Word(~row[x]) : row[x];
      const bool greater = signed_ ? std::make_signed_t<Word>(w) > std::make_signed_t<Word>(into[x]) : w > into[x];
      if (first_ || greater) into[x] = w;
    }
  }

  std::size_t width_, bytes_;
  bool signed_, inverted_ = false, first_ = true;
  std::vector<std::uint8_t> maximum_, row_;
  std::size_t at_ = 0;  // the sample the next row starts at
};

// The page to read: its number, and the plane it holds where one was asked for.
struct Target {
  std::uint32_t page = 0;
  std::optional<ChannelPlane> plane;
  bool channelAsked = false;
};

class Reader {
 public:
  // `hashSalt` is for reading the first page's description.
  Reader(TIFF* tif, Said& said, unsigned long hashSalt) : tif_(tif), said_(said), error_(said.error), hashSalt_(hashSalt) {}

  TiffOutcome Read(std::uint64_t fileSize, int output, std::uint64_t maxRasterBytes, const Target& target) {
    SampleLayout l;
    if (auto refused = Prepare(fileSize, maxRasterBytes, target, l)) return std::move(*refused);
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fillOrder);
    // Only where the stored bytes are the samples may the program read them where they lie.
    if (!TIFFIsTiled(tif_) && l.compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB) return InFile(l, fileSize);
    return Decoded(l, output);
  }

  // The maximum over the stack whose Z-planes lie on `stackPages` of this
  // file, each plane read in turn (a grey page of whole numbers, the size
  // and samples of its Z-plane 0's), written to `output`.
  TiffOutcome ReadMaximum(std::uint64_t fileSize, int output, std::uint64_t maxRasterBytes, const ChannelPlane& plane,
                          bool channelAsked) {
    std::vector<std::uint32_t> sorted = plane.stackPages;
    std::sort(sorted.begin(), sorted.end());
    if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end())
      return Fail("its description puts two of its Z-planes on page " + std::to_string(std::uint64_t(*twice) + 1));
    SampleLayout first;
    std::optional<Projector> projector;
    for (std::uint32_t z = 0; z < plane.stackPages.size(); ++z) {
      ChannelPlane at = plane;
      at.z = z, at.page = plane.stackPages[z];
      SampleLayout l;
      if (auto refused = Prepare(fileSize, maxRasterBytes, {at.page, at, channelAsked}, l)) return std::move(*refused);
      if (z == 0) {
        if (l.channels != 1 || l.palette || l.isFloat) return Fail("a maximum projection reads grey pages of whole numbers only");
        first = l;
        projector.emplace(first);
      } else if (l.width != first.width || l.height != first.height || l.bits != first.bits || l.isSigned != first.isSigned ||
                 l.channels != 1 || l.palette || l.isFloat) {
        return Fail("its Z-plane " + std::to_string(z) + " differs from its Z-plane 0 in size or samples");
      }
      projector->Plane(l.inverted, z == 0);
      if (!(TIFFIsTiled(tif_) ? DecodeTiles(l, *projector) : DecodeStrips(l, *projector))) return Fail("its pixel data cannot be read");
    }
    Output out(output, std::uint64_t(first.width) * first.BytesPerSample());
    const std::vector<std::uint8_t>& maximum = projector->Maximum();
    for (std::size_t at = 0; at < maximum.size(); at += std::size_t(first.width) * first.BytesPerSample()) {
      std::memcpy(out.NextRow(), maximum.data() + at, std::size_t(first.width) * first.BytesPerSample());
      if (!out.RowDone()) return Fail("its samples cannot be handed over (" + std::string(std::strerror(errno)) + ")");
    }
    if (!out.Flush()) return Fail("its samples cannot be handed over (" + std::string(std::strerror(errno)) + ")");
    first.source = SampleLayout::Source::kMemory;
    first.samples = 1;
    first.planar = first.swapped = first.inverted = false;
    first.rowsPerStrip = first.height;
    first.segments = {{0, out.Written()}};
    first.projected = first.sizeZ;
    return {std::move(first), {}};
  }

  // How many pages the file has; a refusal where that cannot be told.
  std::optional<TiffOutcome> CountPages(std::uint32_t& pages) {
    if (pages_) {  // counted once: a stack's every plane would walk the whole chain again
      pages = *pages_;
      return std::nullopt;
    }
    said_.warning.clear();
    pages = TIFFNumberOfDirectories(tif_);
    // A loop, or a page past the end: the pages it has cannot be told.
    if (!said_.warning.empty()) return Fail("its chain of pages is broken (" + said_.warning + ")");
    if (pages == 0) return Fail("it has no page");
    pages_ = pages;
    return std::nullopt;
  }

  // The first page's description ("" where it has none); a refusal where the page cannot be read.
  std::optional<TiffOutcome> FirstDescription(std::string_view& description) {
    if (!TIFFSetDirectory(tif_, 0)) return Fail("its page 1 cannot be read");
    description = Description();
    return std::nullopt;
  }

 private:
  // The target's page opened and its tags taken and checked, none of its samples read; a refusal where it cannot be read.
  std::optional<TiffOutcome> Prepare(std::uint64_t fileSize, std::uint64_t maxRasterBytes, const Target& target, SampleLayout& l) {
    if (auto refused = OpenPage(target, l)) return refused;
    if (auto refused = TakeTags(l)) return std::move(*refused);
    // ImageJ and Bio-Formats store 8-bit channels as palette pages: there the
    // colour map is only how the writer shows them, and the indices are the samples.
    if (l.palette && described_ != PlaneSource::kPages) l.palette = false, l.channels = 1;
    if (target.plane) {
      if (const auto refused = TakePlane(*target.plane, target.channelAsked, l); !refused.empty()) return Fail(refused);
    }
    TakePixelSize(target.plane ? &*target.plane : described_ != PlaneSource::kPages ? &describedPlane_ : nullptr, l);
    const std::string size = std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels";
    const std::uint64_t rasterBytes = ((std::uint64_t(l.width) * 3 + 3) & ~std::uint64_t{3}) * l.height;  // as the program holds it
    if (rasterBytes > maxRasterBytes) return Fail("a picture of " + size + " is larger than this machine reads");
    const std::uint64_t samplesBytes = std::uint64_t(l.width) * l.height * l.samples * l.BytesPerSample();
    if (l.compression != COMPRESSION_NONE && samplesBytes > limits::kAlwaysAllowedTiffSamples &&
        samplesBytes / limits::kMaxTiffExpansion > fileSize)
      return Fail("its compressed data (" + std::to_string(fileSize) + " bytes) is too short for a picture of " + size);
    if (const std::string refused = CheckTables(l); !refused.empty()) return Fail(refused);
    return std::nullopt;
  }

  // Opens the target's page; a refusal where it cannot.
  std::optional<TiffOutcome> OpenPage(const Target& target, SampleLayout& l) {
    if (auto refused = CountPages(l.pages)) return refused;
    if (target.plane) {
      described_ = target.plane->source;
    } else if (TIFFCurrentDirectory(tif_) == 0) {  // as opened: a page of a pair is page 1
      described_ = DescribedBy(Description(), hashSalt_);
      // A pair's picture takes its pixel size from what the description says of the file's first plane.
      if (described_ != PlaneSource::kPages) {
        if (auto first = FindChannelPlane(Description(), l.pages, PlaneWanted{}, hashSalt_).plane) describedPlane_ = std::move(*first);
      }
    }
    const std::uint32_t page = target.page;
    if (page >= l.pages) return Fail("it has " + std::to_string(l.pages) + " pages, no page " + std::to_string(page + 1));
    if (!GoToPage(page)) return Fail("its page " + std::to_string(page + 1) + " cannot be read");
    l.page = page;
    return std::nullopt;
  }

  // A page a few after the one open is reached from it, any other from the
  // first (libtiff walks the chain from there): a stack's planes in one walk.
  bool GoToPage(std::uint32_t page) {
    constexpr tdir_t kSteps = 16;  // pages read whole on the way cost more than their places alone
    const tdir_t open = TIFFCurrentDirectory(tif_);
    if (page < open || page - open > kSteps || open == tdir_t(-1)) return TIFFSetDirectory(tif_, tdir_t(page));
    for (tdir_t at = open; at < page; ++at)
      if (!TIFFReadDirectory(tif_)) return false;
    return TIFFCurrentDirectory(tif_) == page;
  }

  // The open page's description, "" where it has none.
  std::string_view Description() const {
    const char* description = nullptr;
    TIFFGetField(tif_, TIFFTAG_IMAGEDESCRIPTION, &description);
    return description ? description : "";
  }

  // The page's tags into the layout; a refusal for a kind of page not read.
  std::optional<TiffOutcome> TakeTags(SampleLayout& l) {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0xFFFF, planar = PLANARCONFIG_CONTIG,
                  compression = COMPRESSION_NONE;
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric))
      photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;  // as readers take a page without it
    // LogLuv's samples are signed or floating-point by its own encoding: its colours are what is not read.
    if (photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV) return Fail(ColoursNotRead(photometric));
    if (format == SAMPLEFORMAT_IEEEFP) {
      if (bits != 32)
        return Fail("its samples are " + std::to_string(bits) + "-bit floating-point numbers: only 32-bit ones, and 8- and 16-bit whole numbers, are read; "
                    "convert them to 32-bit ones first");
      if (photometric != PHOTOMETRIC_MINISBLACK || samples != 1)
        return Fail("its floating-point samples are not one grey channel: only grey ones are read");
    } else {
      if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT)
        return Fail("its sample format " + std::to_string(format) + " is not read: only 8- and 16-bit whole numbers and 32-bit floating-point ones");
      // ImageJ opens such pages and saves them as it shows them: 8-bit, 16-bit, or floating-point for 32 bits.
      const std::string saved = bits < 8    ? "8-bit samples"
                                : bits < 16  ? "16-bit samples"
                                : bits == 32 ? "32-bit floating-point samples, which are read"
                                             : "";
      if (bits != 8 && bits != 16)
        return Fail("its samples have " + std::to_string(bits) + (bits == 1 ? " bit" : " bits") + ": only 8- and 16-bit whole numbers are read" +
                    (saved.empty() ? "" : "; ImageJ converts it: open it there and save it as TIFF (" + saved + ")"));
    }
    if (format == SAMPLEFORMAT_INT && photometric == PHOTOMETRIC_PALETTE) return Fail("its palette's indices are signed");
    if (std::find(std::begin(kReadCompressions), std::end(kReadCompressions), compression) == std::end(kReadCompressions))
      return Fail("its compression (" + CodecName(compression) + ") is not read: convert it with `tiffcp -c none`");
    l.photometric = photometric, l.compression = compression, l.bits = bits, l.samples = samples;
    l.isSigned = format == SAMPLEFORMAT_INT;
    l.isFloat = format == SAMPLEFORMAT_IEEEFP;
    l.bigEndian = TIFFIsBigEndian(tif_), l.bigTiff = TIFFIsBigTIFF(tif_);
    if (const std::string refused = TakeColours(l); !refused.empty()) return Fail(refused);
    if (samples > limits::kMaxTiffSamples) return Fail(std::to_string(samples) + " samples a pixel are not read");
    if (width == 0 || height == 0 || width > limits::kMaxTiffSide || height > limits::kMaxTiffSide)
      return Fail("a page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is not read");
    l.width = width, l.height = height;
    l.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
    return std::nullopt;
  }

  // The channels the page's colours use, min-is-white and a palette's colour map; why they are not read.
  std::string TakeColours(SampleLayout& l) const {
    switch (l.photometric) {
      case PHOTOMETRIC_MINISWHITE:
        l.inverted = true;
        [[fallthrough]];
      case PHOTOMETRIC_MINISBLACK:
        l.channels = 1;
        return {};
      case PHOTOMETRIC_RGB:
        if (l.samples < 3) return "it is an RGB picture of " + std::to_string(l.samples) + " samples a pixel";
        l.channels = 3;
        return {};
      case PHOTOMETRIC_PALETTE: {
        if (l.bits != 8 || l.samples != 1) return "a palette picture of " + std::to_string(l.bits) + "-bit indices is not read: only 8-bit ones";
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue)) return "its palette has no colour map";
        std::copy_n(red, 256, l.colourMap.begin());
        std::copy_n(green, 256, l.colourMap.begin() + 256);
        std::copy_n(blue, 256, l.colourMap.begin() + 512);
        l.palette = true;
        l.channels = 3;
        return {};
      }
    }
    return ColoursNotRead(std::uint16_t(l.photometric));
  }

  // What the layout records of the channel's plane; why the page does not fit it.
  // A pair's picture (no channel asked for) keeps its colours and records only its plane.
  std::string TakePlane(const ChannelPlane& plane, bool channelAsked, SampleLayout& l) const {
    if (plane.width && plane.height && (*plane.width != l.width || *plane.height != l.height))
      return "its OME-XML gives " + std::to_string(*plane.width) + " x " + std::to_string(*plane.height) + " pixels, but its page " +
             std::to_string(l.page + 1) + " has " + std::to_string(l.width) + " x " + std::to_string(l.height);
    l.plane = plane.plane, l.planeSource = plane.source;
    l.z = plane.z, l.t = plane.t, l.sizeZ = plane.sizeZ, l.sizeT = plane.sizeT;
    if (!channelAsked) return {};
    if (l.channels != 1) return "its channel " + std::to_string(plane.channel) + " is a colour page: channels are read from grey pages";
    l.channel = plane.channel, l.channelCount = plane.channels;
    l.channelName = plane.name;
    return {};
  }

  // The pixel's size: OME-XML's; else the page's resolution where it names
  // its unit (centimetres, inches); else the resolution in ImageJ's unit
  // (ImageJ writes none in the tag). Nothing where none is given, nor, as
  // ImageJ takes it, for 72 pixels an inch across: what programs that know
  // no scale write, a screen's, not a microscope's.
  void TakePixelSize(const ChannelPlane* plane, SampleLayout& l) const {
    if (plane && plane->pixelSize.Given()) {
      l.pixelSize = plane->pixelSize;
      return;
    }
    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_NONE;
    if (!TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &y) || !std::isfinite(x) ||
        !std::isfinite(y) || !(x > 0) || !(y > 0))
      return;
    TIFFGetField(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);  // as stored: a default of inches is no scale
    if (unit == RESUNIT_INCH && x == 72.0f) return;
    const std::string name = unit == RESUNIT_CENTIMETER ? "cm"
                             : unit == RESUNIT_INCH     ? "inch"
                             : plane && plane->source == PlaneSource::kImageJ ? plane->imageJUnit
                                                                               : "";
    if (!name.empty()) l.pixelSize = {1.0 / double(x), 1.0 / double(y), name, name};
  }

  // Why the page's strip or tile table cannot be read ("" where it can): too
  // long; tiles of more than a few megabytes that reach past the page's
  // sides (each is decoded whole, whatever the page shows of it); or a strip
  // without a place in the file, as libtiff leaves those a short table does
  // not give (at offset 0, in the file's header).
  std::string CheckTables(const SampleLayout& l) const {
    const bool tiled = TIFFIsTiled(tif_);
    const std::string what = tiled ? "tile" : "strip";
    const std::uint64_t count = tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    if (count > limits::kMaxTiffStrips)
      return "its " + std::to_string(count) + " " + what + "s are more than are read (at most " + std::to_string(limits::kMaxTiffStrips) + ")";
    if (tiled) {
      std::uint32_t width = 0, length = 0;
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &width);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &length);
      const auto padded = [](std::uint64_t side) { return (side + 15) / 16 * 16; };  // tiles are multiples of 16
      const std::uint64_t bytes = std::uint64_t(width) * length * (l.planar ? 1 : l.samples) * l.BytesPerSample();
      if (width == 0 || length == 0 ||
          (bytes > limits::kAlwaysAllowedTiffSamples && (width > padded(l.width) || length > padded(l.height))))
        return "its tiles of " + std::to_string(width) + " x " + std::to_string(length) + " pixels do not fit its page of " +
               std::to_string(l.width) + " x " + std::to_string(l.height);
    }
    const std::uint64_t header = l.bigTiff ? 16 : 8;
    const std::uint32_t planes = l.planar ? l.samples : 1;
    for (std::uint32_t i = 0; i < count; ++i)
      if (TIFFGetStrileOffset(tif_, i) < header)
        return "its " + what + " table does not cover its " + std::to_string(planes) + (planes == 1 ? " plane" : " planes") + " of " +
               std::to_string(count / planes) + " " + what + (count / planes == 1 ? "" : "s") + ": " + what + " " +
               std::to_string(i + 1) + " has no place in the file";
    return {};
  }

  TiffOutcome Fail(std::string why) const {
    if (!error_.empty()) why += " (" + error_ + ")";
    return {std::nullopt, std::move(why)};
  }

  // Uncompressed strips: where each lies in the file, for the program to read.
  TiffOutcome InFile(SampleLayout& l, std::uint64_t fileSize) {
    l.source = SampleLayout::Source::kFile;
    l.swapped = TIFFIsByteSwapped(tif_) && l.bits > 8;
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
    l.rowsPerStrip = std::clamp<std::uint32_t>(rows, 1, l.height);
    std::uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(tif_, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif_, TIFFTAG_STRIPBYTECOUNTS, &counts))
      return Fail("it gives no place for its strips");
    const std::uint64_t strips = std::uint64_t(l.planar ? l.samples : 1) * l.Strips();
    if (TIFFNumberOfStrips(tif_) != strips) return Fail("it has " + std::to_string(TIFFNumberOfStrips(tif_)) + " strips, not " + std::to_string(strips));
    for (std::uint64_t s = 0; s < strips; ++s) {
      const std::uint32_t first = std::uint32_t(s % l.Strips()) * l.rowsPerStrip;
      const std::uint64_t need = std::uint64_t(std::min(l.rowsPerStrip, l.height - first)) * l.StoredRowBytes();
      if (offsets[s] > fileSize || need > fileSize - offsets[s])
        return Fail("its strip " + std::to_string(s + 1) + " lies past the end of the file");
      if (counts[s] < need)
        return Fail("its strip " + std::to_string(s + 1) + " holds " + std::to_string(counts[s]) + " bytes, not the " +
                    std::to_string(need) + " of its rows");
      l.segments.push_back({offsets[s], need});
    }
    return {std::move(l), {}};
  }

  // Compressed or tiled: decoded here into chunky rows of the samples the
  // page uses, in this machine's byte order, written to the memory file.
  TiffOutcome Decoded(SampleLayout& l, int output) {
    const std::uint32_t used = l.palette ? 1 : l.channels;
    const std::uint64_t rowBytes = std::uint64_t(l.width) * used * l.BytesPerSample();
    Output out(output, rowBytes);
    const bool ok = TIFFIsTiled(tif_) ? DecodeTiles(l, out) : DecodeStrips(l, out);
    if (!ok) return Fail("its pixel data cannot be read");
    if (!out.Flush()) return Fail("its samples cannot be handed over (" + std::string(std::strerror(errno)) + ")");
    SampleLayout plain = l;
    plain.source = SampleLayout::Source::kMemory;
    plain.samples = used;
    plain.planar = plain.swapped = false;
    plain.rowsPerStrip = l.height;
    plain.segments = {{0, out.Written()}};
    return {std::move(plain), {}};
  }

  bool DecodeStrips(const SampleLayout& l, RowSink& out) {
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
    const std::uint32_t perStrip = std::clamp<std::uint32_t>(rows, 1, l.height);
    const tmsize_t stripBytes = TIFFStripSize(tif_);
    const std::uint32_t planes = l.planar ? l.channels : 1;
    std::vector<std::vector<std::uint8_t>> strip(planes);
    for (auto& s : strip) s.resize(std::size_t(std::max<tmsize_t>(stripBytes, 0)));
    const std::uint64_t stored = l.StoredRowBytes();
    for (std::uint32_t first = 0; first < l.height; first += perStrip) {
      const std::uint32_t n = std::min(perStrip, l.height - first);
      for (std::uint32_t p = 0; p < planes; ++p) {
        const tstrip_t index = TIFFComputeStrip(tif_, first, tsample_t(p));
        if (TIFFReadEncodedStrip(tif_, index, strip[p].data(), tmsize_t(n * stored)) < tmsize_t(n * stored)) return false;
      }
      if (!WriteRows(l, strip, stored, n, out)) return false;
    }
    return true;
  }

  bool DecodeTiles(const SampleLayout& l, RowSink& out) {
    std::uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength);
    if (tileWidth == 0 || tileLength == 0) return false;
    const std::uint32_t planes = l.planar ? l.channels : 1;
    const std::uint32_t step = l.planar ? 1 : l.samples;
    const std::uint64_t tileRow = std::uint64_t(tileWidth) * step * l.BytesPerSample();
    const tmsize_t tileBytes = TIFFTileSize(tif_);
    if (tileBytes <= 0 || std::uint64_t(tileBytes) < tileRow * tileLength) return false;
    // A band of whole tiles' rows the page has, as stored (a plane each where planar).
    const std::uint64_t bandRow = std::uint64_t(l.width) * step * l.BytesPerSample();
    const std::uint32_t bandRows = std::min(tileLength, l.height);
    std::vector<std::vector<std::uint8_t>> band(planes, std::vector<std::uint8_t>(std::size_t(bandRow * bandRows)));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::uint32_t top = 0; top < l.height; top += tileLength) {
      const std::uint32_t n = std::min(tileLength, l.height - top);
      for (std::uint32_t left = 0; left < l.width; left += tileWidth) {
        const std::uint64_t across = std::uint64_t(std::min(tileWidth, l.width - left)) * step * l.BytesPerSample();
        for (std::uint32_t p = 0; p < planes; ++p) {
          if (TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, left, top, 0, tsample_t(p)), tile.data(), tileBytes) < 0)
            return false;
          for (std::uint32_t r = 0; r < n; ++r)
            std::memcpy(band[p].data() + r * bandRow + std::uint64_t(left) * step * l.BytesPerSample(), tile.data() + r * tileRow,
                        std::size_t(across));
        }
      }
      if (!WriteRows(l, band, bandRow, n, out)) return false;
    }
    return true;
  }

  TIFF* tif_;
  Said& said_;
  std::string& error_;
  unsigned long hashSalt_;
  std::optional<std::uint32_t> pages_;           // the file's pages, once counted
  PlaneSource described_ = PlaneSource::kPages;  // what the first page's description says of the file
  ChannelPlane describedPlane_;                   // and of its first plane, for a pair's picture
};

// A TIFF file open in libtiff, read by offset ("m": never mapped), with
// what libtiff said of it.
class OpenTiff {
 public:
  OpenTiff(int fd, std::uint64_t size) : in_{fd, size} {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &said);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepWarning, &said);
    tif_ = TIFFClientOpenExt("picture", "rm", &in_, ReadInput, WriteNothing, SeekInput, CloseNothing, SizeOfInput, MapNothing,
                             UnmapNothing, options.get());
  }
  ~OpenTiff() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  OpenTiff(const OpenTiff&) = delete;
  OpenTiff& operator=(const OpenTiff&) = delete;

  TIFF* Get() const { return tif_; }
  TiffOutcome NotRead() const {
    return {std::nullopt, "it is not a TIFF file that can be read" + (said.error.empty() ? "" : " (" + said.error + ")")};
  }

  Said said;

 private:
  Input in_;
  TIFF* tif_ = nullptr;
};

// A name the file gave, as a message shows it.
std::string Shown(std::string_view name) { return core::PlainText(name, limits::kMaxChannelNameBytes); }

// The OME-XML a file of the set holds: a TIFF's first description (Micro-Manager's
// first position), or the whole file (a companion file).
std::optional<TiffOutcome> MetadataOf(const SetFile& file, std::string& text, const std::string& holds) {
  char magic[4] = {};
  if (::pread(file.fd, magic, sizeof magic, 0) == sizeof magic &&
      (std::memcmp(magic, "II", 2) == 0 || std::memcmp(magic, "MM", 2) == 0)) {
    OpenTiff tiff(file.fd, file.size);
    if (!tiff.Get()) return TiffOutcome{std::nullopt, holds + ", which is not a TIFF file that can be read"};
    std::string_view description;
    Reader reader(tiff.Get(), tiff.said, 0);
    if (auto refused = reader.FirstDescription(description)) return TiffOutcome{std::nullopt, holds + ": in that file, " + refused->error};
    text = description;
    return std::nullopt;
  }
  // One byte past the limit, for the description's own refusal of its length.
  text.resize(std::size_t(std::min<std::uint64_t>(file.size, limits::kMaxDescriptionBytes + 1)));
  Input in{file.fd, file.size};
  if (ReadInput(&in, text.data(), tmsize_t(text.size())) != tmsize_t(text.size()))
    return TiffOutcome{std::nullopt, holds + ", which cannot be read"};
  return std::nullopt;
}

// What the file's planes are found in: its first page's description, or its
// set's OME-XML in another file, which names this file by `ownUuid`.
struct Planes {
  std::uint32_t pages = 0;
  std::string description;
  std::string metadataFile, ownUuid;  // where another file holds it
  OwnFile Own(std::string_view fileName) const { return {fileName, metadataFile, ownUuid}; }
};

// The plane `wanted` (or why there is none) found in what describes the
// file, its set's metadata file read from `set`; a refusal where that cannot
// be read, or the file of the set needed first.
std::optional<TiffOutcome> FindPlane(Reader& reader, const PlaneWanted& wanted, std::string_view fileName, std::span<const SetFile> set,
                                     unsigned long hashSalt, Planes& planes, ChannelPlaneFound& found) {
  std::string_view description;
  if (auto refused = reader.CountPages(planes.pages)) return refused;
  if (auto refused = reader.FirstDescription(description)) return refused;
  found = FindChannelPlane(description, planes.pages, wanted, hashSalt, OwnFile{fileName, {}, {}});
  if (found.metadataFile.empty()) {
    planes.description = description;
    return std::nullopt;
  }
  planes.metadataFile = found.metadataFile, planes.ownUuid = found.ownUuid;
  const std::string holds = "its OME-XML lies in another file of its set (" + Shown(planes.metadataFile) + ")";
  const auto at = std::find_if(set.begin(), set.end(), [&](const SetFile& f) { return f.name == planes.metadataFile; });
  if (at == set.end()) return TiffOutcome{std::nullopt, holds, planes.metadataFile};
  if (auto refused = MetadataOf(*at, planes.description, holds)) return refused;
  found = FindChannelPlane(planes.description, planes.pages, wanted, hashSalt, planes.Own(fileName));
  return std::nullopt;
}

// The plane, from the file of its set that holds it; that file must be the
// one the set's UUID names, where both give one.
TiffOutcome ReadInSetFile(const ChannelPlane& plane, const PlaneWanted& wanted, std::span<const SetFile> set, int output,
                          std::uint64_t maxRasterBytes, unsigned long hashSalt) {
  const std::string lies = "its " + PlaneWords(wanted) + " lies in another file of its set (" + Shown(plane.file) + ")";
  const auto at = std::find_if(set.begin(), set.end(), [&](const SetFile& f) { return f.name == plane.file; });
  if (at == set.end()) return {std::nullopt, lies, plane.file};
  OpenTiff file(at->fd, at->size);
  if (!file.Get()) return {std::nullopt, lies + ", which is not a TIFF file that can be read"};
  Reader reader(file.Get(), file.said, hashSalt);
  const auto there = [&](TiffOutcome refused) { return TiffOutcome{std::nullopt, lies + ": in that file, " + refused.error}; };
  std::uint32_t pages = 0;
  std::string_view description;
  if (auto refused = reader.CountPages(pages)) return there(std::move(*refused));
  if (auto refused = reader.FirstDescription(description)) return there(std::move(*refused));
  if (const std::string uuid = RootUuid(description, hashSalt); !plane.fileUuid.empty() && !uuid.empty() && uuid != plane.fileUuid)
    return {std::nullopt, lies + ", but that file is another: its UUID is " + uuid + ", not " + Shown(plane.fileUuid)};
  if (plane.page >= pages)
    return {std::nullopt, lies + ", on page " + std::to_string(std::uint64_t(plane.page) + 1) + ", but that file has " +
                              std::to_string(pages) + (pages == 1 ? " page" : " pages")};
  TiffOutcome outcome = reader.Read(at->size, output, maxRasterBytes, {plane.page, plane, wanted.channel.has_value()});
  if (!outcome.layout) return there(std::move(outcome));
  outcome.layout->inFile = std::uint32_t(at - set.begin()) + 1;
  return outcome;
}

}  // namespace

TiffOutcome ReadTiff(int input, std::uint64_t size, int output, std::uint64_t maxRasterBytes, PageChoice choice,
                     unsigned long hashSalt, std::string_view fileName, std::span<const SetFile> set) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  OpenTiff file(input, size);
  if (!file.Get()) return file.NotRead();
  Reader reader(file.Get(), file.said, hashSalt);
  if (!choice.PicksPlane()) return reader.Read(size, output, maxRasterBytes, Target{choice.page, std::nullopt, false});
  const PlaneWanted wanted{choice.channel, choice.z, choice.t, choice.maxOverZ};
  Planes planes;
  ChannelPlaneFound found;
  if (auto refused = FindPlane(reader, wanted, fileName, set, hashSalt, planes, found)) return std::move(*refused);
  if (!found.plane) return {std::nullopt, std::move(found.error)};
  // A stack in this file is projected in one pass; one that lies elsewhere gives its Z-plane 0, and the program reads on.
  if (choice.maxOverZ && !found.plane->stackPages.empty() && found.plane->file.empty())
    return reader.ReadMaximum(size, output, maxRasterBytes, *found.plane, choice.channel.has_value());
  if (found.plane->file.empty()) return reader.Read(size, output, maxRasterBytes, {found.plane->page, found.plane, choice.channel.has_value()});
  return ReadInSetFile(*found.plane, wanted, set, output, maxRasterBytes, hashSalt);
}

ChannelsOutcome ListTiffChannels(int input, std::uint64_t size, unsigned long hashSalt, std::string_view fileName,
                                 std::span<const SetFile> set) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  OpenTiff file(input, size);
  if (!file.Get()) return {std::nullopt, file.NotRead().error, {}};
  Reader reader(file.Get(), file.said, hashSalt);
  Planes planes;
  ChannelPlaneFound found;
  if (auto refused = FindPlane(reader, PlaneWanted{0, 0, 0}, fileName, set, hashSalt, planes, found))
    return {std::nullopt, std::move(refused->error), std::move(refused->needs)};
  if (!found.plane) return {std::nullopt, std::move(found.error), {}};
  const std::uint32_t count = found.plane->channels;
  if (count > kMaxListedChannels)
    return {std::nullopt, "its " + std::to_string(count) + " channels are more than are listed (at most " + std::to_string(kMaxListedChannels) + ")", {}};
  std::vector<std::string> names = {found.plane->name};
  for (std::uint32_t c = 1; c < count; ++c) {
    const auto other = FindChannelPlane(planes.description, planes.pages, PlaneWanted{c, 0, 0}, hashSalt, planes.Own(fileName));
    names.push_back(other.plane ? other.plane->name : "");
  }
  return {std::move(names), {}, {}};
}

}  // namespace platform::decode
