/*
 * Packs and unpacks replies, with both directions sharing one 16-byte header layout. The three
 * builders put a header in front of their payload; the parser lets ReplyPayloadSize judge the
 * header first, then compares the announced size with the bytes at hand before it fills a
 * DecodeReply. No state is kept between calls.
 */
#include "platform/graphics/decode_reply.h"

#include <algorithm>
#include <cstring>

#include "platform/graphics/limits.h"

namespace platform {

namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'V', 'D', '1'};

// The top byte is widened before its shift: as a promoted int, 0x80 or more would land in the sign
// bit.
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

std::vector<std::uint8_t> Header(DecodeReply::Kind kind, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> h(std::begin(kMagic), std::end(kMagic));
  h.insert(h.end(), {std::uint8_t(kind), 0, 0, 0});
  // Low byte first, to match Le32: 300 goes out as 2C 01 00 00.
  for (std::uint32_t v : {a, b}) h.insert(h.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  return h;
}

std::vector<std::uint8_t> WithText(DecodeReply::Kind kind, const std::string& text) {
  std::vector<std::uint8_t> reply = Header(kind, std::uint32_t(text.size()), 0);
  reply.insert(reply.end(), text.begin(), text.end());
  return reply;
}

}  // namespace

std::optional<std::uint64_t> ReplyPayloadSize(std::span<const std::uint8_t, kReplyHeaderSize> h) {
  if (!std::equal(std::begin(kMagic), std::end(kMagic), h.begin()) || h[5] != 0 || h[6] != 0 || h[7] != 0)
    return std::nullopt;
  const std::uint64_t a = Le32(h.data() + 8), b = Le32(h.data() + 12);
  switch (h[4]) {
    case DecodeReply::kError:
      if (b == 0 && a <= kMaxReplyErrorBytes) return a;
      break;
    case DecodeReply::kRaster:
      // Both sides are bounded before they are multiplied in 64 bits; a raster of 3 x 2 announces
      // 24 bytes, and a zero side is refused.
      if (a >= 1 && b >= 1 && a <= std::uint64_t(limits::kMaxDecodedSide) && b <= std::uint64_t(limits::kMaxDecodedSide))
        return a * b * 4;
      break;
    case DecodeReply::kDrawing:
      if (b == 0 && a <= limits::kMaxSvgBytes) return a;
      break;
  }
  return std::nullopt;
}

std::optional<DecodeReply> ParseReply(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kReplyHeaderSize) return std::nullopt;
  const auto payload = ReplyPayloadSize(bytes.first<kReplyHeaderSize>());
  // The subtraction cannot wrap, since shorter input has already returned. A missing byte and a
  // surplus one are both refused.
  if (!payload || bytes.size() - kReplyHeaderSize != *payload) return std::nullopt;
  const std::uint8_t* data = bytes.data() + kReplyHeaderSize;
  DecodeReply reply;
  reply.kind = DecodeReply::Kind(bytes[4]);
  if (reply.kind == DecodeReply::kRaster) {
    const int width = int(Le32(bytes.data() + 8)), height = int(Le32(bytes.data() + 12));
    reply.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (reply.image.isNull()) return std::nullopt;
    for (int y = 0; y < height; ++y) std::memcpy(reply.image.scanLine(y), data + std::size_t(y) * width * 4, std::size_t(width) * 4);
  } else {
    reply.text.assign(reinterpret_cast<const char*>(data), std::size_t(*payload));
  }
  return reply;
}

std::vector<std::uint8_t> ErrorReply(const std::string& text) {
  // Cut to the longest text ReplyPayloadSize accepts; a longer one would make the whole reply
  // invalid and lose the reason.
  return WithText(DecodeReply::kError, text.substr(0, kMaxReplyErrorBytes));
}

std::vector<std::uint8_t> DrawingReply(const std::string& svg) { return WithText(DecodeReply::kDrawing, svg); }

std::vector<std::uint8_t> RasterReply(const QImage& image) {
  std::vector<std::uint8_t> reply = Header(DecodeReply::kRaster, std::uint32_t(image.width()), std::uint32_t(image.height()));
  // Pixel by pixel: Qt's own conversion of a large image would start threads.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // pixel() gives plain ARGB, so half-transparent red 0x80FF0000 becomes 0x80800000 and is
      // sent as 00 00 80 80.
      const QRgb p = qPremultiply(image.pixel(x, y));
      reply.insert(reply.end(), {std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16), std::uint8_t(p >> 24)});
    }
  return reply;
}

}  // namespace platform
