// The TIFF path whole, in one process: libtiff and the helper's reader on
// the file as the helper reads it, the program's checks of its answer, and
// every row mapped to 8 bits. The first byte picks the page, channel,
// Z-plane or the maximum over Z (found from the file's description) and the
// range; the rest is the file. Every file must end in rows or a clear error.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/decode/helper.h"
#include "platform/decode/samples.h"
#include "platform/decode/confined/tiff.h"
#include "platform/exceptions.h"
#include "platform/graphics/tiff.h"

namespace {


std::optional<core::RangeSpec> RangeOf(std::uint8_t choice) {
  std::string why;
  const char* const kSpecs[] = {"auto", "auto:10", "100:4000", "bits:12", "full"};
  if (choice % 6 == 5) return std::nullopt;  // the default
  return core::RangeSpec::Parse(kSpecs[choice % 6], why);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t page = data[0] >> 7;
  auto choice = data[0] & 0x40 ? platform::decode::PageChoice::Of(page) : platform::decode::PageChoice{page, std::nullopt};
  if (data[0] & 0x20) choice.page = 0, choice.z = page, choice.stack = true;  // a plane of a stack
  if (data[0] & 0x10) choice.page = choice.z = 0, choice.stack = choice.maxOverZ = true;  // its maximum over Z
  const std::string path = WriteInput("tif", data, size);
  const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int memory = ::memfd_create("fuzz-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (input < 0 || memory < 0) std::abort();
  auto samples = std::make_shared<const platform::decode::SamplesFile>(memory);
  const std::uint64_t maxRaster = platform::limits::MaxRasterBytes();
  const auto outcome = platform::decode::ReadTiff(input, size - 1, memory, maxRaster, choice);
  ::close(input);
  if (outcome.layout) {
    // The answer crosses to the program as bytes, as the helper sends it.
    const auto answer = platform::decode::ParseSampleLayout(platform::decode::SampleLayoutBytes(*outcome.layout));
    if (!answer) std::abort();  // the helper answered what the program cannot read
    try {
      platform::TiffRows rows(path, platform::decode::TakeTiffPage(*answer, samples, size - 1, maxRaster, path), RangeOf(data[0]));
      std::vector<std::uint8_t> band;
      const int height = rows.Shape().height;
      for (int first = 0; first < height; first += 64) rows.Rows(first, std::min(64, height - first), band);
    } catch (const platform::Exception&) {
    }
  } else if (outcome.error.empty()) {
    std::abort();  // a refusal must say why
  }
  ::unlink(path.c_str());
  return 0;
}
