#include "platform/graphics/stored_graphic.h"

#include <QPainter>
#include <QSvgRenderer>

#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/graphics/decode_helper.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

QImage RenderSvg(const QByteArray& svg, const std::string& path) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) throw CannotLoad(path, "the drawing cannot be read");
  QSize size = renderer.defaultSize();
  if (size.isEmpty()) throw CannotLoad(path, "the drawing has no size");
  if (size.width() > limits::kMaxMetafileSide || size.height() > limits::kMaxMetafileSide)
    size.scale(limits::kMaxMetafileSide, limits::kMaxMetafileSide, Qt::KeepAspectRatio);
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

// libwmf cannot draw anything, text or not, without the fonts of this folder;
// Debian ships them apart from it (fonts-urw-base35).
bool WmfFontsPresent() { return ::access("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", R_OK) == 0; }

}  // namespace

void StoredGraphic::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  out.Write(bytes_.data(), bytes_.size());
  out.Commit();
}

void StoredGraphic::LoadFromSource(const ByteSource& source, const std::string& path) {
  std::vector<std::uint8_t> bytes = source.ReadAll();
  image_ = Decode(bytes, path);
  bytes_ = std::move(bytes);
}

// Icons and metafiles come from anywhere and are read by libraries we do not
// own: each is decoded in the confined helper, never in this process.
QImage TIcon::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  DecodeReply reply = DecodeInHelper("ico", bytes, path);
  if (reply.kind == DecodeReply::kError) throw CannotLoad(path, reply.text);
  if (reply.kind != DecodeReply::kRaster) throw CannotLoad(path, "the decoder's answer is not valid");
  return std::move(reply.image);
}

QImage TMetafile::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  const DecodeReply reply = DecodeInHelper(enhanced_ ? "emf" : "wmf", bytes, path);
  if (reply.kind == DecodeReply::kError && !enhanced_ && !WmfFontsPresent())
    throw CannotLoad(path, "the fonts for Windows metafiles are missing (fonts-urw-base35)");
  if (reply.kind == DecodeReply::kError) throw CannotLoad(path, reply.text);
  if (reply.kind != DecodeReply::kDrawing) throw CannotLoad(path, "the decoder's answer is not valid");
  return RenderSvg(QByteArray::fromStdString(reply.text), path);
}

}  // namespace platform
