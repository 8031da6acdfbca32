#include "platform/decode/confined/channel_plane.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/text.h"
#include "platform/decode/limits.h"

namespace platform::decode {

using core::PlainText;

namespace {

constexpr char kNamespaceSeparator = ' ';  // never in a namespace's URI
// More planes than this no TIFF file holds (its page count is 32 bits).
constexpr std::uint64_t kMaxPlanes = std::uint64_t{1} << 32;
// A Z-plane of a stack whose page is not yet known.
constexpr std::uint32_t kNoPage = UINT32_MAX;

// "1 page", "3 Z-planes".
std::string Counted(std::uint64_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

std::string Pages(std::uint32_t pages) { return Counted(pages, "page"); }

std::string_view LocalName(const XML_Char* name) {
  const std::string_view whole(name);
  const auto separator = whole.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? whole : whole.substr(separator + 1);
}

const XML_Char* Attribute(const XML_Char** attributes, std::string_view name) {
  for (; attributes[0] != nullptr; attributes += 2)
    if (LocalName(attributes[0]) == name) return attributes[1];
  return nullptr;
}

std::optional<std::uint32_t> Whole(const char* text) { return core::ParseWhole<std::uint32_t>(text); }

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Whether a description is XML: a UTF-8 byte-order mark may open it (expat
// takes it), looked past here only.
bool IsXml(std::string_view description) {
  const std::string_view bom = "\xEF\xBB\xBF";
  const auto first = description.find_first_not_of(" \t\r\n", description.substr(0, bom.size()) == bom ? bom.size() : 0);
  return first != std::string_view::npos && description[first] == '<';
}

bool IsImageJ(std::string_view description) { return description.substr(0, 7) == "ImageJ="; }

// A file name as OME-XML gives it, kept to check and open (never shown as
// it is): no longer than a file name can be, and one byte more, for the
// program to refuse.
constexpr std::size_t kMaxSetFileName = 256;

// What is read of OME-XML as its elements go by: each Image's Pixels, the
// name of the channel asked for, and the TiffData that holds its plane;
// kept, the plane of the first image and of the first with a plane in this
// file. Nothing grows with the document but the text of one UUID.
class OmeReader {
 public:
  OmeReader(std::uint32_t pages, const PlaneWanted& wanted, const OwnFile& own, XML_Parser parser)
      : pages_(pages), wanted_(wanted), channel_(wanted.channel.value_or(0)), own_(own), parser_(parser) {}

  void Start(const XML_Char* name, const XML_Char** attributes) {
    if (++depth_ > limits::kMaxXmlDepth) return Refuse("its XML description nests deeper than " + std::to_string(limits::kMaxXmlDepth) + " elements");
    const std::string_view element = LocalName(name);
    if (depth_ == 1) {
      ome_ = element == "OME";
      if (const XML_Char* uuid = Attribute(attributes, "UUID")) rootUuid_ = Trimmed(uuid);
      return;
    }
    if (!ome_) return;
    if (depth_ == 2 && element == "BinaryOnly") {
      const XML_Char* file = Attribute(attributes, "MetadataFile");
      metadataFile_ = std::string(file ? file : "").substr(0, kMaxSetFileName);
      binaryOnly_ = true;
      return;
    }
    if (depth_ == 2 && element == "Image") {
      image_ = {};
      inImage_ = true;
      return;
    }
    if (!inImage_) return;
    if (depth_ == 3 && element == "Pixels" && !image_.pixelsSeen) {
      image_.pixelsSeen = image_.inPixels = true;
      return Pixels(attributes);
    }
    if (!image_.inPixels) return;
    if (depth_ == 4 && element == "Channel") Channel(attributes);
    if (depth_ == 4 && element == "TiffData") TiffData(attributes);
    if (depth_ == 5 && image_.inTiffData && element == "UUID") {
      inUuid_ = true;
      const XML_Char* file = Attribute(attributes, "FileName");
      tiffData_.namesThisFile = file && !own_.name.empty() && file == own_.name;
      tiffData_.fileName = std::string(file ? file : "").substr(0, kMaxSetFileName);
      tiffData_.uuid.clear();
      tiffData_.hasUuid = true;
    }
  }

  void End(const XML_Char* name) {
    const std::string_view element = LocalName(name);
    if (inUuid_ && depth_ == 5 && element == "UUID") inUuid_ = false;
    if (image_.inTiffData && depth_ == 4 && element == "TiffData") TiffDataEnd();
    if (image_.inPixels && depth_ == 3) image_.inPixels = false;
    if (inImage_ && depth_ == 2) ImageEnd();
    --depth_;
  }

  void Text(const XML_Char* text, int length) {
    if (inUuid_) tiffData_.uuid.append(text, std::size_t(length));
  }

  void Refuse(std::string why) {
    if (refusal_.empty()) refusal_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }
  const std::string& Refusal() const { return refusal_; }
  bool Ome() const { return ome_; }

  // After the whole document: the plane, or why there is none, or the file that holds the OME-XML.
  ChannelPlaneFound Found() {
    if (binaryOnly_) {
      const std::string file = PlainText(metadataFile_, limits::kMaxChannelNameBytes);
      if (metadataFile_.empty()) return {std::nullopt, "its OME-XML lies in another file, which it does not name"};
      if (!own_.xmlFile.empty())
        return {std::nullopt, "its OME-XML lies in another file (" + PlainText(own_.xmlFile, limits::kMaxChannelNameBytes) +
                                  "), which says it lies in yet another (" + file + ")"};
      return {std::nullopt, {}, metadataFile_, rootUuid_};
    }
    if (chosen_) return std::move(*chosen_);
    // Another file's OME-XML describes this one only where an image names it.
    if (!own_.xmlFile.empty())
      return {std::nullopt, "its set's OME-XML (in " + PlainText(own_.xmlFile, limits::kMaxChannelNameBytes) +
                                ") describes no image in this file (" + PlainText(own_.name, limits::kMaxChannelNameBytes) + ")"};
    if (first_) return std::move(*first_);
    return {std::nullopt, "its OME-XML describes no image"};
  }

 private:
  // Where a TiffData's planes lie, by its UUID child (read whole).
  struct TiffDataSeen {
    bool holds = false, bare = false, hasUuid = false, namesThisFile = false;
    std::uint64_t page = 0;
    std::string uuid, fileName;
    bool valid = false;                            // its attributes read
    std::uint64_t ifd = 0, first = 0, planes = 0;  // its first page, first plane's index, and how many planes
  };
  // The TiffData that holds the plane asked for.
  struct Holder {
    std::uint32_t page = 0;
    bool bare = false;
    std::string file, uuid;  // the file of the set that holds it, where another ("" file: named by UUID only)
    bool elsewhere = false;
  };
  // What is read of one Image.
  struct Image {
    bool pixelsSeen = false, inPixels = false, inTiffData = false, anyTiffData = false;
    bool namesThisFile = false;  // a plane of it lies in this file
    std::string error;           // why its plane cannot be read
    std::uint32_t channelsSeen = 0;
    std::string name;
    PixelSize pixelSize;
    std::uint32_t sizeC = 1, sizeZ = 1, sizeT = 1;
    std::optional<std::uint32_t> sizeX, sizeY;
    std::string order;
    std::uint64_t planes = 1, target = 0;
    std::optional<Holder> found;
    std::uint64_t planesHere = 0;  // the planes its TiffData put in this file
    // For a stack (PlaneWanted::allZ): the index of its Z-plane 0 at the time
    // point, the step to the next, and each one's page where every one may lie here.
    std::uint64_t stackBase = 0, stackStride = 1;
    std::vector<std::uint32_t> stack;
  };

  void Fault(std::string why) {
    if (image_.error.empty()) image_.error = std::move(why);
  }

  void ImageEnd() {
    inImage_ = false;
    // Without TiffData, its planes lie in the file the XML is in.
    if (image_.pixelsSeen && !image_.anyTiffData && own_.xmlFile.empty()) image_.namesThisFile = true;
    // Planes no page of the file can hold (many on one page) would each be read for nothing.
    if (image_.planesHere > pages_)
      Fault("its OME-XML puts " + std::to_string(image_.planesHere) + " planes in this file, which has " + Pages(pages_));
    ChannelPlaneFound found = ImageFound();
    if (!first_) first_ = found;
    if (!chosen_ && image_.namesThisFile) chosen_ = std::move(found);
  }

  ChannelPlaneFound ImageFound() const {
    const Image& i = image_;
    if (!i.pixelsSeen) return {std::nullopt, "its OME-XML describes no image"};
    if (!i.error.empty()) return {std::nullopt, i.error};
    ChannelPlane p;
    p.source = PlaneSource::kOmeXml;
    p.channel = channel_, p.channels = i.sizeC, p.plane = std::uint32_t(i.target);
    p.z = wanted_.z, p.t = wanted_.t, p.sizeZ = i.sizeZ, p.sizeT = i.sizeT;
    p.name = i.name, p.pixelSize = i.pixelSize;
    p.width = i.sizeX, p.height = i.sizeY;
    if (i.found) {
      p.page = i.found->page;
      if (i.found->elsewhere) {
        if (i.found->file.empty())
          return {std::nullopt, "its " + PlaneWords(wanted_) + " lies in another file of its set, which it names only by its UUID (" +
                                    PlainText(i.found->uuid, limits::kMaxChannelNameBytes) + ")"};
        p.file = i.found->file, p.fileUuid = i.found->uuid;
        return {std::move(p), {}};
      }
    } else if (i.anyTiffData) {
      return {std::nullopt, "its OME-XML gives no page for channel " + std::to_string(channel_)};
    } else {
      p.page = std::uint32_t(i.target);  // without TiffData, plane i is page i
    }
    if ((!i.found || i.found->bare) && i.planes > pages_)
      return {std::nullopt, "its OME-XML describes " + std::to_string(i.planes) + " planes (" + std::to_string(i.sizeC) + " x " +
                                std::to_string(i.sizeZ) + " x " + std::to_string(i.sizeT) + "), but it has " + Pages(pages_)};
    if (p.page >= pages_)
      return {std::nullopt, "its OME-XML puts channel " + std::to_string(channel_) + " on page " + std::to_string(std::uint64_t(p.page) + 1) +
                                ", but it has " + Pages(pages_)};
    p.stackPages = StackPages();
    return {std::move(p), {}};
  }

  // Each Z-plane's page, where every one lies on a page of this file; else nothing.
  std::vector<std::uint32_t> StackPages() const {
    const Image& i = image_;
    std::vector<std::uint32_t> pages = i.stack;
    if (!i.anyTiffData)  // plane i is page i
      for (std::uint32_t z = 0; z < pages.size(); ++z) pages[z] = std::uint32_t(i.stackBase + z * i.stackStride);
    if (std::any_of(pages.begin(), pages.end(), [&](std::uint32_t page) { return page >= pages_; })) return {};
    return pages;
  }

  // The Z-planes of the stack the TiffData just read holds, where they lie
  // in this file: each takes its page unless an earlier one gave it; one in
  // another file leaves the stack to be read a plane at a time.
  void TakeStack(bool here) {
    Image& i = image_;
    const TiffDataSeen& d = tiffData_;
    if (i.stack.empty() || !d.valid || i.planesHere > pages_) return;  // past what the file holds: refused at its end
    const std::uint64_t end = d.first + d.planes;
    if (end <= i.stackBase) return;
    const std::uint64_t lo = d.first <= i.stackBase ? 0 : (d.first - i.stackBase + i.stackStride - 1) / i.stackStride;
    const std::uint64_t hi = std::min<std::uint64_t>(i.sizeZ - 1, (end - 1 - i.stackBase) / i.stackStride);
    if (lo > hi) return;
    if (!here) return i.stack.clear();
    for (std::uint64_t z = lo; z <= hi; ++z) {
      const std::uint64_t page = d.ifd + (i.stackBase + z * i.stackStride - d.first);
      if (i.stack[z] == kNoPage) i.stack[z] = std::uint32_t(std::min<std::uint64_t>(page, kNoPage));
    }
  }

  void Pixels(const XML_Char** attributes) {
    Image& i = image_;
    const auto size = [&](const char* attribute, std::uint32_t& to) {
      const XML_Char* text = Attribute(attributes, attribute);
      const auto value = text ? Whole(text) : std::nullopt;
      if (!value || *value == 0) return Fault(std::string("its OME-XML gives no valid ") + attribute), false;
      to = *value;
      return true;
    };
    if (!size("SizeC", i.sizeC) || !size("SizeZ", i.sizeZ) || !size("SizeT", i.sizeT)) return;
    std::uint32_t x = 0, y = 0;
    if (!size("SizeX", x) || !size("SizeY", y)) return;
    i.sizeX = x, i.sizeY = y;
    const XML_Char* order = Attribute(attributes, "DimensionOrder");
    const std::string_view o = order ? order : "";
    static constexpr std::string_view kOrders[] = {"XYZCT", "XYZTC", "XYCTZ", "XYCZT", "XYTCZ", "XYTZC"};
    if (std::find(std::begin(kOrders), std::end(kOrders), o) == std::end(kOrders))
      return Fault("its OME-XML gives no valid DimensionOrder (" + PlainText(o, 16) + ")");
    i.order = std::string(o);
    i.planes = std::uint64_t(i.sizeC) * i.sizeZ;
    if (i.planes > kMaxPlanes || (i.planes *= i.sizeT) > kMaxPlanes)  // each factor < 2^32: no product wraps
      return Fault("its OME-XML describes " + std::to_string(i.sizeC) + " x " + std::to_string(i.sizeZ) + " x " +
                   std::to_string(i.sizeT) + " planes, more than a TIFF file holds");
    if (channel_ >= i.sizeC)
      return Fault("its OME-XML gives " + Counted(i.sizeC, "channel") + ", numbered from 0: no channel " + std::to_string(channel_));
    if (wanted_.z >= i.sizeZ)
      return Fault("its OME-XML gives " + Counted(i.sizeZ, "Z-plane") + ", numbered from 0: no Z-plane " + std::to_string(wanted_.z));
    if (wanted_.t >= i.sizeT)
      return Fault("its OME-XML gives " + Counted(i.sizeT, "time point") + ", numbered from 0: no time point " + std::to_string(wanted_.t));
    i.target = PlaneIndex(channel_, wanted_.z, wanted_.t);
    if (wanted_.allZ) {
      i.stackBase = PlaneIndex(channel_, 0, wanted_.t);
      i.stackStride = PlaneIndex(channel_, 1, wanted_.t) - i.stackBase;
      if (i.sizeZ <= pages_) i.stack.assign(i.sizeZ, kNoPage);  // else not every Z-plane can lie here
    }
    const XML_Char* px = Attribute(attributes, "PhysicalSizeX");
    const XML_Char* py = Attribute(attributes, "PhysicalSizeY");
    if (px && py) {
      const XML_Char* ux = Attribute(attributes, "PhysicalSizeXUnit");
      const XML_Char* uy = Attribute(attributes, "PhysicalSizeYUnit");
      i.pixelSize = SizeOf(px, py, ux ? ux : "µm", uy ? uy : "µm");
    }
  }

  void Channel(const XML_Char** attributes) {
    if (const XML_Char* samples = Attribute(attributes, "SamplesPerPixel")) {
      if (const auto n = Whole(samples); n && *n > 1)
        return Fault("its OME-XML gives channels of " + std::to_string(*n) + " samples a pixel (RGB), which are not read as channels");
    }
    if (image_.channelsSeen++ != channel_) return;
    if (const XML_Char* name = Attribute(attributes, "Name")) image_.name = PlainText(name, limits::kMaxChannelNameBytes);
  }

  void TiffData(const XML_Char** attributes) {
    Image& i = image_;
    i.anyTiffData = i.inTiffData = true;
    tiffData_ = {};
    if (!i.error.empty()) return;
    // The first that holds the plane holds it: a later one's faults are no fault of the plane's.
    const bool sought = !i.found;
    const auto number = [&](const char* attribute, std::uint32_t fallback) -> std::optional<std::uint32_t> {
      const XML_Char* text = Attribute(attributes, attribute);
      if (!text) return fallback;
      const auto value = Whole(text);
      if (!value && sought) Fault(std::string("its OME-XML gives no valid TiffData ") + attribute);
      return value;
    };
    const bool hasIfd = Attribute(attributes, "IFD") != nullptr;
    const auto ifd = number("IFD", 0), c = number("FirstC", 0), z = number("FirstZ", 0), t = number("FirstT", 0);
    const auto count = number("PlaneCount", hasIfd ? 1 : pages_);
    if (!ifd || !c || !z || !t || !count) return;
    if (*c >= i.sizeC || *z >= i.sizeZ || *t >= i.sizeT) {
      if (sought) Fault("its OME-XML gives a TiffData past its sizes");
      return;
    }
    const std::uint64_t first = PlaneIndex(*c, *z, *t);
    tiffData_.valid = true;
    tiffData_.ifd = *ifd, tiffData_.first = first, tiffData_.planes = *count;
    if (!sought || i.target < first || i.target - first >= *count) return;
    tiffData_.holds = true;
    tiffData_.page = std::uint64_t(*ifd) + (i.target - first);
    tiffData_.bare = !hasIfd && !Attribute(attributes, "PlaneCount") && first == 0;
  }

  void TiffDataEnd() {
    Image& i = image_;
    i.inTiffData = false;
    // A UUID names this file where it is this file's (where the file has
    // none, a FileName of its own name does: Micro-Manager's); without
    // one, the planes lie in the file the XML is in.
    const std::string uuid = Trimmed(tiffData_.uuid);
    const std::string_view ownUuid = own_.xmlFile.empty() ? std::string_view(rootUuid_) : own_.uuid;
    const bool here = tiffData_.hasUuid ? (ownUuid.empty() ? tiffData_.namesThisFile : uuid == ownUuid) : own_.xmlFile.empty();
    i.namesThisFile = i.namesThisFile || here;
    if (here && tiffData_.valid) i.planesHere += tiffData_.planes;
    TakeStack(here);
    if (!tiffData_.holds) return;
    Holder found;
    found.bare = tiffData_.bare;
    found.page = tiffData_.page > UINT32_MAX ? UINT32_MAX : std::uint32_t(tiffData_.page);
    if (!here) {
      found.elsewhere = true;
      found.file = tiffData_.hasUuid ? tiffData_.fileName : std::string(own_.xmlFile);
      found.uuid = uuid.substr(0, limits::kMaxChannelNameBytes);
    }
    i.found = std::move(found);
  }

  std::uint64_t PlaneIndex(std::uint64_t c, std::uint64_t z, std::uint64_t t) const {
    const Image& i = image_;
    std::uint64_t index = 0, stride = 1;
    for (char d : std::string_view(i.order).substr(2)) {
      const std::uint64_t coordinate = d == 'C' ? c : d == 'Z' ? z : t;
      index += coordinate * stride;
      stride *= d == 'C' ? i.sizeC : d == 'Z' ? i.sizeZ : i.sizeT;
    }
    return index;
  }

  static PixelSize SizeOf(const char* x, const char* y, const char* unitX, const char* unitY) {
    const auto number = [](const char* text) {
      char* end = nullptr;
      const double v = std::strtod(text, &end);
      return end != text && *end == '\0' && std::isfinite(v) && v > 0 ? v : 0.0;
    };
    PixelSize size{number(x), number(y), UnitText(unitX), UnitText(unitY)};
    if (!size.Given() || size.unitX.empty() || size.unitY.empty()) return {};
    return size;
  }

  std::uint32_t pages_;
  PlaneWanted wanted_;
  std::uint32_t channel_;
  OwnFile own_;
  XML_Parser parser_;
  int depth_ = 0;
  bool ome_ = false, binaryOnly_ = false, inImage_ = false, inUuid_ = false;
  std::string rootUuid_, refusal_, metadataFile_;
  Image image_;
  TiffDataSeen tiffData_;
  std::optional<ChannelPlaneFound> first_, chosen_;
};

ChannelPlaneFound FromXml(std::string_view description, std::uint32_t pages, const PlaneWanted& wanted, unsigned long hashSalt,
                          const OwnFile& own) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  XML_SetHashSalt(parser.get(), hashSalt);
  OmeReader reader(pages, wanted, own, parser.get());
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* r, const XML_Char* name, const XML_Char** attributes) { static_cast<OmeReader*>(r)->Start(name, attributes); },
      [](void* r, const XML_Char* name) { static_cast<OmeReader*>(r)->End(name); });
  XML_SetCharacterDataHandler(parser.get(), [](void* r, const XML_Char* text, int length) {
    static_cast<OmeReader*>(r)->Text(text, length);
  });
  // No document type, so no entity is ever declared or expanded.
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* r, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<OmeReader*>(r)->Refuse("its XML description declares a document type, which OME-XML never does");
  });
  const XML_Status status = XML_Parse(parser.get(), description.data(), int(description.size()), XML_TRUE);
  if (!reader.Refusal().empty()) return {std::nullopt, reader.Refusal()};
  if (status != XML_STATUS_OK)
    return {std::nullopt, "its XML description does not parse (line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                              ": " + XML_ErrorString(XML_GetErrorCode(parser.get())) + ")"};
  if (!reader.Ome()) return {};  // XML of another kind: a page a channel
  return reader.Found();
}

