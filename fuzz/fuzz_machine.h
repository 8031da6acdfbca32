#pragma once

#include <cstdint>

#include "platform/graphics/limits.h"

// The machine every fuzz target runs as: rasters of at most 256 MiB, so that a
// small file claiming a huge picture is refused as on a small machine, not
// allocated up to libFuzzer's own memory limit.
inline void SetFuzzMachine() { platform::limits::SetMaxRasterBytes(std::uint64_t{256} << 20); }
