#include "platform/forms/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/exceptions.h"
#include "platform/graphics/bitmap.h"

namespace platform {

TClipboard Clipboard;

void TClipboard::Assign(const TBitmap& bitmap) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) throw EClipboardError("Cannot open clipboard");
  // setImage replaces everything the clipboard held.
  clipboard->setImage(bitmap.Render(QRect(0, 0, bitmap.Width(), bitmap.Height())));
}

}  // namespace platform
