#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the samples of a TIFF page lie and how they are read, as the
// decoding helper answers it: in the TIFF file itself, for a page stored
// uncompressed in strips, or in a memory file the helper wrote them to. The
// program reads the rows; it parses nothing else of the file.
namespace platform::decode {

// Which page is read: a page by its number, or the page that holds a
// channel by what the first page's description says of the file's planes.
struct PageChoice {
  std::uint32_t page = 0;                // from 0
  std::optional<std::uint32_t> channel;  // from 0, as OME counts them: over `page`
  std::uint32_t z = 0, t = 0;            // the plane of a stack, from 0: over `page`
  bool stack = false;                    // the plane found, with the stack's sizes, also at 0,0
  // The maximum over every Z-plane at time point t (z then 0), where the
  // stack lies in the file itself; else the plane at Z 0 (the program then
  // reads the others).
  bool maxOverZ = false;

  static PageChoice Of(std::optional<std::uint32_t> channel, std::uint32_t z = 0, std::uint32_t t = 0) {
    return {0, channel, z, t, false, false};
  }
  // Whether the page is found from what the file says of its planes.
  bool PicksPlane() const { return channel || z != 0 || t != 0 || stack; }
};

// The helper's argument for a choice, "PAGE" or "channel:C", either
// followed by ",z:Z,t:T" for a plane of a stack (and ",max" for its
// maximum over Z); and back.
std::string PageArgument(const PageChoice& choice);
std::optional<PageChoice> ParsePageArgument(std::string_view argument);

// Where a channel's plane was found: a page a channel, OME-XML, ImageJ's description.
enum class PlaneSource : std::uint32_t { kPages = 0, kOmeXml = 1, kImageJ = 2 };

// A pixel's size as the file gives it: a positive number and a unit (one
// word of plain text: "µm", "nm") each way; none where it gives none.
// A unit, as the helper hands it over, at most so long.
inline constexpr std::size_t kMaxUnitBytes = 16;

struct PixelSize {
  double x = 0, y = 0;
  std::string unitX, unitY;
  bool Given() const { return x > 0 && y > 0; }
};

struct SampleLayout {
  enum class Source : std::uint32_t { kFile = 0, kMemory = 1 };
  struct Segment {
    std::uint64_t offset = 0, bytes = 0;  // in the file or the memory file
  };

  std::uint32_t width = 0, height = 0;
  Source source = Source::kMemory;
  std::uint32_t channels = 1;  // used: 1 grey, 3 red, green and blue
  std::uint32_t samples = 1;   // stored per pixel, extra ones (alpha) included
  std::uint32_t bits = 8;      // 8 or 16, or 32 for floating-point samples
  bool planar = false;         // a plane of strips per stored sample
  bool swapped = false;        // 16-bit samples in the byte order other than the machine's
  bool inverted = false;       // min-is-white: each sample read as its complement
  bool palette = false;        // 8-bit indices into the colour map (channels 3, samples 1)
  bool isSigned = false;       // two's complement samples (never a palette's)
  bool isFloat = false;        // 32-bit floating-point samples, one grey channel
  std::uint32_t rowsPerStrip = 1;
  // For the record: the page's TIFF codes, the file's byte order and kind, which page of how many.
  std::uint32_t photometric = 1, compression = 1;
  bool bigEndian = false, bigTiff = false;
  std::uint32_t page = 0, pages = 1;
  // The file that holds the page: 0 the file asked for, n the n-th file of
  // its OME set the program opened for the helper.
  std::uint32_t inFile = 0;
  // A channel asked for: which, of how many (0: none was asked for), the
  // plane's index in the file's order, and where that was found; its name
  // as the file gives it, plain text ("" where none), and its pixel size.
  std::uint32_t channel = 0, channelCount = 0, plane = 0;
  PlaneSource planeSource = PlaneSource::kPages;
  // The plane's Z-plane and time point, of how many (1 each where no plane was asked for).
  std::uint32_t z = 0, t = 0, sizeZ = 1, sizeT = 1;
  // The Z-planes whose maximum the samples are (sizeZ of them: PageChoice::maxOverZ); 0 for a plane's own samples.
  std::uint32_t projected = 0;
  std::string channelName;
  PixelSize pixelSize;
  std::array<std::uint16_t, 768> colourMap{};  // red, green, blue: 256 entries each
  // Strip after strip, top to bottom; plane after plane where planar. The
  // memory file holds one: chunky rows of the samples the page uses (a
  // palette's index, else `channels` samples), as stored but in this
  // machine's byte order, top to bottom.
  std::vector<Segment> segments;

  std::uint32_t BytesPerSample() const { return bits / 8; }
  // Bytes of one stored row of a strip (of one plane where planar).
  std::uint64_t StoredRowBytes() const {
    return std::uint64_t(width) * (planar ? 1 : samples) * BytesPerSample();
  }
  std::uint32_t Strips() const { return (height + rowsPerStrip - 1) / rowsPerStrip; }
};

// The payload of a reply of samples: the layout's fields, then the colour
// map where there is one, then the segments, then the channel's name and
// pixel size (two 64-bit numbers, then each unit after its length). Nothing when the layout is not one this program reads (a
// fault of the helper's, not of the file's).
std::vector<std::uint8_t> SampleLayoutBytes(const SampleLayout& layout);
std::optional<SampleLayout> ParseSampleLayout(std::span<const std::uint8_t> bytes);

}  // namespace platform::decode
