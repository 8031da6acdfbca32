#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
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

// The input past its first byte (which picks what is tried) as a file of
// that folder, input.EXTENSION; the caller removes it.
inline std::string WriteInput(const std::string& extension, const std::uint8_t* data, std::size_t size) {
  const std::string path = FuzzFolder() + "/input." + extension;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  return path;
}
