#include "platform/graphics/stored_graphic.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdlib>
#include <memory>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
}

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"

namespace platform {

namespace {

// A metafile header can claim any size; a larger drawing is scaled down to this.
constexpr int kMaxMetafileSide = 4096;

[[noreturn]] void CannotLoad(const std::string& path, const std::string& reason) {
  throw EInvalidGraphic("Cannot load " + path + ": " + reason);
}

QImage RenderSvg(const QByteArray& svg, const std::string& path) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) CannotLoad(path, "the drawing cannot be read");
  QSize size = renderer.defaultSize();
  if (size.isEmpty()) CannotLoad(path, "the drawing has no size");
  if (size.width() > kMaxMetafileSide || size.height() > kMaxMetafileSide)
    size.scale(kMaxMetafileSide, kMaxMetafileSide, Qt::KeepAspectRatio);
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

QByteArray WmfToSvg(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_svg_function;
  if (wmf_api_create(&api, WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    CannotLoad(path, "the metafile reader cannot start");
  }
  std::vector<unsigned char> input(bytes.begin(), bytes.end());  // libwmf wants a mutable buffer
  QByteArray svg;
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
    device->width = std::min(width, unsigned(kMaxMetafileSide));
    device->height = std::min(height, unsigned(kMaxMetafileSide));
    ok = wmf_play(api, 0, &bbox) == wmf_E_None;
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api, device->out, &text, &length);
    if (ok && text) svg = QByteArray(text, qsizetype(length));
    // The stream's memory belongs to the library's allocator, released with the API.
  }
  wmf_api_destroy(api);
  if (!ok || svg.isEmpty()) CannotLoad(path, "it is not a Windows metafile that can be read");
  return svg;
}

QByteArray EmfToSvg(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  std::vector<char> input(bytes.begin(), bytes.end());
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("svg");
  options.emfplus = true;
  options.svgDelimiter = true;
  char* out = nullptr;
  std::size_t length = 0;
  const int ok = input.size() >= 88 && emf2svg(input.data(), input.size(), &out, &length, &options);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (!ok || out == nullptr || length == 0) CannotLoad(path, "it is not an enhanced metafile that can be read");
  return QByteArray(out, qsizetype(length));
}

}  // namespace

void StoredGraphic::SaveToFile(const std::string& path) const {
  AtomicOutputFile out(path);
  out.Write(bytes_.data(), bytes_.size());
  out.Commit();
}

void StoredGraphic::LoadFromFile(const std::string& path) {
  const InputFile file(path);
  LoadFromSource(file, path);
}

void StoredGraphic::LoadFromSource(const ByteSource& source, const std::string& path) {
  std::vector<std::uint8_t> bytes = source.ReadAll();
  image_ = Decode(bytes, path);
  bytes_ = std::move(bytes);
}

QImage TIcon::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "ico");
  QImage image = reader.read();
  if (image.isNull()) CannotLoad(path, reader.errorString().toStdString());
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage TMetafile::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  return RenderSvg(enhanced_ ? EmfToSvg(bytes, path) : WmfToSvg(bytes, path), path);
}

}  // namespace platform
