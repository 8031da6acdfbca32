#include "platform/decode/confined/decoders.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/ipa.h>
#include <libwmf/svg.h>
}

#include "core/text.h"
#include "platform/decode/limits.h"
#include "platform/little_endian.h"

namespace platform::decode {

namespace {

using le::Put16;
using le::Put32;
constexpr auto Le16 = le::Read16;
constexpr auto Le32 = le::Read32;

// Text as the characters it is, inside an element or an attribute. Control
// characters XML does not take become blanks, as the drawing cannot hold them.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

Decoded Failure(std::string why) { return {QImage(), std::move(why)}; }

Decoded Draw(const std::string& svg) {
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  if (!renderer.isValid()) return Failure("the drawing cannot be read");
  QSize size = renderer.defaultSize();
  if (size.isEmpty()) return Failure("the drawing has no size");
  if (size.width() > limits::kMaxMetafileSide || size.height() > limits::kMaxMetafileSide)
    size.scale(limits::kMaxMetafileSide, limits::kMaxMetafileSide, Qt::KeepAspectRatio);
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter);
  return {image, {}};
}

// --- Windows metafiles: libwmf's SVG device, its text escaped on the way.

// libwmf trusts the header: a record size it reads there is allocated before
// any record is read. A header that cannot fit the file is refused first.
bool PlausibleWmfHeader(const std::vector<std::uint8_t>& bytes) {
  // The placeable header's key and size, then the META_HEADER's fields by their names ([MS-WMF]).
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  constexpr std::size_t kPlaceableSize = 22, kHeaderSize = 18, HeaderSize = 2, MaxRecord = 12;
  constexpr std::uint16_t kHeaderWords = 9;
  const std::size_t start = bytes.size() >= 4 && Le32(bytes.data()) == kPlaceableKey ? kPlaceableSize : 0;
  if (bytes.size() < start + kHeaderSize) return false;
  const std::uint8_t* h = bytes.data() + start;
  const std::uint64_t fileWords = (bytes.size() - start) / 2;
  const std::uint64_t maxRecordWords = Le32(h + MaxRecord);
  return Le16(h + HeaderSize) == kHeaderWords && maxRecordWords <= fileWords;
}

// The SVG device writes a text record's characters into the drawing as they
// are, and a long text not at all. It is handed a mark instead, which is
// replaced by the text, escaped, once the drawing is made. The marks' bytes
// reach the drawing from nowhere else: every text is replaced.
void (*svgDrawText)(wmfAPI*, wmfDrawText_t*) = nullptr;
std::vector<std::string> wmfTexts;

std::string Mark(std::size_t index) { return "\x01" + std::to_string(index) + "\x02"; }

void DrawMarkedText(wmfAPI* api, wmfDrawText_t* text) {
  std::string mark = Mark(wmfTexts.size());
  wmfTexts.push_back(Escaped(text->str ? text->str : ""));
  wmfDrawText_t copy = *text;
  copy.str = mark.data();
  svgDrawText(api, &copy);
}

// Each mark in the device's drawing replaced by its text, in one pass: a
// text that holds a mark's bytes is never looked at again.
std::string WithTexts(const std::string& svg) {
  std::string out;
  out.reserve(svg.size());
  for (std::size_t at = 0; at < svg.size();) {
    const std::size_t open = svg.find('\x01', at);
    const std::size_t close = open == std::string::npos ? open : svg.find('\x02', open);
    if (close == std::string::npos) return out.append(svg, at);
    out.append(svg, at, open - at);
    const auto number = core::ParseWhole<std::size_t>(std::string_view(svg).substr(open + 1, close - open - 1));
    if (number && *number < wmfTexts.size()) out += wmfTexts[*number];
    at = close + 1;
  }
  return out;
}

// libwmf cannot draw anything, text or not, without the fonts of this folder;
// Debian ships them apart from it.
bool WmfFontsPresent() { return ::access("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", R_OK) == 0; }

// --- Enhanced metafiles: libemf2svg writes text into CDATA sections and font
// names into attributes as they are, and reads them where a record's own
// fields say, past the record's end if they say so. Before it reads the file,
// each record it draws text or a font from is rewritten so that its text
// lies inside the record, and every "]" of a text becomes a private
// character, so that no text can end its section; after, each section
// becomes escaped text with the "]" back. Font names lose markup characters.
constexpr char16_t kBracketStandIn = u'\uE05D';
constexpr std::string_view kBracketStandInUtf8 = "\xEE\x81\x9D";

// Records and fields by the names the metafile format itself gives them.
constexpr std::uint32_t EMR_HEADER = 1, EMR_GDICOMMENT = 70, EMR_EXTCREATEFONTINDIRECTW = 82, EMR_EXTTEXTOUTA = 83,
                        EMR_EXTTEXTOUTW = 84;
constexpr std::size_t kHeaderBytesField = 48;  // nBytes of the header record: the file's size
// Every record: its type, then its size (nSize) in bytes, the type's 4 included.
constexpr std::size_t kRecordSize = 4, kRecordHead = 8;
// EMR_GDICOMMENT: the size of its data, then its data, which an EMF+ comment starts with "EMF+".
constexpr std::size_t kCommentDataSize = 8, kCommentData = 12, kEmfPlusRecords = 16;
// EMR_EXTTEXTOUTA/W: the fixed part, then EmrText's fields from the record's start.
constexpr std::size_t kTextRecordFixed = 76, kTextChars = 44, kTextOffString = 48, kTextOptions = 52, kTextOffDx = 72;
constexpr std::uint32_t ETO_PDY = 0x2000;  // two advances a character
// EMR_EXTCREATEFONTINDIRECTW: a LogFont's face name, and after a LogFontPanose's its full name and style.
constexpr std::size_t kFaceName = 40, kFaceChars = 32, kLogFontRecord = 104, kFullName = 104, kFullChars = 64,
                      kStyle = 232, kStyleChars = 32, kLogFontPanoseRecord = 332;
constexpr std::uint32_t kEmfPlusComment = 0x2B464D45;  // "EMF+"
constexpr std::uint16_t EmfPlusObject = 0x4008, EmfPlusDrawString = 0x401C, ObjectTypeFont = 6;
constexpr std::size_t kDrawStringLength = 8, kDrawStringText = 28, kFontNameLength = 20, kFontName = 24;
// An EMF+ record: type, flags, size with this head, size of the data after it.
constexpr std::size_t kPlusFlags = 2, kPlusSize = 4, kPlusDataSize = 8, kPlusHead = 12;

void HideBrackets(std::uint8_t* text, std::uint64_t chars) {
  for (std::uint64_t i = 0; i < chars; ++i, text += 2)
    if (Le16(text) == u']') Put16(text, kBracketStandIn);
}

// A font name is a name: characters of markup become blanks.
void PlainFontName(std::uint8_t* name, std::uint64_t chars) {
  for (std::uint64_t i = 0; i < chars; ++i, name += 2)
    if (const std::uint16_t c = Le16(name); c == '"' || c == '\'' || c == '<' || c == '>' || c == '&') Put16(name, u' ');
}

// The number of UTF-16 characters at `offset` of a block of `size` bytes
// that a count of `chars` may claim: no more than the block holds.
std::uint32_t CharsInside(std::uint64_t offset, std::uint64_t chars, std::uint64_t size) {
  return offset > size ? 0 : std::uint32_t(std::min(chars, (size - offset) / 2));
}

// The records of an EMF+ comment, [p, end): each text's length cut to its record.
void PlainEmfPlus(std::uint8_t* p, const std::uint8_t* end) {
  while (end - p >= std::ptrdiff_t(kPlusHead)) {
    const std::uint16_t type = Le16(p), flags = Le16(p + kPlusFlags);
    const std::uint32_t size = Le32(p + kPlusSize), dataSize = Le32(p + kPlusDataSize);
    if (size < kPlusHead || size > std::uint64_t(end - p) || dataSize > size - kPlusHead) return;
    std::uint8_t* data = p + kPlusHead;
    if (type == EmfPlusDrawString && dataSize >= kDrawStringText) {
      const std::uint32_t chars = CharsInside(kDrawStringText, Le32(data + kDrawStringLength), dataSize);
      Put32(data + kDrawStringLength, chars);
      HideBrackets(data + kDrawStringText, chars);
    }
    if (type == EmfPlusObject && (flags >> 8 & 0x7F) == ObjectTypeFont && dataSize >= kFontName) {
      const std::uint32_t chars = CharsInside(kFontName, Le32(data + kFontNameLength), dataSize);
      Put32(data + kFontNameLength, chars);
      PlainFontName(data + kFontName, chars);
    }
    p += size;
  }
}

// An EMR_EXTTEXTOUTA record as the EMR_EXTTEXTOUTW record that draws the
// same characters (bytes as Latin-1): its text within the record, counted.
std::vector<std::uint8_t> WideText(const std::uint8_t* r, std::uint32_t size) {
  const std::uint32_t offString = Le32(r + kTextOffString), offDx = Le32(r + kTextOffDx);
  // A text over the record's own fields is none.
  const std::uint32_t chars = offString < kTextRecordFixed || offString > size
                                  ? 0
                                  : std::uint32_t(std::min<std::uint64_t>(Le32(r + kTextChars), size - offString));
  const std::size_t text = (std::size_t(chars) * 2 + 3) / 4 * 4;
  const std::size_t advances = std::size_t(chars) * 4 * ((Le32(r + kTextOptions) & ETO_PDY) ? 2 : 1);
  std::vector<std::uint8_t> w(r, r + kTextRecordFixed);
  w.resize(kTextRecordFixed + text + advances, 0);
  Put32(w.data(), EMR_EXTTEXTOUTW);
  Put32(w.data() + kRecordSize, std::uint32_t(w.size()));
  Put32(w.data() + kTextChars, chars);
  Put32(w.data() + kTextOffString, kTextRecordFixed);
  Put32(w.data() + kTextOffDx, std::uint32_t(kTextRecordFixed + text));
  for (std::uint32_t i = 0; i < chars; ++i) Put16(w.data() + kTextRecordFixed + 2 * i, r[offString + i]);
  if (offDx <= size && advances <= size - offDx) std::copy_n(r + offDx, advances, w.data() + kTextRecordFixed + text);
  return w;
}

// The file libemf2svg is given: every text and font name of it inside its
// record and plain, as above. Records are copied in order; a record that
// grows moves the ones after it, whose offsets are their own.
std::vector<std::uint8_t> WithPlainText(const std::vector<std::uint8_t>& emf) {
  std::vector<std::uint8_t> out;
  out.reserve(emf.size() + emf.size() / 8);
  std::uint64_t at = 0;
  for (; emf.size() - at >= kRecordHead;) {
    const std::uint8_t* r = emf.data() + at;
    const std::uint32_t type = Le32(r), size = Le32(r + kRecordSize);
    if (size < kRecordHead || size > emf.size() - at) break;
    const std::size_t start = out.size();
    if (type == EMR_EXTTEXTOUTA && size >= kTextRecordFixed) {
      const std::vector<std::uint8_t> wide = WideText(r, size);
      out.insert(out.end(), wide.begin(), wide.end());
    } else {
      out.insert(out.end(), r, r + size);
    }
    std::uint8_t* w = out.data() + start;
    const std::uint32_t written = std::uint32_t(out.size() - start);
    if (Le32(w) == EMR_EXTTEXTOUTW && written >= kTextRecordFixed) {
      const std::uint32_t offString = Le32(w + kTextOffString);
      const std::uint32_t chars = offString < kTextRecordFixed ? 0 : CharsInside(offString, Le32(w + kTextChars), written);
      Put32(w + kTextChars, chars);
      if (chars > 0) HideBrackets(w + offString, chars);
    }
    if (type == EMR_EXTCREATEFONTINDIRECTW) {
      // The face name is read whatever the record's size: a short record gets the rest of its LogFont, blank.
      if (written < kLogFontRecord) out.resize(start + kLogFontRecord, 0), w = out.data() + start;
      Put32(w + kRecordSize, std::uint32_t(out.size() - start));
      PlainFontName(w + kFaceName, kFaceChars);
      if (out.size() - start >= kLogFontPanoseRecord) PlainFontName(w + kFullName, kFullChars), PlainFontName(w + kStyle, kStyleChars);
    }
    if (type == EMR_GDICOMMENT && written >= kEmfPlusRecords && Le32(w + kCommentData) == kEmfPlusComment &&
        Le32(w + kCommentDataSize) <= written - kCommentData)
      PlainEmfPlus(w + kEmfPlusRecords, w + kCommentData + Le32(w + kCommentDataSize));
    at += size;
  }
  out.insert(out.end(), emf.begin() + std::ptrdiff_t(at), emf.end());  // what is no record stays as it was
  if (out.size() >= kHeaderBytesField + 4 && Le32(out.data()) == EMR_HEADER && out.size() <= UINT32_MAX)
    Put32(out.data() + kHeaderBytesField, std::uint32_t(out.size()));
  return out;
}

std::string SectionsAsText(const std::string& svg) {
  constexpr std::string_view kOpen = "<![CDATA[", kClose = "]]>";
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = svg.find(kOpen, at)) != std::string::npos;) {
    const std::size_t start = open + kOpen.size(), close = svg.find(kClose, start);
    if (close == std::string::npos) break;
    std::string text = svg.substr(start, close - start);
    for (std::size_t i; (i = text.find(kBracketStandInUtf8)) != std::string::npos;) text.replace(i, kBracketStandInUtf8.size(), "]");
    out.append(svg, at, open - at).append(Escaped(text));
    at = close + kClose.size();
  }
  return out.append(svg, at);
}

}  // namespace

