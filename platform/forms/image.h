#pragma once

#include <QImage>

#include "platform/pixels.h"

namespace platform {

// The pixels as a Qt image, without a copy: RGB32 where they are opaque,
// ARGB32 premultiplied otherwise. The image owns them from then on.
QImage ToImage(Pixels pixels);
// The same, reading them where they lie: valid while they are.
QImage ImageOver(const Pixels& pixels);

}  // namespace platform
