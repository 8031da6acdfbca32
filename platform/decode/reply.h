#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/decode/samples.h"
#include "platform/pixels.h"

// What the decoding helper answers for one file, in a small checked format:
//   "MVD1", a kind byte, three zero bytes, two little-endian 32-bit numbers A and B,
//   then the payload:
//   - error:  A bytes of text (B is 0): why the file cannot be read;
//   - raster: A x B pixels of 4 bytes each, premultiplied ARGB as a 32-bit
//             word in the machine's byte order (both ends run on one
//             machine), rows top to bottom.
//   - samples: A bytes (B is 0) of a TIFF page's sample layout (samples.h):
//             where its samples lie, in the file or a memory file.
//   - needs:  A bytes of a file name, then B bytes of text: a TIFF page
//             lies in (or is described by) another file of its OME set, of
//             that name as the set gives it, which the text says.
//   - channels: the names of A channels of a TIFF file in B bytes, each
//             followed by a line break (plain text, "" where unnamed).
// Nothing may follow the payload. Sizes are checked against the limits before
// anything is allocated for the payload. The program parses nothing else the
// helper says.
namespace platform::decode {

struct Reply {
  enum Kind : std::uint8_t { kError = 0, kRaster = 1, kSamples = 2, kNeeds = 3, kChannels = 4 };
  Kind kind = kError;
  std::string error;     // why the file cannot be read; what the file needed holds
  std::string needs;     // the file of its set needed, by the name the set gives it
  Pixels pixels;         // the raster
  SampleLayout samples;  // where a TIFF page's samples lie
  std::vector<std::string> channels;  // a TIFF file's channels, by name
};

inline constexpr std::size_t kReplyHeaderSize = 16;

// The payload's size that a header announces; nothing when the header is not
// a valid one or announces more than the limits allow.
std::optional<std::uint64_t> ReplyPayloadSize(std::span<const std::uint8_t, kReplyHeaderSize> header);

// A whole reply, header and payload; nothing when it is not exactly one.
std::optional<Reply> ParseReply(std::span<const std::uint8_t> bytes);

// The bytes of each reply; the error's text is cut to the limit. A raster's
// rows are each filled in by `row(y, pixels)`, `width` pixels at a time.
std::vector<std::uint8_t> ErrorReply(const std::string& text);
std::vector<std::uint8_t> RasterReply(int width, int height, const std::function<void(int, std::uint32_t*)>& row);
std::vector<std::uint8_t> SamplesReply(const SampleLayout& layout);
std::vector<std::uint8_t> NeedsReply(const std::string& name, const std::string& text);
std::vector<std::uint8_t> ChannelsReply(const std::vector<std::string>& names);

}  // namespace platform::decode
