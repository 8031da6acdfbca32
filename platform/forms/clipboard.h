#pragma once

#include <QMimeData>

#include "platform/graphics/bitmap.h"

namespace platform {

// The formats a copied picture is pasted in, best first: both are served
// off the window's thread for a large picture (x11_paste.h), and neither
// takes long to make. Qt's own image type is not offered: Qt would then
// offer every image format it can write, and write one a program asks for
// (XPM of a large picture: tens of seconds) on the window's thread.
inline constexpr char kPngMimeType[] = "image/png";
inline constexpr char kBmpMimeType[] = "image/bmp";

// The system clipboard.
class TClipboard {
 public:
  // Empties the clipboard and puts the whole bitmap on it, as a picture other
  // programs can paste. The clipboard keeps the bitmap itself (its pixels are
  // shared until either side changes them), not a converted copy; each format
  // is encoded only when a program asks for it. Throws EClipboardError
  // "Cannot open clipboard" when the clipboard cannot be had.
  void Assign(const TBitmap& bitmap);
};

extern TClipboard Clipboard;

// A bitmap on the clipboard, offered best first as image/png (encoded for
// speed) and image/bmp (24 bits, the full picture); this program's own
// widgets may still ask for Qt's image type. Nothing is encoded until asked
// for; a format that cannot be made is given as no data, never as an
// exception into the event loop.
class BitmapMimeData : public QMimeData {
 public:
  explicit BitmapMimeData(const TBitmap& bitmap) : bitmap_(bitmap) {}

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }
  const TBitmap& Bitmap() const { return bitmap_; }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  TBitmap bitmap_;
};

}  // namespace platform
