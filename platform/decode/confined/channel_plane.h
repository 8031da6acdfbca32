#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/decode/samples.h"

// Which page of a TIFF file holds a channel, read from the first page's
// description as microscope software writes it: OME-XML, an ImageJ
// hyperstack's key=value lines, or nothing (a page a channel). The text is
// shaped by an untrusted file: it is read in the decoding helper only.
namespace platform::decode {

struct ChannelPlane {
  std::uint32_t channel = 0;
  std::uint32_t channels = 0;  // how many the file has
  std::uint32_t page = 0;      // from 0
  std::uint32_t plane = 0;     // the plane's index in the file's order (OME-XML, ImageJ), from 0
  PlaneSource source = PlaneSource::kPages;
  std::string name;       // the channel's name, plain text, "" where none is given
  PixelSize pixelSize;     // none where none is given (ImageJ's lies in the page's tags)
  std::string imageJUnit;  // ImageJ's unit=, for the page's resolution tags
  // OME-XML's SizeX and SizeY, which every page of a plane must have.
  std::optional<std::uint32_t> width, height;
};

struct ChannelPlaneFound {
  std::optional<ChannelPlane> plane;
  std::string error;  // why there is none: a sentence about the file ("its OME-XML gives ...")
};

// The page of channel `channel` at the first Z and time point, in a file of
// `pages` pages whose first page's description is `description`. `hashSalt`
// seeds the XML parser's tables (taken before the helper is confined).
// `fileName` is the file's own name, by which OME-XML without a UUID of its
// own may name the file for its planes.
// A description that declares a document type, nests deeper than
// limits::kMaxXmlDepth or is longer than limits::kMaxDescriptionBytes is refused.
ChannelPlaneFound FindChannelPlane(std::string_view description, std::uint32_t pages, std::uint32_t channel,
                                   unsigned long hashSalt, std::string_view fileName = {});

// What a first page's description says of the file: OME-XML (its root an
// OME element), ImageJ's lines, or neither (kPages). Only the root element
// of XML is read.
PlaneSource DescribedBy(std::string_view description, unsigned long hashSalt);

// A unit of length as one word of plain text, at most kMaxUnitBytes: a
// pixel size's record never holds a space of the file's making.
std::string UnitText(std::string_view unit);

}  // namespace platform::decode
