#include "platform/decode/decoders.h"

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

#include "platform/decode/limits.h"

namespace platform::decode {

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
void Put16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }

// Text as the characters it is, inside an element or an attribute.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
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
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  constexpr std::size_t kPlaceableSize = 22, kHeaderSize = 18;
  const std::size_t start = bytes.size() >= 4 && Le32(bytes.data()) == kPlaceableKey ? kPlaceableSize : 0;
  if (bytes.size() < start + kHeaderSize) return false;
  const std::uint8_t* h = bytes.data() + start;
  const std::uint64_t fileWords = (bytes.size() - start) / 2;
  const std::uint64_t maxRecordWords = Le32(h + 12);
  return Le16(h + 2) == 9 && maxRecordWords <= fileWords;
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

std::string WithTexts(std::string svg) {
  for (std::size_t i = 0; i < wmfTexts.size(); ++i)
    if (const auto at = svg.find(Mark(i)); at != std::string::npos) svg.replace(at, Mark(i).size(), wmfTexts[i]);
  return svg;
}

// libwmf cannot draw anything, text or not, without the fonts of this folder;
// Debian ships them apart from it.
bool WmfFontsPresent() { return ::access("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", R_OK) == 0; }

// --- Enhanced metafiles: libemf2svg writes text into CDATA sections and font
// names into attributes as they are. Before it reads the file, every "]" of
// a text becomes a private character, so that no text can end its section;
// after, each section becomes escaped text with the "]" back.
constexpr char16_t kBracketStandIn = u'\uE05D';
constexpr std::string_view kBracketStandInUtf8 = "\xEE\x81\x9D";

void HideBrackets(std::uint8_t* text, std::uint64_t chars) {
  for (std::uint64_t i = 0; i < chars; ++i, text += 2)
    if (Le16(text) == u']') Put16(text, kBracketStandIn);
}

// A font name is a name: characters of markup become blanks.
void PlainFontName(std::uint8_t* name, std::uint64_t chars) {
  for (std::uint64_t i = 0; i < chars; ++i, name += 2)
    if (const std::uint16_t c = Le16(name); c == '"' || c == '\'' || c == '<' || c == '>' || c == '&') Put16(name, u' ');
}

// The records of an EMF+ comment, [p, end).
void PlainEmfPlus(std::uint8_t* p, const std::uint8_t* end) {
  constexpr std::uint16_t kObject = 0x4008, kDrawString = 0x401C, kFontObject = 6;
  while (end - p >= 12) {
    const std::uint16_t type = Le16(p), flags = Le16(p + 2);
    const std::uint32_t size = Le32(p + 4), dataSize = Le32(p + 8);
    if (size < 12 || size > std::uint64_t(end - p) || dataSize > size - 12) return;
    std::uint8_t* data = p + 12;
    if (type == kDrawString && dataSize >= 28 && Le32(data + 8) <= (dataSize - 28) / 2) HideBrackets(data + 28, Le32(data + 8));
    if (type == kObject && (flags >> 8 & 0x7F) == kFontObject && dataSize >= 24 && Le32(data + 20) <= (dataSize - 24) / 2)
      PlainFontName(data + 24, Le32(data + 20));
    p += size;
  }
}

std::vector<std::uint8_t> WithPlainText(std::vector<std::uint8_t> emf) {
  constexpr std::uint32_t kComment = 70, kCreateFont = 82, kTextW = 84, kEmfPlus = 0x2B464D45;
  for (std::uint64_t at = 0; emf.size() - at >= 8;) {
    std::uint8_t* r = emf.data() + at;
    const std::uint32_t type = Le32(r), size = Le32(r + 4);
    if (size < 8 || size > emf.size() - at) break;
    if (type == kTextW && size >= 76) {
      const std::uint64_t chars = Le32(r + 44), offset = Le32(r + 48);
      if (offset <= size && chars <= (size - offset) / 2) HideBrackets(r + offset, chars);
    }
    if (type == kCreateFont && size >= 104) PlainFontName(r + 40, 32);
    if (type == kComment && size >= 16 && Le32(r + 12) == kEmfPlus && Le32(r + 8) <= size - 12)
      PlainEmfPlus(r + 16, r + 12 + Le32(r + 8));
    at += size;
  }
  return emf;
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
  // Qt's icon reader is a plug-in: loaded now, by a look at an empty icon, it needs no file later.
  QByteArray empty("\0\0\1\0\0\0", 6);
  QBuffer buffer(&empty);
  QImageReader(&buffer, "ico").canRead();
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
