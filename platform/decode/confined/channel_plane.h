#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode/samples.h"

// Which page of a TIFF file holds a channel, read from the first page's
// description as microscope software writes it: OME-XML, an ImageJ
// hyperstack's key=value lines, or nothing (a page a channel). The text is
// shaped by an untrusted file: it is read in the decoding helper only.
namespace platform::decode {

// The plane asked for: a channel's (without one, the first channel's, as a
// pair's picture is read) at a Z-plane and time point, from 0.
struct PlaneWanted {
  std::optional<std::uint32_t> channel;
  std::uint32_t z = 0, t = 0;
  bool allZ = false;  // and the page of each Z-plane at t, for a projection (ChannelPlane::stackPages)
};

struct ChannelPlane {
  std::uint32_t channel = 0;
  std::uint32_t channels = 0;  // how many the file has
  std::uint32_t z = 0, t = 0;  // its Z-plane and time point
  std::uint32_t sizeZ = 1, sizeT = 1;  // how many the file has
  std::uint32_t page = 0;      // from 0
  std::uint32_t plane = 0;     // the plane's index in the file's order (OME-XML, ImageJ), from 0
  PlaneSource source = PlaneSource::kPages;
  std::string name;       // the channel's name, plain text, "" where none is given
  PixelSize pixelSize;     // none where none is given (ImageJ's lies in the page's tags)
  std::string imageJUnit;  // ImageJ's unit=, for the page's resolution tags
  // OME-XML's SizeX and SizeY, which every page of a plane must have.
  std::optional<std::uint32_t> width, height;
  // Where the plane lies in another file of an OME set: that file's name as
  // the OME-XML gives it (unchecked: a name the file made) and its UUID;
  // "" where it lies in this file.
  std::string file, fileUuid;
  // With PlaneWanted::allZ, the page of each Z-plane (sizeZ, from Z 0),
  // where every one lies in this file on a page it has; else empty.
  std::vector<std::uint32_t> stackPages;
};

struct ChannelPlaneFound {
  ChannelPlaneFound() = default;
  ChannelPlaneFound(std::optional<ChannelPlane> found, std::string why, std::string metadataIn = {}, std::string uuid = {})
      : plane(std::move(found)), error(std::move(why)), metadataFile(std::move(metadataIn)), ownUuid(std::move(uuid)) {}

  std::optional<ChannelPlane> plane;
  std::string error;  // why there is none: a sentence about the file ("its OME-XML gives ...")
  // Where the file's OME-XML lies in another file of its set (BinaryOnly):
  // that file's name as given, and this file's own UUID, to look again with.
  std::string metadataFile, ownUuid;
};

// The file whose plane is looked for, as the OME-XML of its set names it.
struct OwnFile {
  std::string_view name;     // its name without a folder; "" where not known
  std::string_view xmlFile;  // the file of its set whose OME-XML is read; "" where its own
  std::string_view uuid;     // its root's UUID, where the OME-XML read is another file's
};

// The page of the plane `wanted`, in a file of `pages` pages whose first
// page's description is `description`; without a description, each page is
// a channel where a channel is asked for, else a Z-plane. `hashSalt`
// seeds the XML parser's tables (taken before the helper is confined).
// OME-XML names the files of a set by UUID, or where the file's root has
// none, by file name (Micro-Manager); of several images, the first one with
// a plane in this file is read (a set's OME-XML describes each file's), else
// the first. A TiffData without a UUID lies in the file the XML is in.
// A description that declares a document type, nests deeper than
// limits::kMaxXmlDepth or is longer than limits::kMaxDescriptionBytes is refused.
ChannelPlaneFound FindChannelPlane(std::string_view description, std::uint32_t pages, const PlaneWanted& wanted,
                                   unsigned long hashSalt, const OwnFile& own = {});

// The plane asked for, in words: "channel 1", "Z-plane 2", "channel 1 (Z-plane 2, time point 1)".
std::string PlaneWords(const PlaneWanted& wanted);

// The UUID of an OME-XML description's root, "" where it has none or is no OME-XML.
std::string RootUuid(std::string_view description, unsigned long hashSalt);

// What a first page's description says of the file: OME-XML (its root an
// OME element), ImageJ's lines, or neither (kPages). Only the root element
// of XML is read.
PlaneSource DescribedBy(std::string_view description, unsigned long hashSalt);

// A unit of length as one word of plain text, at most kMaxUnitBytes: a
// pixel size's record never holds a space of the file's making.
std::string UnitText(std::string_view unit);

}  // namespace platform::decode
