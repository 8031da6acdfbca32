/*
 * Carries two things between the program and its decoding helper: the choice of a page, as a short
 * text argument, and the layout of a page's samples, as bytes. A layout is a block of 26
 * little-endian words followed by parts of varying size, whose presence and lengths the words
 * tell. SampleLayoutBytes writes it and ParseSampleLayout reads it back, checking the words
 * against each other and the total length before it touches the rest. The order of fields exists
 * only as positions in these two functions, so both must change together.
 */
#include "platform/decode/samples.h"

#include <cmath>
#include <cstring>


#include "core/text.h"
#include "platform/decode/kinds.h"
#include "platform/decode/limits.h"
#include "platform/little_endian.h"

namespace platform::decode {

namespace {

// The fields, a 32-bit word each, in this order.
constexpr std::size_t kFields = 26;
// These belong to word 10 and the flags below to word 6, so the same bit values can serve in both.
constexpr std::uint32_t kBigEndianFlag = 1, kBigTiffFlag = 2;
constexpr std::uint32_t kPlanarFlag = 1, kSwappedFlag = 2, kInvertedFlag = 4, kPaletteFlag = 8, kSignedFlag = 16, kFloatFlag = 32;

constexpr std::string_view kChannelArgument = "channel:";

// A unit as the answer carries it: one word of plain text.
bool IsUnit(std::string_view unit) {
  return !unit.empty() && unit.size() <= kMaxUnitBytes && core::IsPlainText(unit, kMaxUnitBytes) &&
         unit.find(' ') == std::string_view::npos;
}

// Nothing where no size is given; else x, y as their 64-bit patterns, then each unit after its length in a byte.
std::vector<std::uint8_t> PixelSizeBytes(const PixelSize& size) {
  std::vector<std::uint8_t> out;
  if (!size.Given()) return out;
  for (double v : {size.x, size.y}) {
    // The pattern is copied rather than the number converted, so the value comes back exactly; the
    // low word goes first.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    le::Append32(out, std::uint32_t(bits)), le::Append32(out, std::uint32_t(bits >> 32));
  }
  for (const std::string* unit : {&size.unitX, &size.unitY}) {
    out.push_back(std::uint8_t(unit->size()));
    out.insert(out.end(), unit->begin(), unit->end());
  }
  return out;
}

// No bytes at all is a valid answer, a size that is not given, and differs from nothing, which
// means malformed bytes.
std::optional<PixelSize> ParsePixelSize(std::span<const std::uint8_t> bytes) {
  PixelSize size;
  if (bytes.empty()) return size;
  // Two 8-byte numbers and the first unit's length byte; the second length byte is checked in the
  // loop below.
  if (bytes.size() < 17) return std::nullopt;
  double values[2];
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t bits = le::Read32(bytes.data() + 8 * i) | std::uint64_t(le::Read32(bytes.data() + 8 * i + 4)) << 32;
    std::memcpy(&values[i], &bits, sizeof bits);
    if (!std::isfinite(values[i]) || !(values[i] > 0)) return std::nullopt;
  }
  size.x = values[0], size.y = values[1];
  std::size_t at = 16;
  for (std::string* unit : {&size.unitX, &size.unitY}) {
    // `at` is tested first so that the subtraction cannot wrap. For "nm" both ways the size takes
    // 22 bytes, and `at` goes 16, 19, 22.
    if (at >= bytes.size() || bytes[at] > bytes.size() - at - 1) return std::nullopt;
    unit->assign(reinterpret_cast<const char*>(bytes.data() + at + 1), bytes[at]);
    at += 1 + bytes[at];
    if (!IsUnit(*unit)) return std::nullopt;
  }
  if (at != bytes.size()) return std::nullopt;
  return size;
}

}  // namespace

// A channel takes the place of the page number, so `page` is not passed on with it. Channel 2 at Z
// 5 becomes "channel:2,z:5,t:0".
std::string PageArgument(const PageChoice& choice) {
  std::string argument = choice.channel ? std::string(kChannelArgument) + std::to_string(*choice.channel) : std::to_string(choice.page);
  if (choice.z != 0 || choice.t != 0 || choice.stack || choice.maxOverZ)
    argument += ",z:" + std::to_string(choice.z) + ",t:" + std::to_string(choice.t) + (choice.maxOverZ ? ",max" : "");
  return argument;
}

