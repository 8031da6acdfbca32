#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the decoding helper answers for one file, in a small checked format:
//   "MVD1", a kind byte, three zero bytes, two little-endian 32-bit numbers A and B,
//   then the payload:
//   - error:   A bytes of text (B is 0): why the file cannot be read;
//   - raster:  A x B pixels of 4 bytes each, premultiplied ARGB as a 32-bit
//              little-endian word, rows top to bottom;
//   - drawing: A bytes of SVG text (B is 0).
// Nothing may follow the payload. Sizes are checked against the limits before
// anything is allocated for the payload.
namespace platform {

struct DecodeReply {
  enum Kind : std::uint8_t { kError = 0, kRaster = 1, kDrawing = 2 };
  Kind kind = kError;
  std::string text;  // the error's text, or the drawing
  QImage image;      // the raster
};

inline constexpr std::size_t kReplyHeaderSize = 16;
inline constexpr std::size_t kMaxReplyErrorBytes = 4096;

// The payload's size that a header announces; nothing when the header is not
// a valid one or announces more than the limits allow.
std::optional<std::uint64_t> ReplyPayloadSize(std::span<const std::uint8_t, kReplyHeaderSize> header);

// A whole reply, header and payload; nothing when it is not exactly one.
std::optional<DecodeReply> ParseReply(std::span<const std::uint8_t> bytes);

// The bytes of each reply.
std::vector<std::uint8_t> ErrorReply(const std::string& text);
std::vector<std::uint8_t> RasterReply(const QImage& image);
std::vector<std::uint8_t> DrawingReply(const std::string& svg);

}  // namespace platform
