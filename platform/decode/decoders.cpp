#include "platform/decode/decoders.h"

#include <QBuffer>
#include <QImageReader>
#include <iconv.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
}

#include "platform/graphics/limits.h"

namespace platform::decoders {

namespace {

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// libwmf trusts the header: a record size it reads there is allocated before
// any record is read. A header that cannot fit the file is refused first.
bool PlausibleWmfHeader(const std::vector<std::uint8_t>& bytes) {
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  constexpr std::size_t kPlaceableSize = 22, kHeaderSize = 18;
  const std::size_t start = bytes.size() >= 4 && Le32(bytes.data()) == kPlaceableKey ? kPlaceableSize : 0;
  if (bytes.size() < start + kHeaderSize) return false;
  const std::uint8_t* h = bytes.data() + start;
  const std::uint64_t fileWords = (bytes.size() - start) / 2;
  const std::uint32_t headerWords = h[2] | h[3] << 8;
  const std::uint64_t maxRecordWords = Le32(h + 12);
  return headerWords == 9 && maxRecordWords <= fileWords;
}

}  // namespace

std::string WmfToSvg(const std::vector<std::uint8_t>& bytes) {
  if (!PlausibleWmfHeader(bytes)) return {};
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return {};
  }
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
    if (ok && text) svg.assign(text, length);
    // The stream's memory belongs to the library's allocator, released with the API.
  }
  wmf_api_destroy(api);
  return svg;
}

std::string EmfToSvg(const std::vector<std::uint8_t>& bytes) {
  std::vector<char> input(bytes.begin(), bytes.end());
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("svg");
  options.emfplus = true;
  options.svgDelimiter = true;
  char* out = nullptr;
  std::size_t length = 0;
  const int ok = input.size() >= 88 && emf2svg(input.data(), input.size(), &out, &length, &options);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (!ok || out == nullptr) return {};
  return std::string(out, length);
}

QImage ReadIcon(const std::vector<std::uint8_t>& bytes, std::string& error) {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "ico");
  QImage image = reader.read();
  if (image.isNull()) error = reader.errorString().toStdString();
  return image;
}

void LoadLibrariesAhead() {
  // Qt's icon reader is a plug-in: loaded now, by a look at an empty icon, it needs no file later.
  QByteArray empty("\0\0\1\0\0\0", 6);
  QBuffer buffer(&empty);
  QImageReader(&buffer, "ico").canRead();
  // libemf2svg converts text with iconv, which reads its configuration on first use; kept open for the process.
  static const iconv_t utf16 = iconv_open("UTF-8", "UTF-16LE");
  (void)utf16;
}

}  // namespace platform::decoders
