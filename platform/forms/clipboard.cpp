#include "platform/forms/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/png.h"

namespace platform {

TClipboard Clipboard;

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");
const QString kQtImage = QStringLiteral("application/x-qt-image");

class ByteArraySink final : public ByteSink {
 public:
  explicit ByteArraySink(QByteArray& bytes) : bytes_(bytes) {}
  void Write(const void* data, std::size_t n) override { bytes_.append(static_cast<const char*>(data), qsizetype(n)); }

 private:
  QByteArray& bytes_;
};

template <class Encode>
QByteArray Encoded(const TBitmap& bitmap, qsizetype expected, Encode encode) {
  QByteArray bytes;
  bytes.reserve(expected);  // untouched pages of the reserve cost nothing
  ByteArraySink sink(bytes);
  encode(bitmap, sink);
  return bytes;
}

}  // namespace

void TClipboard::Assign(const TBitmap& bitmap) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) throw EClipboardError("Cannot open clipboard");
  // The clipboard takes the data and replaces everything it held.
  clipboard->setMimeData(new BitmapMimeData(bitmap));
}

QStringList BitmapMimeData::formats() const { return {kPng, kBmp, kQtImage}; }

QVariant BitmapMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  // A paste is served from the event loop: nothing may be thrown into it.
  try {
    const qsizetype raw = qsizetype(bitmap_.Height()) * (1 + 3 * qsizetype(bitmap_.Width()));
    if (mimeType == kBmp) return Encoded(bitmap_, 54 + qsizetype(core::RowBytes(bitmap_.Width(), 24)) * bitmap_.Height(), WriteBmp24);
    if (mimeType == kQtImage && type.id() == QMetaType::QImage)
      return bitmap_.Render(QRect(0, 0, bitmap_.Width(), bitmap_.Height()));  // for our own process: Qt wants an image
    if (mimeType == kPng || mimeType == kQtImage) return Encoded(bitmap_, raw + raw / 64 + 4096, EncodePng);
  } catch (...) {
  }
  return QVariant();
}

}  // namespace platform
