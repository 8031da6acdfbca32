#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/decode/samples.h"

// The TIFF reader of the decoding helper: libtiff, on a file it was given
// open, never in the program.
namespace platform::decode {

struct TiffOutcome {
  std::optional<SampleLayout> layout;  // where the page's samples lie
  std::string error;                   // why there are none
};

// Reads the page `choice` names (from 0) of the TIFF file open for reading as `input`,
// `size` bytes long: a page stored uncompressed in strips is answered with
// where its samples lie in the file; any other's are decoded and written to
// `output` as plain rows (chunky, in the machine's byte order, min-is-black,
// a palette's colours). A page is refused before any sample is decoded
// where its 24-bit raster would take more than `maxRasterBytes` (its samples
// then take at most twice that), or where compressed samples would take
// more than the file's size can justify. A channel's page is found from the
// first page's description (channel_plane.h), whose XML parser `hashSalt`
// seeds, and which may name the file by `fileName`; the layout then tells
// where it was found.
TiffOutcome ReadTiff(int input, std::uint64_t size, int output, std::uint64_t maxRasterBytes, PageChoice choice,
                     unsigned long hashSalt = 1, std::string_view fileName = {});

}  // namespace platform::decode
