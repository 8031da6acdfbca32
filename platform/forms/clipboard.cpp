#include "platform/forms/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/exceptions.h"
#include "platform/forms/image.h"
#include "platform/forms/x11_paste.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/png.h"

namespace platform {

TClipboard Clipboard;

namespace {

const QString kPng = QString::fromLatin1(kPngMimeType);
const QString kBmp = QString::fromLatin1(kBmpMimeType);
const QString kQtImage = QStringLiteral("application/x-qt-image");

// Fresh memory is slow to touch page by page, a fault each: its pages are made in one call.
void Populate(char* data, std::size_t n) {
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto begin = (std::uintptr_t(data) + page - 1) / page * page;
  const auto end = std::uintptr_t(data + n) / page * page;
  // Linux 5.14 and later; an older kernel refuses it and the pages come by faults as before.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// A write this large is shared with another core.
constexpr std::size_t kParallelBytes = std::size_t{32} << 20;

class ByteArraySink final : public ByteSink {
 public:
  explicit ByteArraySink(QByteArray& bytes) : bytes_(bytes) {}
  void Write(const void* data, std::size_t n) override {
    const qsizetype at = bytes_.size();
    bytes_.resize(at + qsizetype(n));
    char* to = bytes_.data() + at;
    const char* from = static_cast<const char*>(data);
    if (n < kParallelBytes) {
      std::memcpy(to, from, n);
      return;
    }
    // A large copy into fresh memory is mostly the making of its pages: half of it on another core.
    const auto copy = [](char* into, const char* bytes, std::size_t count) {
      Populate(into, count);
      std::memcpy(into, bytes, count);
    };
    const std::size_t half = n / 2;
    std::thread other;
    try {
      other = std::thread(copy, to + half, from + half, n - half);
    } catch (const std::system_error&) {  // no thread to be had: all of it here
      copy(to + half, from + half, n - half);
    }
    copy(to, from, half);
    if (other.joinable()) other.join();
  }

 private:
  QByteArray& bytes_;
};

// The encoding's bytes, in a buffer reserved for `expected` of them: untouched
// pages of a reserve cost nothing.
template <class Encode>
QByteArray Encoded(const TBitmap& bitmap, qsizetype expected, Encode encode) {
  QByteArray bytes;
  bytes.reserve(expected);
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
  ServeLargePastesOnX11();
}

QStringList BitmapMimeData::formats() const { return {kPng, kBmp}; }

QVariant BitmapMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  // A paste is served from the event loop: nothing may be thrown into it.
  try {
    if (mimeType == kBmp)
      return Encoded(bitmap_, qsizetype(Bmp24FileBytes(bitmap_)), WriteBmp24);
    if (mimeType == kQtImage && type.id() == QMetaType::QImage)
      return ToImage(bitmap_.Render({0, 0, bitmap_.Width(), bitmap_.Height()}));  // for our own process: Qt wants an image
    const qsizetype raw = qsizetype(bitmap_.Height()) * (1 + 3 * qsizetype(bitmap_.Width()));
    if (mimeType == kPng || mimeType == kQtImage) return Encoded(bitmap_, raw + raw / 64 + 4096, EncodePng);
  } catch (...) {
  }
  return QVariant();
}

}  // namespace platform
