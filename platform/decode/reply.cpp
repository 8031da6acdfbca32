/*
 * Builds the helper's replies as flat byte strings and turns such bytes back into a Reply,
 * accepting only what fits the format exactly. Each builder makes its payload or learns its size,
 * has Header write the fixed front with the two numbers, and puts the payload behind it. In the
 * other direction ReplyPayloadSize judges the header alone, so a payload's size is known and
 * bounded before its bytes are looked at. ParseReply relies on that check, then splits the payload
 * by kind. Builders and parser share no state, only the header's offsets and limits, so a change
 * to one side needs the other changed too.
 */
#include "platform/decode/reply.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "platform/decode/kinds.h"
#include "platform/decode/limits.h"
#include "platform/little_endian.h"

namespace platform::decode {

namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'V', 'D', '1'};
// The header's fields, from its start.
constexpr std::size_t kKindByte = 4, kNumberA = 8, kNumberB = 12;

// Four mark bytes, the kind, three zeros and two words come to the 16 bytes of kReplyHeaderSize,
// which puts the words at kNumberA and kNumberB.
std::vector<std::uint8_t> Header(Reply::Kind kind, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> h(std::begin(kMagic), std::end(kMagic));
  h.insert(h.end(), {std::uint8_t(kind), 0, 0, 0});
  le::Append32(h, a);
  le::Append32(h, b);
  return h;
}

}  // namespace

std::optional<std::uint64_t> ReplyPayloadSize(std::span<const std::uint8_t, kReplyHeaderSize> h) {
  if (!std::equal(std::begin(kMagic), std::end(kMagic), h.begin()) || h[5] != 0 || h[6] != 0 || h[7] != 0)
    return std::nullopt;
  const std::uint64_t a = le::Read32(h.data() + kNumberA), b = le::Read32(h.data() + kNumberB);
  switch (h[kKindByte]) {
    case Reply::kError:
      if (b == 0 && a <= limits::kMaxErrorBytes) return a;
      break;
    case Reply::kRaster:
      // Both numbers are held in 64 bits, so the product is taken without 32-bit wrapping; a side
      // of 0 is refused, so a raster has at least one pixel.
      if (a >= 1 && b >= 1 && a <= std::uint64_t(limits::kMaxSide) && b <= std::uint64_t(limits::kMaxSide))
        return a * b * 4;
      break;
    case Reply::kSamples:
      if (b == 0 && a <= limits::kMaxLayoutBytes) return a;
      break;
    case Reply::kNeeds:
      if (a >= 1 && a <= limits::kMaxErrorBytes && b <= limits::kMaxErrorBytes) return a + b;
      break;
    case Reply::kChannels:
      // B can only be bounded here: each name takes at most its limit and one line break. Whether
      // the text really holds A names is settled in ParseReply.
      if (a >= 1 && a <= kMaxListedChannels && b <= a * (limits::kMaxChannelNameBytes + 1)) return b;
      break;
  }
  return std::nullopt;
}

