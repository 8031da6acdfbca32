#include "platform/decode/reply.h"

#include <algorithm>
#include <cstring>

#include "platform/decode/limits.h"

namespace platform::decode {

namespace {

constexpr std::uint8_t kMagic[4] = {'M', 'V', 'D', '1'};

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

std::vector<std::uint8_t> Header(Reply::Kind kind, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> h(std::begin(kMagic), std::end(kMagic));
  h.insert(h.end(), {std::uint8_t(kind), 0, 0, 0});
  for (std::uint32_t v : {a, b}) h.insert(h.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  return h;
}

}  // namespace

std::optional<std::uint64_t> ReplyPayloadSize(std::span<const std::uint8_t, kReplyHeaderSize> h) {
  if (!std::equal(std::begin(kMagic), std::end(kMagic), h.begin()) || h[5] != 0 || h[6] != 0 || h[7] != 0)
    return std::nullopt;
  const std::uint64_t a = Le32(h.data() + 8), b = Le32(h.data() + 12);
  switch (h[4]) {
    case Reply::kError:
      if (b == 0 && a <= limits::kMaxErrorBytes) return a;
      break;
    case Reply::kRaster:
      if (a >= 1 && b >= 1 && a <= std::uint64_t(limits::kMaxSide) && b <= std::uint64_t(limits::kMaxSide))
        return a * b * 4;
      break;
  }
  return std::nullopt;
}

std::optional<Reply> ParseReply(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kReplyHeaderSize) return std::nullopt;
  const auto payload = ReplyPayloadSize(bytes.first<kReplyHeaderSize>());
  if (!payload || bytes.size() - kReplyHeaderSize != *payload) return std::nullopt;
  const std::uint8_t* data = bytes.data() + kReplyHeaderSize;
  Reply reply;
  reply.kind = Reply::Kind(bytes[4]);
  if (reply.kind == Reply::kRaster) {
    const int width = int(Le32(bytes.data() + 8)), height = int(Le32(bytes.data() + 12));
    reply.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (reply.image.isNull()) return std::nullopt;
    for (int y = 0; y < height; ++y) std::memcpy(reply.image.scanLine(y), data + std::size_t(y) * width * 4, std::size_t(width) * 4);
  } else {
    reply.error.assign(reinterpret_cast<const char*>(data), std::size_t(*payload));
  }
  return reply;
}

std::vector<std::uint8_t> ErrorReply(const std::string& text) {
  const std::string cut = text.substr(0, limits::kMaxErrorBytes);
  std::vector<std::uint8_t> reply = Header(Reply::kError, std::uint32_t(cut.size()), 0);
  reply.insert(reply.end(), cut.begin(), cut.end());
  return reply;
}

std::vector<std::uint8_t> RasterReply(const QImage& image) {
  std::vector<std::uint8_t> reply = Header(Reply::kRaster, std::uint32_t(image.width()), std::uint32_t(image.height()));
  const std::size_t rowBytes = std::size_t(image.width()) * 4;
  reply.resize(kReplyHeaderSize + rowBytes * std::size_t(image.height()));
  std::uint8_t* out = reply.data() + kReplyHeaderSize;
  const bool asIs = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32;
  for (int y = 0; y < image.height(); ++y, out += rowBytes) {
    if (asIs) {  // the reply's own layout: an opaque RGB32 pixel is its premultiplied self
      std::memcpy(out, image.constScanLine(y), rowBytes);
      continue;
    }
    // Pixel by pixel: Qt's conversion of a large image would start threads.
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = qPremultiply(image.pixel(x, y));
      std::memcpy(out + std::size_t(x) * 4, &p, 4);
    }
  }
  return reply;
}

}  // namespace platform::decode