Decoded ReadIcon(const std::vector<std::uint8_t>& bytes) {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "ico");
  const QImage image = reader.read();
  if (image.isNull()) return Failure(reader.errorString().toStdString());
  if (image.width() > limits::kMaxSide || image.height() > limits::kMaxSide)
    return Failure("the icon is larger than " + std::to_string(limits::kMaxSide) + " pixels on a side");
  return {image, {}};
}

std::string WindowsMetafileSvg(const std::vector<std::uint8_t>& bytes) {
  if (!PlausibleWmfHeader(bytes)) return {};
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return {};
  }
  auto* functions = static_cast<wmfFunctionReference*>(api->function_reference);
  svgDrawText = functions->draw_text;
  functions->draw_text = DrawMarkedText;
  wmfTexts.clear();
  std::vector<unsigned char> input(bytes.begin(), bytes.end());  // libwmf wants a mutable buffer
  std::string svg;
  wmfD_Rect bbox{};
  unsigned int width = 0, height = 0;
  bool ok = wmf_mem_open(api, input.data(), long(input.size())) == wmf_E_None &&
            wmf_scan(api, 0, &bbox) == wmf_E_None &&
            wmf_display_size(api, &width, &height, 96, 96) == wmf_E_None && width > 0 && height > 0;
  if (ok) {
    wmf_svg_t* device = WMF_SVG_GetData(api);
    device->out = wmf_stream_create(api, nullptr);
    device->Description = const_cast<char*>("mirvane");
    device->bbox = bbox;
    device->width = std::min(width, unsigned(limits::kMaxMetafileSide));
    device->height = std::min(height, unsigned(limits::kMaxMetafileSide));
    ok = wmf_play(api, 0, &bbox) == wmf_E_None;
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api, device->out, &text, &length);
    if (ok && text) svg = WithTexts(std::string(text, length));
    // The stream's memory belongs to the library's allocator, released with the API.
  }
  wmf_api_destroy(api);
  return svg;
}

