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

// The plane asked for: a channel's (without one, the first channel's, as a
// pair's picture is read) at a Z-plane and time point, from 0.
struct PlaneWanted {
  std::optional<std::uint32_t> channel;
  std::uint32_t z = 0, t = 0;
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
};

struct ChannelPlaneFound {
  std::optional<ChannelPlane> plane;
  std::string error;  // why there is none: a sentence about the file ("its OME-XML gives ...")
};

// The page of the plane `wanted`, in a file of `pages` pages whose first
// page's description is `description`; without a description, each page is
// a channel where a channel is asked for, else a Z-plane. `hashSalt`
// seeds the XML parser's tables (taken before the helper is confined).
// `fileName` is the file's own name, by which OME-XML without a UUID of its
// own may name the file for its planes.
// A description that declares a document type, nests deeper than
// limits::kMaxXmlDepth or is longer than limits::kMaxDescriptionBytes is refused.
ChannelPlaneFound FindChannelPlane(std::string_view description, std::uint32_t pages, const PlaneWanted& wanted,
                                   unsigned long hashSalt, std::string_view fileName = {});

// What a first page's description says of the file: OME-XML (its root an
// OME element), ImageJ's lines, or neither (kPages). Only the root element
// of XML is read.
PlaneSource DescribedBy(std::string_view description, unsigned long hashSalt);

// A unit of length as one word of plain text, at most kMaxUnitBytes: a
// pixel size's record never holds a space of the file's making.
std::string UnitText(std::string_view unit);

}  // namespace platform::decode
