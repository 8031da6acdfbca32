// A TIFF description as the decoding helper reads it for where a channel
// lies: OME-XML, ImageJ's lines or anything else. The first byte picks the
// channel and the page count; the rest is the text. Every text must end in
// a page that exists (and for a stack, a page that exists for each Z-plane)
// or a clear refusal, read as the file's own description and as the OME-XML
// of its set in another file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "platform/decode/confined/channel_plane.h"
#include "platform/decode/limits.h"
#include "platform/decode/samples.h"

namespace {

// The plane found, checked; the text read as the file's own description or as another file's of its set.
void Check(std::string_view text, std::uint32_t pages, std::uint32_t channel, platform::decode::PlaneSource described,
           const platform::decode::OwnFile& own, bool allZ) {
  const auto found = platform::decode::FindChannelPlane(text, pages, {channel, 0, 0, allZ}, 1, own);
  if (found.plane && found.plane->source == platform::decode::PlaneSource::kOmeXml &&
      described != platform::decode::PlaneSource::kOmeXml)
    std::abort();
  if (!found.plane) {
    if (found.error.empty() && found.metadataFile.empty()) std::abort();  // a refusal must say why
    return;
  }
  const auto& p = *found.plane;
  namespace limits = platform::decode::limits;
  // A page of another file of the set is checked against that file's pages.
  if ((p.file.empty() && p.page >= pages) || p.channel != channel || p.channel >= p.channels) std::abort();
  // A stack's pages, where given, are one a Z-plane, each in the file.
  if (!allZ && !p.stackPages.empty()) std::abort();
  if (!p.stackPages.empty() && p.stackPages.size() != p.sizeZ) std::abort();
  for (const std::uint32_t page : p.stackPages)
    if (page >= pages) std::abort();
  // The program would refuse the helper's answer.
  if (!core::IsPlainText(p.name, limits::kMaxChannelNameBytes)) std::abort();
  platform::decode::SampleLayout layout;  // the smallest layout the program takes, carrying the size
  layout.source = platform::decode::SampleLayout::Source::kFile;
  layout.width = layout.height = 1;
  layout.segments = {{8, 1}};
  layout.pixelSize = p.pixelSize;
  if (p.pixelSize.Given() && !platform::decode::ParseSampleLayout(platform::decode::SampleLayoutBytes(layout))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t channel = data[0] & 7, pages = 1 + (data[0] >> 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // What it says of its file: OME-XML wherever a channel was found there.
  const auto described = platform::decode::DescribedBy(text, 1);
  for (const bool allZ : {false, true}) {
    Check(text, pages, channel, described, {"a.ome.tif", {}, {}}, allZ);
    Check(text, pages, channel, described, {"a.ome.tif", "set.companion.ome", "urn:uuid:1"}, allZ);
  }
  return 0;
}