std::string EnhancedMetafileSvg(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < limits::kSmallestEmf) return {};
  const std::vector<std::uint8_t> plain = WithPlainText(bytes);
  std::vector<char> input(plain.begin(), plain.end());
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("svg");
  options.emfplus = true;
  options.svgDelimiter = true;
  char* out = nullptr;
  std::size_t length = 0;
  const int ok = emf2svg(input.data(), input.size(), &out, &length, &options);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (!ok || out == nullptr) return {};
  return SectionsAsText(std::string(out, length));
}

Decoded DrawWindowsMetafile(const std::vector<std::uint8_t>& bytes) {
  const std::string svg = WindowsMetafileSvg(bytes);
  if (!svg.empty()) return Draw(svg);
  if (!WmfFontsPresent()) return Failure("the fonts for Windows metafiles are missing (fonts-urw-base35)");
  return Failure("it is not a Windows metafile that can be read");
}

Decoded DrawEnhancedMetafile(const std::vector<std::uint8_t>& bytes) {
  const std::string svg = EnhancedMetafileSvg(bytes);
  if (svg.empty()) return Failure("it is not an enhanced metafile that can be read");
  return Draw(svg);
}

void LoadLibrariesAhead(bool drawing) {
  // Qt's image readers are plug-ins, loaded on first use: an icon's PNG
  // entry, or a picture inside a drawing, would ask for them once the
  // helper may open no file. A look at an empty buffer in each format loads
  // every one now.
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    QByteArray empty("\0\0\1\0\0\0", 6);
    QBuffer buffer(&empty);
    QImageReader(&buffer, format).canRead();
  }
  // libemf2svg converts text with iconv, which reads its configuration on first use; kept open for the process.
  static const iconv_t utf16 = iconv_open("UTF-8", "UTF-16LE");
  (void)utf16;
  if (!drawing) return;
  // The font database reads fontconfig's configuration and caches once; a
  // first text drawn loads the shaping and rasterising code.
  QFontDatabase::families();
  Draw("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><text y='8'>x</text></svg>");
}

}  // namespace platform::decode
