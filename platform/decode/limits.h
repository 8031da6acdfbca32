#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The decoding helpers' limits, each with its reason: what one untrusted
// file (an icon, a metafile, a TIFF page and its description) may make a
// helper do, and what its answer may make the program allocate.
// A helper built under AddressSanitizer cannot limit its address space,
// which the sanitizer's shadow memory takes.
#if defined(__SANITIZE_ADDRESS__)
#define MIRVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRVANE_ADDRESS_SANITIZER 1
#endif
#endif

namespace platform::decode::limits {

// The largest picture the helper may answer with, on each side: icons are
// at most 256 pixels on a side, a few hold a larger PNG; a metafile is drawn
// at most this large (below). 64 MiB of pixels at most.
constexpr int kMaxSide = 4096;
// A metafile header can claim any size; a larger drawing is scaled down to
// this side, as large as a screen shows.
constexpr int kMaxMetafileSide = kMaxSide;
// A TIFF page is read at most this large on a side, and with at most so many
// samples a pixel (beyond these, no microscope's picture). Its samples may
// take at most twice the largest raster the program allocates: a 16-bit
// picture as large as the program's largest 8-bit one.
constexpr std::uint32_t kMaxTiffSide = 1u << 20;
constexpr std::uint32_t kMaxTiffSamples = 16;
// Compressed data can claim any size in a few bytes (strips that all point
// at one run of zeros). Deflate expands at most 1032 times, LZW a blank
// picture some 1500 times, PackBits 64 times: samples more than this many
// times the file's size are refused before any is decoded...
constexpr std::uint64_t kMaxTiffExpansion = 4096;
// ...unless they are this few, which any file may claim.
constexpr std::uint64_t kAlwaysAllowedTiffSamples = std::uint64_t{16} << 20;
// The reply's layout of a TIFF page: its fields, colour map and a segment
// (16 bytes) for each strip, at most so large.
constexpr std::size_t kMaxLayoutBytes = std::size_t{64} << 20;
// A page's strips or tiles: a strip a row in each of three planes at the
// largest side, which the layout holds with room to spare. A table longer
// than that is refused before its strips are looked at.
constexpr std::uint64_t kMaxTiffStrips = std::uint64_t{3} * kMaxTiffSide;
static_assert(kMaxTiffStrips * 16 + (std::size_t{1} << 20) < kMaxLayoutBytes);
// A TIFF description read for where a channel lies: OME-XML of a plate's
// field is kilobytes, of a long time series a few megabytes. Deeper nesting
// than OME-XML's few levels only stacks the parser.
constexpr std::size_t kMaxDescriptionBytes = std::size_t{32} << 20;
constexpr int kMaxXmlDepth = 256;
// A channel's name, as the helper hands it over, at most so long.
constexpr std::size_t kMaxChannelNameBytes = 200;
// The reply's error text: a sentence, or the few lines of the helper's own words.
constexpr std::size_t kMaxErrorBytes = 4096;
// What the program keeps of the helper's standard error for the reason of a failure.
constexpr std::size_t kKeptStandardErrorBytes = 4096;

// How long one file may take, start to exit: a real one takes milliseconds,
// a hostile one may loop.
constexpr std::chrono::milliseconds kTimeLimit = std::chrono::seconds(20);
// A maximum projection reads every Z-plane of a stack: it may take as long
// again as its file takes to decode at this pace (slower than LZW decodes
// here), so that its time is what the file holds, never what it declares.
constexpr std::uint64_t kProjectedBytesPerSecond = std::uint64_t{64} << 20;
constexpr std::chrono::milliseconds ProjectionTimeLimit(std::chrono::milliseconds limit, std::uint64_t fileBytes) {
  return limit + std::chrono::milliseconds(fileBytes / (kProjectedBytesPerSecond / 1000));
}
// The open dialog's preview waits this long, so that browsing a folder of
// slow files never stalls.
constexpr std::chrono::milliseconds kPreviewTimeLimit = std::chrono::seconds(2);
// How much memory the helper may take for one file.
constexpr std::uint64_t kMemory = std::uint64_t{2} << 30;

// An enhanced metafile's header record is 88 bytes: the smallest file that
// can be one. libemf2svg reads the header's fields without checking the size.
constexpr std::size_t kSmallestEmf = 88;

}  // namespace platform::decode::limits