std::optional<PageChoice> ParsePageArgument(std::string_view argument) {
  PageChoice choice;
  const auto comma = argument.find(',');
  if (comma != std::string_view::npos) {
    std::string_view plane = argument.substr(comma + 1);
    // The suffix has to go before the numbers are read, or it would be left in the text parsed as
    // the time point.
    if (plane.ends_with(",max")) choice.maxOverZ = true, plane.remove_suffix(4);
    const auto tAt = plane.find(",t:");
    if (plane.substr(0, 2) != "z:" || tAt == std::string_view::npos) return std::nullopt;
    // For "z:5,t:0" `tAt` is 3, so Z is the one character from 2 and T starts at 6.
    const auto z = core::ParseWhole<std::uint32_t>(plane.substr(2, tAt - 2));
    const auto t = core::ParseWhole<std::uint32_t>(plane.substr(tAt + 3));
    if (!z || !t || (choice.maxOverZ && *z != 0)) return std::nullopt;
    // A plane that is written out counts as a stack even at 0,0, so PicksPlane still holds for the
    // choice parsed.
    choice.z = *z, choice.t = *t, choice.stack = true;
    argument = argument.substr(0, comma);
  }
  const bool channel = argument.substr(0, kChannelArgument.size()) == kChannelArgument;
  if (channel) argument.remove_prefix(kChannelArgument.size());
  const auto n = core::ParseWhole<std::uint32_t>(argument);
  if (!n) return std::nullopt;
  if (channel) {
    choice.channel = *n;
  } else {
    choice.page = *n;
  }
  return choice;
}

std::vector<std::uint8_t> SampleLayoutBytes(const SampleLayout& l) {
  std::vector<std::uint8_t> out;
  // The position of each value here is its index in `f` in ParseSampleLayout. The counts of
  // segments, name bytes and pixel size bytes are among them, since the parser needs them to find
  // where each later part ends.
  const std::uint32_t fields[kFields] = {
      l.width, l.height, std::uint32_t(l.source), l.channels, l.samples, l.bits,
      (l.planar ? kPlanarFlag : 0) | (l.swapped ? kSwappedFlag : 0) | (l.inverted ? kInvertedFlag : 0) | (l.palette ? kPaletteFlag : 0) |
          (l.isSigned ? kSignedFlag : 0) | (l.isFloat ? kFloatFlag : 0),
      l.rowsPerStrip, l.photometric, l.compression, (l.bigEndian ? kBigEndianFlag : 0) | (l.bigTiff ? kBigTiffFlag : 0),
      l.page, l.pages, std::uint32_t(l.segments.size()), l.channel, l.channelCount, l.plane, std::uint32_t(l.planeSource),
      std::uint32_t(l.channelName.size()), std::uint32_t(PixelSizeBytes(l.pixelSize).size()), l.z, l.t, l.sizeZ, l.sizeT, l.inFile,
      l.projected};
  for (std::uint32_t f : fields) le::Append32(out, f);
  if (l.palette)
    for (std::uint16_t v : l.colourMap) le::Append16(out, v);
  for (const auto& s : l.segments) {
    le::Append32(out, std::uint32_t(s.offset)), le::Append32(out, std::uint32_t(s.offset >> 32));
    le::Append32(out, std::uint32_t(s.bytes)), le::Append32(out, std::uint32_t(s.bytes >> 32));
  }
  out.insert(out.end(), l.channelName.begin(), l.channelName.end());
  const std::vector<std::uint8_t> size = PixelSizeBytes(l.pixelSize);
  out.insert(out.end(), size.begin(), size.end());
  return out;
}