// ImageJ's "key=value" lines; planes in channel, slice, frame order.
ChannelPlaneFound FromImageJ(std::string_view description, std::uint32_t pages, const PlaneWanted& wanted) {
  std::uint32_t channels = 1, slices = 1, frames = 1;
  std::string unit;
  for (std::size_t start = 0; start < description.size();) {
    const std::size_t end = std::min(description.find('\n', start), description.size());
    const std::string_view line = description.substr(start, end - start);
    start = end + 1;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    for (auto [name, size] : {std::pair{"channels", &channels}, std::pair{"slices", &slices}, std::pair{"frames", &frames}}) {
      if (key != name) continue;
      const std::string text(value);
      const auto n = Whole(text.c_str());
      if (!n || *n == 0) return {std::nullopt, std::string("its ImageJ description gives no valid ") + name};
      *size = *n;
    }
    if (key == "unit") unit = UnitText(value);
  }
  const std::uint32_t channel = wanted.channel.value_or(0);
  const auto none = [](std::uint32_t size, const char* what, std::uint32_t asked) {
    return ChannelPlaneFound{std::nullopt, "its ImageJ description gives " + Counted(size, what) + ", numbered from 0: no " + what +
                                               " " + std::to_string(asked)};
  };
  if (channel >= channels) return none(channels, "channel", channel);
  if (wanted.z >= slices) return none(slices, "slice", wanted.z);
  if (wanted.t >= frames) return none(frames, "frame", wanted.t);
  // Each factor below 2^32: no product wraps.
  const std::uint64_t plane = channel + (wanted.z + std::uint64_t(wanted.t) * slices) * channels;
  if (plane >= pages)
    return {std::nullopt, "its ImageJ description puts channel " + std::to_string(channel) + " on page " + std::to_string(plane + 1) +
                              ", but it has " + Pages(pages)};
  ChannelPlane p;
  p.source = PlaneSource::kImageJ;
  p.channel = channel, p.channels = channels, p.page = std::uint32_t(plane), p.plane = std::uint32_t(plane);
  p.z = wanted.z, p.t = wanted.t, p.sizeZ = slices, p.sizeT = frames;
  if (wanted.allZ && slices <= pages) {
    for (std::uint64_t z = 0; z < slices; ++z) {
      const std::uint64_t page = channel + (z + std::uint64_t(wanted.t) * slices) * channels;
      if (page >= pages) {
        p.stackPages.clear();
        break;
      }
      p.stackPages.push_back(std::uint32_t(page));
    }
  }
  // ImageJ writes the micron sign escaped, or the word.
  p.imageJUnit = unit == "micron" || unit == "\\u00B5m" ? "µm" : unit;
  return {std::move(p), {}};
}

}  // namespace

