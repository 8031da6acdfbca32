#pragma once

namespace platform {

class TBitmap;

// The system clipboard.
class TClipboard {
 public:
  // Empties the clipboard and puts the whole bitmap on it, as a picture other
  // programs can paste (on X11 as image/png, image/bmp and the other image
  // types Qt offers). Throws EClipboardError "Cannot open clipboard" when the
  // clipboard cannot be had.
  void Assign(const TBitmap& bitmap);
};

extern TClipboard Clipboard;

}  // namespace platform