std::optional<SampleLayout> ParseSampleLayout(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFields * 4) return std::nullopt;
  std::uint32_t f[kFields];
  for (std::size_t i = 0; i < kFields; ++i) f[i] = le::Read32(bytes.data() + 4 * i);
  SampleLayout l;
  l.width = f[0], l.height = f[1];
  // The word may be no listed value at this point; the source is checked below, and so is the
  // plane's source.
  l.source = SampleLayout::Source(f[2]);
  l.channels = f[3], l.samples = f[4], l.bits = f[5];
  l.planar = f[6] & kPlanarFlag, l.swapped = f[6] & kSwappedFlag, l.inverted = f[6] & kInvertedFlag, l.palette = f[6] & kPaletteFlag;
  l.isSigned = f[6] & kSignedFlag, l.isFloat = f[6] & kFloatFlag;
  l.rowsPerStrip = f[7], l.photometric = f[8], l.compression = f[9];
  l.bigEndian = f[10] & kBigEndianFlag, l.bigTiff = f[10] & kBigTiffFlag;
  l.page = f[11], l.pages = f[12];
  const std::uint64_t segments = f[13];
  l.channel = f[14], l.channelCount = f[15], l.plane = f[16];
  l.planeSource = PlaneSource(f[17]);
  const std::uint64_t nameBytes = f[18], sizeBytes = f[19];
  l.z = f[20], l.t = f[21], l.sizeZ = f[22], l.sizeT = f[23];
  l.inFile = f[24];
  l.projected = f[25];
  // Each field within what this program reads; a layout of the memory file is always its plain one.
  const bool memory = l.source == SampleLayout::Source::kMemory;
  if (l.source != SampleLayout::Source::kFile && !memory) return std::nullopt;
  if (l.width == 0 || l.height == 0 || l.width > limits::kMaxTiffSide || l.height > limits::kMaxTiffSide) return std::nullopt;
  if ((l.channels != 1 && l.channels != 3) || (l.bits != 8 && l.bits != 16 && !l.isFloat)) return std::nullopt;
  if (l.isFloat && (l.bits != 32 || l.channels != 1 || l.isSigned || l.inverted || l.palette)) return std::nullopt;
  // A palette page stores one index per pixel though it yields three channels, hence its lower
  // minimum.
  if (l.samples < (l.palette ? 1 : l.channels) || l.samples > limits::kMaxTiffSamples) return std::nullopt;
  if (l.palette && (l.channels != 3 || l.samples != 1 || l.bits != 8 || l.isSigned)) return std::nullopt;
  // Zero rows per strip must be refused before Strips() divides by it further down.
  if (l.rowsPerStrip == 0 || l.pages == 0 || l.page >= l.pages) return std::nullopt;
  // A memory file holds only the samples used, in one strip covering the full height, chunky and
  // in the machine's byte order.
  if (memory && (l.samples != (l.palette ? 1 : l.channels) || l.planar || l.swapped || l.rowsPerStrip != l.height))
    return std::nullopt;
  if (l.planeSource > PlaneSource::kImageJ || (l.channelCount != 0 && l.channel >= l.channelCount)) return std::nullopt;
  // Comparing this way also refuses a stack of zero Z-planes or time points.
  if (l.z >= l.sizeZ || l.t >= l.sizeT || l.inFile > kMaxSetFiles) return std::nullopt;
  // A projection is a grey stack's maximum, in the memory file, as plain whole numbers.
  if (l.projected != 0 && (l.projected != l.sizeZ || l.z != 0 || !memory || l.channels != 1 || l.palette || l.isFloat || l.inverted || l.inFile != 0))
    return std::nullopt;
  if (nameBytes > limits::kMaxChannelNameBytes || sizeBytes > limits::kMaxChannelNameBytes) return std::nullopt;
  const std::uint64_t planes = l.planar ? l.samples : 1;
  // A height of 100 with 30 rows per strip makes 4 strips; stored as 3 separate planes, that needs
  // 12 segments.
  if (segments != planes * l.Strips()) return std::nullopt;
  const std::size_t need =
      kFields * 4 + (l.palette ? 768 * 2 : 0) + std::size_t(segments) * 16 + std::size_t(nameBytes + sizeBytes);
  // The exact total is what allows the reads below to go without bounds checks of their own, and
  // it comes before the segments are allocated. One segment, the name "DAPI", no palette and no
  // pixel size need 104 + 16 + 4 = 124 bytes.
  if (bytes.size() != need) return std::nullopt;
  const std::uint8_t* p = bytes.data() + kFields * 4;
  if (l.palette)
    for (auto& v : l.colourMap) v = le::Read16(p), p += 2;
  l.segments.resize(std::size_t(segments));
  for (auto& s : l.segments) {
    s.offset = le::Read32(p) | std::uint64_t(le::Read32(p + 4)) << 32;
    s.bytes = le::Read32(p + 8) | std::uint64_t(le::Read32(p + 12)) << 32;
    p += 16;
  }
  // Text of the file's: taken only as plain text, to stand in a record's line.
  l.channelName.assign(reinterpret_cast<const char*>(p), std::size_t(nameBytes));
  // An empty span is passed where no size was sent, which leaves the size not given; only a
  // malformed one refuses the layout.
  const auto size = ParsePixelSize({p + nameBytes, std::size_t(sizeBytes)});
  if (!core::IsPlainText(l.channelName, limits::kMaxChannelNameBytes) || !size) return std::nullopt;
  l.pixelSize = *size;
  return l;
}

}  // namespace platform::decode
