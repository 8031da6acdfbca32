#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/graphics/limits.h"

// The machine every fuzz target runs as: rasters of at most 256 MiB, so that a
// small file claiming a huge picture is refused as on a small machine, not
// allocated up to libFuzzer's own memory limit.
inline void SetFuzzMachine() { platform::limits::SetMaxRasterBytes(std::uint64_t{256} << 20); }

// A folder of its own for the files a target writes, removed at exit.
inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/mirvane-fuzz-XXXXXX";
    std::string made = ::mkdtemp(pattern);
    std::atexit([] { ::rmdir(FuzzFolder().c_str()); });
    return made;
  }();
  return folder;
}
