// Each limit on what a file may make the picture classes do, as a boundary
// pair: at the limit the file loads, one past it the exact message.
#include <gtest/gtest.h>

#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/limits.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/test_files.h"

namespace {

using platform::limits::kMaxJpegExpansion;

std::vector<std::uint8_t> Bmp24(int width, int height) {
  BmpBuilder b;
  b.width = width;
  b.height = height;
  b.pixels.assign(std::size_t(core::RowBytes(width, 24) * height), 0x40);
  return b.Build();
}

std::vector<std::uint8_t> Jpeg(int width, int height) {
  TempFolder dir;
  WritePlainJpeg(dir.File("p.jpg"), width, height, 0x80);
  return ReadFile(dir.File("p.jpg"));
}

std::string LoadMessage(const std::vector<std::uint8_t>& bytes, bool jpeg) {
  return MessageOf([&] {
    if (jpeg) {
      platform::DecodeJpeg(bytes, "/pics/p.jpg");
    } else {
      platform::ReadBmp(platform::MemorySource(bytes), "/pics/p.bmp");
    }
  });
}

TEST(Limits, TheRasterOfEveryCodecIsBoundedByTheOneMemoryLimit) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool jpeg;
    std::uint64_t raster;
    std::string refused;
  } cases[] = {
      {"BMP", Bmp24(4, 4), false, 4 * 12, "Not enough memory for a picture of 4 x 4 pixels (/pics/p.bmp)"},
      {"RLE8", Rle8File({0, 1}, 2048, 2048), false, 2048 * 2048,  // only its end mark
       "Not enough memory for a picture of 2048 x 2048 pixels (/pics/p.bmp)"},
      {"JPEG", Jpeg(16, 16), true, 16 * 48, "Not enough memory for a picture of 16 x 16 pixels (/pics/p.jpg)"},
  };
  for (const auto& c : cases) {
    {
      const RasterLimit limit(c.raster);
      EXPECT_EQ(LoadMessage(c.bytes, c.jpeg), "(no error)") << c.name;
    }
    const RasterLimit limit(c.raster - 1);
    EXPECT_EQ(LoadMessage(c.bytes, c.jpeg), c.refused) << c.name;
  }
}

// A JPEG file made `size` bytes long by a comment segment after its start
// marker, whose frame header then claims width x height pixels.
std::vector<std::uint8_t> PaddedJpegClaiming(std::size_t size, int width, int height) {
  std::vector<std::uint8_t> small = Jpeg(16, 16);
  for (std::size_t i = 2; i + 9 < small.size(); ++i) {
    if (small[i] == 0xFF && small[i + 1] == 0xC0) {
      small[i + 5] = std::uint8_t(height >> 8), small[i + 6] = std::uint8_t(height);
      small[i + 7] = std::uint8_t(width >> 8), small[i + 8] = std::uint8_t(width);
      break;
    }
  }
  std::vector<std::uint8_t> out(small.begin(), small.begin() + 2);
  EXPECT_GE(size, small.size() + 4);
  std::size_t padding = size - small.size();
  while (padding > 0) {
    const std::size_t segment = std::min<std::size_t>(padding, 2 + 65535);  // its marker, then at most 65535
    const std::size_t length = segment - 2;                                 // counting its own two bytes
    out.insert(out.end(), {0xFF, 0xFE, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.resize(out.size() + length - 2, 'x');
    padding -= segment;
  }
  out.insert(out.end(), small.begin() + 2, small.end());
  return out;
}

TEST(Limits, AJpegRasterMayBeAtMostSoManyTimesItsFile) {
  // 4096 x 2048 at 24 bits: 24 MiB, past what any file may claim.
  const std::uint64_t raster = 4096ull * 3 * 2048;
  static_assert(4096ull * 3 * 2048 > platform::limits::kAlwaysAllowedJpegRaster);
  const std::size_t enough = std::size_t(raster / kMaxJpegExpansion);
  EXPECT_EQ(LoadMessage(PaddedJpegClaiming(enough, 4096, 2048), true), "(no error)");
  EXPECT_EQ(LoadMessage(PaddedJpegClaiming(enough - 1, 4096, 2048), true),
            "Cannot load /pics/p.jpg: its data is too short for a picture of 4096 x 2048 pixels");
}

// The bound at work: rows that end at once (as an encoder writes a blank
// row) with data exactly enough for the raster, and a row more.
TEST(Limits, ARunLengthRasterMayBeAtMostSoManyTimesItsData) {
  static_assert(4096ull * 4097 > platform::limits::kAlwaysAllowedRleRaster);
  const auto blank = [](int height, std::size_t bytes) {
    std::vector<std::uint8_t> data;
    for (int y = 0; y < height; ++y) data.insert(data.end(), {0, 0});  // end of line
    data.insert(data.end(), {0, 1});                                  // end of bitmap
    data.resize(bytes, 0);
    return Rle8File(std::move(data), 4096, height);
  };
  const RasterLimit limit(std::uint64_t{1} << 30);
  const std::size_t enough = std::size_t(4096ull * 4097 / platform::limits::kMaxRleExpansion);
  EXPECT_EQ(MessageOf([&] { platform::ReadBmp(platform::MemorySource(blank(4097, enough)), "/pics/p.bmp"); }), "(no error)");
  EXPECT_EQ(MessageOf([&] { platform::ReadBmp(platform::MemorySource(blank(4097, enough - 1)), "/pics/p.bmp"); }),
            "Cannot load /pics/p.bmp: its run-length data (" + std::to_string(enough - 1) +
                " bytes) is too short for a picture of 4096 x 4097 pixels");
}

}  // namespace
