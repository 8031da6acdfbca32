#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode/samples.h"

// The TIFF reader of the decoding helper: libtiff, on a file it was given
// open, never in the program.
namespace platform::decode {

struct TiffOutcome {
  TiffOutcome() = default;
  TiffOutcome(std::optional<SampleLayout> read, std::string why, std::string needed = {})
      : layout(std::move(read)), error(std::move(why)), needs(std::move(needed)) {}

  std::optional<SampleLayout> layout;  // where the page's samples lie
  std::string error;                   // why there are none
  // A file of its OME set to be given before it can be read: its name as
  // the set gives it (unchecked); `error` then says what it holds.
  std::string needs;
};

// A file of an OME set, open for reading, with its name as the set gives it.
struct SetFile {
  std::string name;
  int fd = -1;
  std::uint64_t size = 0;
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
// where it was found. Where its OME-XML or the plane lies in another file of
// its set, that file is read from `set`, or asked for (`needs`).
TiffOutcome ReadTiff(int input, std::uint64_t size, int output, std::uint64_t maxRasterBytes, PageChoice choice,
                     unsigned long hashSalt = 1, std::string_view fileName = {}, std::span<const SetFile> set = {});

// The channels the file holds, by name ("" where the file names none), as
// ReadTiff finds them: at most kMaxListedChannels. A file of one channel
// (or none named) lists one.
struct ChannelsOutcome {
  std::optional<std::vector<std::string>> names;
  std::string error;  // why there are none
  std::string needs;  // a file of its OME set to be given first, as TiffOutcome's
};
ChannelsOutcome ListTiffChannels(int input, std::uint64_t size, unsigned long hashSalt, std::string_view fileName,
                                 std::span<const SetFile> set = {});

}  // namespace platform::decode