std::optional<Reply> ParseReply(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kReplyHeaderSize) return std::nullopt;
  const auto payload = ReplyPayloadSize(bytes.first<kReplyHeaderSize>());
  // The length test above keeps this subtraction from wrapping. Equality refuses a short payload
  // as well as trailing bytes.
  if (!payload || bytes.size() - kReplyHeaderSize != *payload) return std::nullopt;
  const std::uint8_t* data = bytes.data() + kReplyHeaderSize;
  Reply reply;
  reply.kind = Reply::Kind(bytes[kKindByte]);
  if (reply.kind == Reply::kRaster) {
    const int width = int(le::Read32(bytes.data() + kNumberA)), height = int(le::Read32(bytes.data() + kNumberB));
    reply.pixels = Pixels(width, height, false);
    for (int y = 0; y < height; ++y) std::memcpy(reply.pixels.Row(y), data + std::size_t(y) * width * 4, std::size_t(width) * 4);
  } else if (reply.kind == Reply::kSamples) {
    auto layout = ParseSampleLayout({data, std::size_t(*payload)});
    if (!layout) return std::nullopt;
    reply.samples = std::move(*layout);
  } else if (reply.kind == Reply::kChannels) {
    const std::string_view text(reinterpret_cast<const char*>(data), std::size_t(*payload));
    // Every name must end in a line break, the last one too: "DAPI\n\n" gives "DAPI" and an
    // unnamed channel, and `start` then equals the text's size.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) return std::nullopt;
      reply.channels.emplace_back(text.substr(start, end - start));
      if (!core::IsPlainText(reply.channels.back(), limits::kMaxChannelNameBytes)) return std::nullopt;
      start = end + 1;
    }
    if (reply.channels.size() != le::Read32(bytes.data() + kNumberA)) return std::nullopt;
  } else if (reply.kind == Reply::kNeeds) {
    const std::size_t nameBytes = le::Read32(bytes.data() + kNumberA);
    reply.needs.assign(reinterpret_cast<const char*>(data), nameBytes);
    // The name and the text lie back to back with no separator: with A 5 and B 7, bytes 0 to 4 are
    // the name and 5 to 11 the text.
    reply.error.assign(reinterpret_cast<const char*>(data) + nameBytes, std::size_t(*payload) - nameBytes);
  } else {
    reply.error.assign(reinterpret_cast<const char*>(data), std::size_t(*payload));
  }
  return reply;
}

std::vector<std::uint8_t> ErrorReply(const std::string& text) {
  // Cut before the header is made, so that A counts the bytes that really follow.
  const std::string cut = text.substr(0, limits::kMaxErrorBytes);
  std::vector<std::uint8_t> reply = Header(Reply::kError, std::uint32_t(cut.size()), 0);
  reply.insert(reply.end(), cut.begin(), cut.end());
  return reply;
}

std::vector<std::uint8_t> NeedsReply(const std::string& name, const std::string& text) {
  const std::string cutName = name.substr(0, limits::kMaxErrorBytes), cutText = text.substr(0, limits::kMaxErrorBytes);
  std::vector<std::uint8_t> reply = Header(Reply::kNeeds, std::uint32_t(cutName.size()), std::uint32_t(cutText.size()));
  reply.insert(reply.end(), cutName.begin(), cutName.end());
  reply.insert(reply.end(), cutText.begin(), cutText.end());
  return reply;
}

std::vector<std::uint8_t> ChannelsReply(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += core::PlainText(name, limits::kMaxChannelNameBytes) + "\n";
  std::vector<std::uint8_t> reply = Header(Reply::kChannels, std::uint32_t(names.size()), std::uint32_t(text.size()));
  reply.insert(reply.end(), text.begin(), text.end());
  return reply;
}

std::vector<std::uint8_t> SamplesReply(const SampleLayout& layout) {
  const std::vector<std::uint8_t> payload = SampleLayoutBytes(layout);
  std::vector<std::uint8_t> reply = Header(Reply::kSamples, std::uint32_t(payload.size()), 0);
  reply.insert(reply.end(), payload.begin(), payload.end());
  return reply;
}

std::vector<std::uint8_t> RasterReply(int width, int height, const std::function<void(int, std::uint32_t*)>& row) {
  std::vector<std::uint8_t> reply = Header(Reply::kRaster, std::uint32_t(width), std::uint32_t(height));
  const std::size_t rowBytes = std::size_t(width) * 4;
  reply.resize(kReplyHeaderSize + rowBytes * std::size_t(height));
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    // One buffer serves all rows, so `row` must set all `width` pixels; those it leaves out keep
    // the values of the row before.
    row(y, pixels.data());
    std::memcpy(reply.data() + kReplyHeaderSize + rowBytes * std::size_t(y), pixels.data(), rowBytes);
  }
  return reply;
}

}  // namespace platform::decode
