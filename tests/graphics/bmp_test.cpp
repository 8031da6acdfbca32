/*
 * Checks the BMP reader and writer on files built in memory: pictures laid out by hand, malformed
 * files with the message each must give, and a picture too large for memory. One table of layouts
 * feeds three tests, which read it, save and reload it, and compose it, so a layout added there
 * runs through all three. Many of the malformed files are small valid ones with a field changed or
 * the end cut off. Pixels are compared as colours from the top row down, whatever order the file
 * stores its rows in.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <functional>

#include "core/compose.h"
#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/test_files.h"

namespace {

using core::Colour;
using platform::TBitmap;

// The bytes come from memory; the path only has to turn up in the error messages, which the
// malformed cases compare in full.
TBitmap Read(const std::vector<std::uint8_t>& bytes) {
  return platform::ReadBmp(platform::MemorySource(bytes), "/pics/cell.bmp");
}

// ReadPixel resolves depth, colour table and row order, so pictures of different formats all come
// out as the same kind of list.
std::vector<Colour> Pixels(const TBitmap& b) {
  std::vector<Colour> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(core::ReadPixel(b.Raster(), x, y));
  return out;
}

// Files laid out by hand, and the pixels (row by row from the top) they hold.
struct LayoutCase {
  const char* name;
  BmpBuilder file;
  // A colour has red in its low byte, then green, then blue: 0x0000FF is red and 0xFF0000 is blue.
  std::vector<Colour> expected;
};

// Each block sets what differs from the builder's defaults: 2 x 2 pixels, 24 bits, uncompressed, a
// 40-byte header.
std::vector<LayoutCase> Layouts() {
  std::vector<LayoutCase> cases;
  {
    BmpBuilder b;  // 24-bit, bottom-up, blue-green-red, rows padded to 8 bytes
    // The first stored row is the bottom one, so the expected list starts with the second: bytes
    // 0x11, 0x12, 0x13 are blue, green, red and read as 0x111213.
    b.pixels = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0};
    cases.push_back({"24-bit", b, {0x111213, 0x141516, 0x010203, 0x040506}});
  }
  {
    BmpBuilder b;
    b.height = -2;  // top-down
    // The same bytes as in the bottom-up case; only the sign of the height differs, and the
    // expected rows change places.
    b.pixels = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0};
    cases.push_back({"24-bit top-down", b, {0x010203, 0x040506, 0x111213, 0x141516}});
  }
  {
    BmpBuilder b;  // 1-bit, 9 wide: the leftmost pixel is the high bit
    b.width = 9;
    b.height = 1;
    b.bitsPerPixel = 1;
    b.palette = {0x000000, 0x0000FF};
    // 0x81 is 10000001, which sets pixels 0 and 7; the high bit of 0x80 is pixel 8. Two zero bytes
    // pad the row to 4.
    b.pixels = {0x81, 0x80, 0, 0};
    cases.push_back({"1-bit", b, {0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}});
  }
  {
    BmpBuilder b;  // 4-bit with a short table: the header says 3 colours
    b.width = 3;
    b.height = 1;
    b.bitsPerPixel = 4;
    b.palette = {0x0000FF, 0x00FF00, 0xFF0000};
    // The high nibble is the left pixel: 0x21 gives indices 2 and 1, and the next byte's high
    // nibble gives index 0.
    b.pixels = {0x21, 0x00, 0, 0};
    cases.push_back({"4-bit", b, {0xFF0000, 0x00FF00, 0x0000FF}});
  }
  {
    BmpBuilder b;  // core header: 3-byte table entries, 2^8 of them
    b.headerSize = 12;
    b.width = 2;
    b.height = 1;
    b.bitsPerPixel = 8;
    // Entry i has red i and blue 255 - i, so a wrong entry size or a swapped channel shows: index
    // 7 must read as red 7, blue 248.
    for (int i = 0; i < 256; ++i) b.palette.push_back(core::MakeColour(std::uint8_t(i), 0, std::uint8_t(255 - i)));
    b.pixels = {7, 200, 0, 0};
    cases.push_back({"8-bit core header", b, {core::MakeColour(7, 0, 248), core::MakeColour(200, 0, 55)}});
  }
  {
    BmpBuilder b;  // 16 bits without masks means 5-5-5; 31 reads as 255
    b.width = 2;
    b.height = 1;
    b.bitsPerPixel = 16;
    // Stored low byte first: 0x7C00 has the five red bits set, 0x001F the five blue ones.
    b.pixels = {0x00, 0x7C, 0x1F, 0x00};
    cases.push_back({"16-bit 5-5-5", b, {0x0000FF, 0xFF0000}});
  }
  {
    BmpBuilder b;  // 5-6-5 bit fields after a 40-byte header
    b.width = 2;
    b.height = 1;
    b.bitsPerPixel = 16;
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
    // The words are 0x07E0, all six green bits, and 0xF800, all five red bits; both must scale to
    // a full 255.
    b.pixels = {0xE0, 0x07, 0x00, 0xF8};
    cases.push_back({"16-bit 5-6-5", b, {0x00FF00, 0x0000FF}});
  }
  {
    BmpBuilder b;  // a version 5 header with masks inside it; red in the low byte
    b.headerSize = 124;
    b.width = 1;
    b.height = 1;
    b.bitsPerPixel = 32;
    b.compression = 3;
    // The fourth mask covers the byte 0x40, which must not show in the colour: the expected value
    // is 0x302010.
    b.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
    b.pixels = {0x10, 0x20, 0x30, 0x40};
    cases.push_back({"32-bit bit fields, v5 header", b, {0x302010}});
  }
  {
    BmpBuilder b;  // plain 32 bits: blue, green, red, unused
    b.width = 1;
    b.height = 1;
    b.bitsPerPixel = 32;
    b.pixels = {0x10, 0x20, 0x30, 0x40};
    cases.push_back({"32-bit", b, {0x102030}});
  }
  {
    BmpBuilder b;  // RLE8: run, end of line, absolute run, end of line, delta, run, end of bitmap
    b.width = 4;
    b.height = 3;
    b.bitsPerPixel = 8;
    b.compression = 1;
    b.palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    // In order: three of index 1; end of line; three literal pixels 2, 3, 2 with a zero byte to
    // make their count even; end of line; move 2 right and 0 up; one of index 3; end of bitmap.
    // The first run lands in the bottom row.
    b.pixels = {3, 1, 0, 0, 0, 3, 2, 3, 2, 0, 0, 0, 0, 2, 2, 0, 1, 3, 0, 1};
    // Skipped pixels are index 0.
    cases.push_back({"RLE8", b,
                     {0x000000, 0x000000, 0xFF0000, 0x000000,  // top: moved 2 right, then one 3
                      0x00FF00, 0xFF0000, 0x00FF00, 0x000000, 0x0000FF, 0x0000FF, 0x0000FF, 0x000000}});
  }
  {
    BmpBuilder b;  // RLE4: a run alternates its two nibbles; absolute pixels padded to 16 bits
    b.width = 5;
    b.height = 2;
    b.bitsPerPixel = 4;
    b.compression = 2;
    b.palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    // The run of 5 with 0x12 gives 1, 2, 1, 2, 1. The absolute block takes three nibbles, 3, 2 and
    // 1, from 0x32 0x10; the last nibble only fills up the 16 bits.
    b.pixels = {5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1};
    cases.push_back({"RLE4", b,
                     {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0x000000,  // top: absolute 3 2 1
                      0x0000FF, 0x00FF00, 0x0000FF, 0x00FF00, 0x0000FF}});
  }
  return cases;
}

TEST(Bmp, ReadsEveryLayout) {
  for (const auto& c : Layouts()) {
    TBitmap b;
    // An ASSERT, since after a throw there would be no picture for the checks below to look at.
    ASSERT_NO_THROW(b = Read(c.file.Build())) << c.name;
    EXPECT_EQ(b.Width(), c.file.width) << c.name;
    // A negative height in the file means top-down; the bitmap reports the number of rows without
    // the sign.
    EXPECT_EQ(b.Height(), std::abs(c.file.height)) << c.name;
    EXPECT_EQ(b.Format().bitsPerPixel, c.file.bitsPerPixel) << c.name;
    EXPECT_EQ(Pixels(b), c.expected) << c.name;
  }
}

// Written and read again: same size, depth, row order, colour table and pixels.
TEST(Bmp, RoundTripKeepsSizeDepthAndPixels) {
  TempFolder dir;
  for (const auto& c : Layouts()) {
    const TBitmap original = Read(c.file.Build());
    // Every layout uses the same name, so from the second one on the save also has to replace a
    // file that is already there.
    const std::string path = dir.File("out.bmp");
    original.SaveToFile(path);
    TBitmap again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.Width(), original.Width()) << c.name;
    EXPECT_EQ(again.Height(), original.Height()) << c.name;
    EXPECT_EQ(again.Format().bitsPerPixel, original.Format().bitsPerPixel) << c.name;
    // Pixels lists rows from the top either way, so a change of the stored row order would go
    // unseen without this check.
    EXPECT_EQ(again.Shape().topDown, original.Shape().topDown) << c.name;
    EXPECT_EQ(again.Shape().header, original.Shape().header) << c.name;
    EXPECT_EQ(again.Format().paletteSize, original.Format().paletteSize) << c.name;
    EXPECT_EQ(Pixels(again), Pixels(original)) << c.name;
    // The raw bytes catch differences that colours cannot show, such as in row padding or in the
    // unused fourth byte of a 32-bit pixel.
    EXPECT_EQ(std::vector<std::uint8_t>(again.Bits(), again.Bits() + again.PixelBytes()),
              std::vector<std::uint8_t>(original.Bits(), original.Bits() + original.PixelBytes()))
        << c.name;
  }
}

TEST(Bmp, WritesAKnownPictureBitForBit) {
  BmpBuilder b;
  b.width = 1;
  b.height = 2;
  // Each row is one pixel of 3 bytes and one byte of padding.
  b.pixels = {0x01, 0x02, 0x03, 0, 0x04, 0x05, 0x06, 0};
  TempFolder dir;
  Read(b.Build()).SaveToFile(dir.File("k.bmp"));
  // The size 62 is 14 + 40 bytes of headers, which is also the pixel offset 54, plus 8 bytes of
  // pixels. The builder puts 2835 in both resolution fields of the source file, so the zeros here
  // also pin down that the resolution is not carried over.
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no resolution, no table
      0x01, 0x02, 0x03, 0, 0x04, 0x05, 0x06, 0};
  EXPECT_EQ(ReadFile(dir.File("k.bmp")), expected);
}

TEST(Bmp, AZeroByteFileIsAnEmptyBitmapAndAnEmptyBitmapWritesZeroBytes) {
  TempFolder dir;
  WriteFile(dir.File("empty.bmp"), {});
  TBitmap b;
  b.LoadFromFile(dir.File("empty.bmp"));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  // Saving has to create the file even though there is nothing to put in it.
  b.SaveToFile(dir.File("again.bmp"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("again.bmp")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("again.bmp")), 0u);
}

// Hostile files, each beside the valid file it was made from: the message the
// user sees, or "" where the file must load.
struct MalformedCase {
  const char* name;
  // Called inside the loop's try block, so each file is built only when its case runs.
  std::function<std::vector<std::uint8_t>()> bytes;
  std::string message;  // "" when the file is valid
};

// Two rows of 6 bytes padded to 8 make 16 bytes of pixels after 54 of headers; the messages about
// truncation and offsets quote these numbers.
std::vector<std::uint8_t> Valid24() {
  BmpBuilder b;
  b.pixels.assign(16, 0x40);
  return b.Build();
}
// Two pixels padded to 4 bytes a row, two rows. The table ends at 54 + 4 * colours, so at 62 for
// two.
std::vector<std::uint8_t> Valid8(int colours = 2) {
  BmpBuilder b;
  b.bitsPerPixel = 8;
  b.palette.assign(colours, 0x808080);
  b.pixels.assign(8, 0);
  return b.Build();
}
// Here the header really is this long and the pixel offset moves with it; poking kHeaderSize into
// a finished file leaves the offset at 54.
std::vector<std::uint8_t> WithHeaderSize(std::uint32_t size) {
  BmpBuilder b;
  b.headerSize = size;
  b.pixels.assign(16, 0x40);
  return b.Build();
}
// The bytes are taken by value, so the change is made to a copy and the result can be returned
// from a one-line case.
std::vector<std::uint8_t> With(std::vector<std::uint8_t> b, std::function<void(std::vector<std::uint8_t>&)> change) {
  change(b);
  return b;
}
std::vector<std::uint8_t> Bitfields(std::vector<std::uint32_t> masks, int bpp = 16) {
  BmpBuilder b;
  b.bitsPerPixel = bpp;
  b.compression = 3;
  b.masks = std::move(masks);
  // The pixels fill both rows at whichever depth is asked for, which leaves the masks as the one
  // thing that varies.
  b.pixels.assign(std::size_t(core::RowBytes(2, bpp) * 2), 0);
  return b.Build();
}
// The default 4 x 2 picture is small enough for a run of 5 to leave the row and two line ends to
// leave the picture.
std::vector<std::uint8_t> Rle8(std::vector<std::uint8_t> data, int width = 4, int height = 2) {
  return Rle8File(std::move(data), width, height);
}

TEST(Bmp, MalformedFilesGetAClearMessage) {
  // Used where the signature or the number of planes is wrong; this message carries no path.
  const std::string notValid = "Bitmap image is not valid";
  // Used where the file stops inside its headers, masks or colour table. Pixel data that stops
  // short gets its own message with the byte counts.
  const std::string readError = "Stream read error";
  const std::string cannot = "Cannot load /pics/cell.bmp: ";
  const RasterLimit limit(std::uint64_t{1} << 30);  // whatever this machine's memory
  // Some of the numbers: a header of 41 bytes ends at 14 + 41 = 55, one past the offset 54. A
  // width of 0x7FFFFFFF takes 6442450944 bytes a padded row, 12884901888 for two, which does not
  // fit in 32 bits, and the message must be about truncation, not memory. Mask 0x0FE0 shares bit
  // 0x0800 with 0xF800, and 0x0A00 has a clear bit between two set ones. Cutting at 58 bytes
  // leaves one mask of three.
  const MalformedCase cases[] = {
      {"valid 24-bit", Valid24, ""},
      {"one byte", [] { return std::vector<std::uint8_t>{'B'}; }, readError},
      {"not BM", [] { return With(Valid24(), [](auto& b) { b[1] = 'A'; }); }, notValid},
      {"ends in the file header", [] { return std::vector<std::uint8_t>{'B', 'M', 0, 0}; }, readError},
      {"ends in the info header", [] { auto b = Valid24(); b.resize(30); return b; }, readError},
      {"planes 2", [] { return With(Valid24(), [](auto& b) { Poke16(b, BmpBuilder::kPlanes, 2); }); }, notValid},
      {"valid 44-byte header", [] { return WithHeaderSize(44); }, ""},
      {"valid 200-byte header", [] { return WithHeaderSize(200); }, ""},
      {"header size 39", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kHeaderSize, 39); }); },
       cannot + "a header of 39 bytes is not supported"},
      {"header size 41 over the pixels", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kHeaderSize, 41); }); },
       cannot + "the pixel data offset 54 lies inside the headers"},
      {"header running past the file", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kHeaderSize, 0xFFFFFFF0); }); },
       readError},
      {"width 0", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kWidth, 0); }); },
       cannot + "a size of 0 x 2 pixels is not valid"},
      {"width negative", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kWidth, 0xFFFFFFFE); }); },
       cannot + "a size of -2 x 2 pixels is not valid"},
      {"height 0", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kHeight, 0); }); },
       cannot + "a size of 2 x 0 pixels is not valid"},
      {"height INT_MIN", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kHeight, 0x80000000); }); },
       cannot + "a size of 2 x -2147483648 pixels is not valid"},
      {"width near 2^31", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kWidth, 0x7FFFFFFF); }); },
       cannot + "its pixel data is truncated (16 of 12884901888 bytes)"},
      {"7 bits per pixel", [] { return With(Valid24(), [](auto& b) { Poke16(b, BmpBuilder::kBitCount, 7); }); },
       cannot + "7 bits per pixel are not supported"},
      {"RLE8 on 24 bits", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kCompression, 1); }); },
       cannot + "compression 1 is not supported for 24 bits per pixel"},
      {"JPEG inside BMP", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kCompression, 4); }); },
       cannot + "compression 4 is not supported for 24 bits per pixel"},
      {"valid 8-bit, 2 colours", [] { return Valid8(); }, ""},
      {"colour table of 257", [] { return With(Valid8(), [](auto& b) { Poke32(b, BmpBuilder::kClrUsed, 257); }); },
       cannot + "a colour table of 257 entries is larger than 8 bits per pixel allow"},
      {"colour table past the end", [] { auto b = Valid8(256); b.resize(54 + 100); return b; }, readError},
      {"offset inside the table", [] { return With(Valid8(2), [](auto& b) { Poke32(b, BmpBuilder::kOffBits, 55); }); },
       cannot + "the pixel data offset 55 lies inside the headers"},
      {"offset past the end", [] { return With(Valid24(), [](auto& b) { Poke32(b, BmpBuilder::kOffBits, 9999); }); },
       cannot + "the pixel data offset 9999 lies past the end of the file"},
      {"pixel data short", [] { auto b = Valid24(); b.pop_back(); return b; },
       cannot + "its pixel data is truncated (15 of 16 bytes)"},
      {"index past the table reads black", [] { return With(Valid8(2), [](auto& b) { b.back() = 200; }); }, ""},
      {"valid 5-6-5 masks", [] { return Bitfields({0xF800, 0x07E0, 0x001F}); }, ""},
      {"zero mask", [] { return Bitfields({0xF800, 0, 0x001F}); }, cannot + "its bit-field masks are not valid"},
      {"overlapping masks", [] { return Bitfields({0xF800, 0x0FE0, 0x001F}); }, cannot + "its bit-field masks are not valid"},
      {"mask with a gap", [] { return Bitfields({0xF000, 0x0A00, 0x001F}); }, cannot + "its bit-field masks are not valid"},
      {"mask wider than the pixel", [] { return Bitfields({0x1F0000, 0x07E0, 0x001F}); },
       cannot + "its bit-field masks are not valid"},
      {"10-bit channels", [] { return Bitfields({0x3FF00000, 0x000FFC00, 0x000003FF}, 32); },
       cannot + "its bit-field masks are not valid"},
      {"masks missing at the end", [] { auto b = Bitfields({0xF800, 0x07E0, 0x001F}); b.resize(58); return b; }, readError},
      {"valid RLE8", [] { return Rle8({4, 1, 0, 0, 4, 0, 0, 1}); }, ""},
      {"RLE run past the row", [] { return Rle8({5, 1, 0, 1}); }, cannot + "run-length data runs past the picture"},
      {"RLE rows past the top", [] { return Rle8({0, 0, 0, 0, 1, 1, 0, 1}); }, cannot + "run-length data runs past the picture"},
      {"RLE delta outside", [] { return Rle8({0, 2, 5, 0, 0, 1}); }, cannot + "a run-length delta moves outside the picture"},
      {"RLE absolute past the data", [] { return Rle8({0, 4, 1, 1}); },
       cannot + "run-length data ends before its end-of-bitmap mark"},
      {"RLE without end mark", [] { return Rle8({4, 1}); }, cannot + "run-length data ends before its end-of-bitmap mark"},
      {"RLE top-down", [] { return With(Rle8({0, 1}), [](auto& b) { Poke32(b, BmpBuilder::kHeight, 0xFFFFFFFE); }); },
       cannot + "a top-down bitmap cannot be run-length encoded"},
      // Rows ended early and skipped: a valid picture far larger than its data.
      {"valid RLE8 of 2048 x 2048 in a few bytes", [] { return Rle8({2, 1, 0, 0, 0, 2, 0, 200, 3, 1, 0, 1}, 2048, 2048); }, ""},
      {"RLE tiny file claiming more than memory", [] { return Rle8({0, 1}, 60000, 60000); },
       cannot + "its run-length data (2 bytes) is too short for a picture of 60000 x 60000 pixels"},
  };
  for (const auto& c : cases) {
    try {
      const TBitmap b = Read(c.bytes());
      // A file that loads must have an empty message, so a malformed one that slips through fails
      // here. EXPECT lets the remaining cases run.
      EXPECT_EQ(c.message, "") << c.name << " loaded";
    } catch (const platform::Exception& e) {
      // A valid file that throws fails here, because its expected message is empty.
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

// The table above has the messages; these are the platform's classes the
// window's report and the batch tool's reasons depend on.
TEST(Bmp, TheFixedCasesThrowThePlatformsClasses) {
  EXPECT_THROW(Read(With(Valid24(), [](auto& b) { b[0] = 'X'; })), platform::EInvalidGraphic);
  // Three bytes end inside the 14-byte file header, after a good signature.
  EXPECT_THROW(Read({'B', 'M', 1}), platform::EReadError);
}

TEST(Bmp, APictureLargerThanMemoryIsRefusedBeforeAllocating) {
  // A file that claims 60000 x 60000 at 32 bits and is as long as that needs.
  struct Huge : platform::ByteSource {
    std::vector<std::uint8_t> head = [] {
      // No pixels are given, so the head is just the 54 bytes of headers.
      BmpBuilder b;
      b.width = 60000;
      b.height = 60000;
      b.bitsPerPixel = 32;
      return b.Build();
    }();
    // Twice the 14400000000 bytes the pixels take, so the picture cannot be refused as truncated.
    std::uint64_t Size() const override { return head.size() + 60000ull * 60000 * 4 * 2; }
    bool ReadAt(std::uint64_t off, void* dst, std::size_t n) const override {
      // Anything past the headers cannot be read, so a reader that went on to the pixels would get
      // a failed read in place of the memory error.
      if (off + n > head.size()) return false;
      std::memcpy(dst, head.data() + off, n);
      return true;
    }
  } huge;
  // Where the limit admits 14400000000 bytes the refusal is not due, and the test has nothing to
  // check.
  if (60000ull * 60000 * 4 <= platform::limits::MaxRasterBytes()) GTEST_SKIP() << "this machine has the memory";
  try {
    platform::ReadBmp(huge, "/pics/huge.bmp");
    FAIL() << "loaded";
  } catch (const platform::EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "Not enough memory for a picture of 60000 x 60000 pixels (/pics/huge.bmp)");
  }
}

TEST(Bmp, CompositionRunsOnEveryLoadedFormat) {
  // Each layout composed with itself must equal the per-pixel reference.
  for (const auto& c : Layouts()) {
    // Three separate reads of one file: both compositions start from equal pixels, and the source
    // is a bitmap of its own.
    TBitmap fast = Read(c.file.Build());
    TBitmap reference = Read(c.file.Build());
    const TBitmap fluorescence = Read(c.file.Build());
    core::ComposeRed(fast.Raster(), fluorescence.Raster());
    // Gives ComposeByPixels the Pixel and SetPixel calls it works through. It holds a view, not
    // pixels, so what is set through target lands in reference.
    struct Surface {
      core::RasterView v;
      Colour Pixel(int x, int y) const { return core::ReadPixel(v, x, y); }
      void SetPixel(int x, int y, Colour col) { core::WritePixel(v, x, y, col); }
    } target{reference.Raster()}, source{fluorescence.Raster()};
    core::ComposeByPixels(target, source, reference.Width(), reference.Height());
    EXPECT_EQ(Pixels(fast), Pixels(reference)) << c.name;
  }
}

}  // namespace