std::string PlaneWords(const PlaneWanted& w) {
  const std::string zt = "Z-plane " + std::to_string(w.z) + (w.t ? ", time point " + std::to_string(w.t) : "");
  if (!w.channel) return w.t && !w.z ? "time point " + std::to_string(w.t) : zt;
  return "channel " + std::to_string(*w.channel) + (w.z || w.t ? " (" + zt + ")" : "");
}

std::string UnitText(std::string_view unit) {
  std::string word = PlainText(unit, kMaxUnitBytes);
  std::erase(word, ' ');
  return word;
}

namespace {

// The root element of an XML description only: whether it is OME's, and its UUID.
struct XmlRoot {
  bool ome = false;
  std::string uuid;
};

XmlRoot RootOf(std::string_view description, unsigned long hashSalt) {
  if (!IsXml(description)) return {};
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  XML_SetHashSalt(parser.get(), hashSalt);
  struct Root {
    XML_Parser parser;
    XmlRoot root;
  } root{parser.get(), {}};
  XML_SetUserData(parser.get(), &root);
  XML_SetStartElementHandler(parser.get(), [](void* r, const XML_Char* name, const XML_Char** attributes) {
    auto* root = static_cast<Root*>(r);
    root->root.ome = LocalName(name) == "OME";
    if (const XML_Char* uuid = Attribute(attributes, "UUID"); uuid && root->root.ome)
      root->root.uuid = PlainText(Trimmed(uuid), limits::kMaxChannelNameBytes);
    XML_StopParser(root->parser, XML_FALSE);
  });
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* r, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    XML_StopParser(static_cast<Root*>(r)->parser, XML_FALSE);  // never OME-XML
  });
  XML_Parse(parser.get(), description.data(), int(std::min<std::size_t>(description.size(), INT_MAX)), XML_TRUE);
  return root.root;
}

}  // namespace

