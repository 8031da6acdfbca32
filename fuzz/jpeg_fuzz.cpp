// Any bytes as a JPEG file: a clear error or a decoded bitmap; libjpeg's
// errors must come back through its error manager, never as a crash.
#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/graphics/jpeg.h"
#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::DecodeJpeg({data, size}, "fuzz.jpg");
  } catch (const platform::Exception&) {
  }
  return 0;
}
