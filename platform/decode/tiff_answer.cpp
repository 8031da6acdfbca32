#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/text.h"
#include "platform/decode/helper.h"
#include "platform/decode/helper_run.h"
#include "platform/decode/kinds.h"

// A TIFF page read by the TIFF helper, and its answer checked before the
// program reads a sample.
namespace platform::decode {

namespace {

// Where the helper said a page's samples lie, checked against what holds them.
void CheckSegments(const SampleLayout& l, std::uint64_t holderBytes, const std::string& path) {
  const auto invalid = [&] { return CannotLoad(path, "the decoder's answer is not valid"); };
  const std::uint32_t strips = l.Strips();
  for (std::size_t s = 0; s < l.segments.size(); ++s) {
    const std::uint32_t first = std::uint32_t(s % strips) * l.rowsPerStrip;
    const std::uint64_t need = std::uint64_t(std::min(l.rowsPerStrip, l.height - first)) * l.StoredRowBytes();
    const auto& segment = l.segments[s];
    if (segment.bytes < need || segment.offset > holderBytes || segment.bytes > holderBytes - segment.offset) throw invalid();
  }
}

}  // namespace

TiffPage DecodeTiff(int file, std::uint64_t fileBytes, std::uint64_t maxRasterBytes, PageChoice choice,
                    const std::string& path) {
  // The samples' memory file: the helper writes it; once it has ended, it is sealed, never to change.
  const int memory = ::memfd_create("mirvane-tiff-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) throw CannotStart(path, TiffHelperPath(), errno);
  auto samples = std::make_shared<const SamplesFile>(memory);
  TiffRequest request{file, memory, {std::to_string(maxRasterBytes), PageArgument(choice)}};
  // The name alone, by which an OME file without a UUID names itself; an argument, never a shell's.
  if (const std::string_view name = core::FileNamePart(path); choice.PicksPlane() && !name.empty())
    request.arguments.emplace_back(name);
  Reply reply = Exchange(Start(ArgumentOf(Kind::kTiff), path, request), "", {}, path);
  const SampleLayout& l = reply.samples;
  const bool asked = choice.channel ? l.channelCount != 0 && l.channel == *choice.channel
                                    : l.channelCount == 0 && (choice.PicksPlane() || l.page == choice.page);
  if (reply.kind != Reply::kSamples || !asked || (choice.PicksPlane() && (l.z != choice.z || l.t != choice.t)))
    throw CannotLoad(path, "the decoder's answer is not valid");
  return TakeTiffPage(std::move(reply.samples), std::move(samples), fileBytes, maxRasterBytes, path);
}

TiffPage TakeTiffPage(SampleLayout layout, std::shared_ptr<const SamplesFile> samples, std::uint64_t fileBytes,
                      std::uint64_t maxRasterBytes, const std::string& path) {
  const SampleLayout& l = layout;
  if (l.source == SampleLayout::Source::kFile) {
    CheckSegments(l, fileBytes, path);
    return {std::move(layout), nullptr};
  }
  struct stat st {};
  const std::uint64_t bytes = std::uint64_t(l.width) * l.height * l.samples * l.BytesPerSample();
  const int memory = samples ? samples->Get() : -1;
  if (::fstat(memory, &st) != 0 || std::uint64_t(st.st_size) != bytes || bytes / 2 > maxRasterBytes)
    throw CannotLoad(path, "the decoder's answer is not valid");
  CheckSegments(l, bytes, path);
  if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    throw CannotLoad(path, std::string("its samples cannot be kept (") + std::strerror(errno) + ")");
  return {std::move(layout), std::move(samples)};
}

}  // namespace platform::decode