PlaneSource DescribedBy(std::string_view description, unsigned long hashSalt) {
  if (IsImageJ(description)) return PlaneSource::kImageJ;
  return RootOf(description, hashSalt).ome ? PlaneSource::kOmeXml : PlaneSource::kPages;
}

std::string RootUuid(std::string_view description, unsigned long hashSalt) { return RootOf(description, hashSalt).uuid; }

ChannelPlaneFound FindChannelPlane(std::string_view description, std::uint32_t pages, const PlaneWanted& wanted,
                                   unsigned long hashSalt, const OwnFile& own) {
  if (description.size() > limits::kMaxDescriptionBytes)
    return {std::nullopt, "its description (" + std::to_string(description.size()) + " bytes) is longer than " +
                              std::to_string(limits::kMaxDescriptionBytes >> 20) + " MiB"};
  ChannelPlaneFound found;
  if (IsXml(description)) {
    found = FromXml(description, pages, wanted, hashSalt, own);
  } else if (IsImageJ(description)) {
    found = FromImageJ(description, pages, wanted);
  }
  if (found.plane || !found.error.empty() || !found.metadataFile.empty()) return found;
  // Without a description: a page a channel, or a stack of pages as Z.
  const bool channels = wanted.channel.has_value();
  const std::uint32_t index = channels ? *wanted.channel : wanted.z;
  const std::string each = "it has " + Pages(pages) + (channels ? ", a channel each" : ", a Z-plane each");
  if (index >= pages)
    return {std::nullopt, each + ", numbered from 0: no " + (channels ? "channel " : "Z-plane ") + std::to_string(index)};
  if (channels && wanted.z > 0) return {std::nullopt, each + ", of one Z-plane: no Z-plane " + std::to_string(wanted.z)};
  if (wanted.t > 0) return {std::nullopt, each + ", at one time point: no time point " + std::to_string(wanted.t)};
  ChannelPlane p;
  p.channel = channels ? index : 0, p.channels = channels ? pages : 1, p.page = index, p.plane = index;
  if (!channels) p.z = index, p.sizeZ = pages;
  if (wanted.allZ) {  // every page a Z-plane, or a channel's one page
    p.stackPages.resize(p.sizeZ);
    for (std::uint32_t z = 0; z < p.sizeZ; ++z) p.stackPages[z] = channels ? index : z;
  }
  return {std::move(p), {}};
}

}  // namespace platform::decode
