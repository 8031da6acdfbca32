// Any bytes as a BMP file: either a clear error or a bitmap that can be
// composed, drawn and written like any other.
#include <cstddef>
#include <cstdint>

#include "core/compose.h"
#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::TBitmap bitmap = platform::ReadBmp(platform::MemorySource({data, size}), "fuzz.bmp");
    if (bitmap.PixelBytes() > (std::uint64_t{64} << 20)) return 0;  // keep runs fast
    const platform::TBitmap fluorescence = bitmap;
    core::ComposeRed(bitmap.Raster(), fluorescence.Raster());
    bitmap.Render({0, 0, 64, 64});
  } catch (const platform::Exception&) {
  }
  return 0;
}
