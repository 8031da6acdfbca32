#pragma once

#include <cstddef>

namespace platform {

class TBitmap;

// On X11, serves another program's paste of a large bitmap from the clipboard
// itself, instead of Qt: each paste on its own connection and threads, the
// encoding running while the bytes already go out, in increments as large as
// the server takes. Qt keeps the clipboard's ownership, its list of formats,
// every small paste and every other format; other platforms are left to Qt
// entirely. Idempotent; does nothing off X11.
void ServeLargePastesOnX11();

// Below this many bytes of a 24-bit BMP, a paste is Qt's: one property holds it.
inline constexpr std::size_t kLargePasteBytes = std::size_t{1} << 20;

}  // namespace platform
