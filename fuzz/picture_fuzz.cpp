// The whole load-by-extension path: the first byte picks the extension, the
// rest is the file. Every kind must end in a picture or a clear error. One
// more choice feeds the rest to the parser of the decoding helper's replies,
// as a helper gone wrong could answer anything.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/exceptions.h"
#include "platform/decode/reply.h"
#include "platform/graphics/picture.h"
#include "fuzz/fuzz_machine.h"

namespace {
const char* const kExtensions[] = {"bmp", "BMP", "jpg", "jpeg", "ico", "wmf", "emf", "tif", "reply"};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string extension = kExtensions[data[0] % std::size(kExtensions)];
  if (extension == "reply") {
    if (const auto reply = platform::decode::ParseReply({data + 1, size - 1}); reply && !reply->pixels.Empty()) reply->pixels.At(0, 0);
    return 0;
  }
  const std::string path = WriteInput(extension, data, size);
  try {
    platform::TPicture picture;
    picture.LoadFromFile(path);
    if (picture.Graphic()) picture.Graphic()->Render({0, 0, 32, 32});
  } catch (const platform::Exception&) {
  }
  ::unlink(path.c_str());
  return 0;
}
