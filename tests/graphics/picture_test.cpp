#include <gtest/gtest.h>

#include <sys/mman.h>

#include <QBuffer>
#include <QImageWriter>

#include "platform/exceptions.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/stored_graphic.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/test_files.h"

namespace {

using platform::TPicture;

std::vector<std::uint8_t> SmallBmp(int width = 2, int height = 2) {
  BmpBuilder b;
  b.width = width;
  b.height = height;
  b.pixels.assign(std::size_t(core::RowBytes(width, 24) * height), 0x30);
  return b.Build();
}

std::vector<std::uint8_t> SmallJpeg() {
  TempFolder dir;
  WritePlainJpeg(dir.File("s.jpg"), 8, 8, 0x80);
  return ReadFile(dir.File("s.jpg"));
}

std::vector<std::uint8_t> SmallIcon() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "ico").write(image);
  return {data.begin(), data.end()};
}

// A placeable Windows metafile of 100 x 50 units at 96 units an inch, holding one rectangle.
std::vector<std::uint8_t> SmallWmf() {
  std::vector<std::uint8_t> b;
  auto w16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto w32 = [&](std::uint32_t v) { w16(v & 0xFFFF), w16(v >> 16); };
  w32(0x9AC6CDD7);
  const std::uint16_t placeable[] = {0, 0, 0, 100, 50, 96, 0, 0};
  for (auto v : placeable) w16(v);
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < b.size(); i += 2) checksum ^= std::uint16_t(b[i] | b[i + 1] << 8);
  w16(checksum);
  const std::uint32_t words = 9 + 7 + 3;
  w16(1), w16(9), w16(0x0300), w32(words), w16(0), w32(7), w16(0);
  w32(7), w16(0x041B), w16(40), w16(90), w16(10), w16(10);  // rectangle: bottom, right, top, left
  w32(3), w16(0);                                          // end of file
  return b;
}

// An enhanced metafile 100 x 50 pixels large, holding one rectangle.
std::vector<std::uint8_t> SmallEmf() {
  std::vector<std::uint8_t> b;
  auto w32 = [&](std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  };
  const std::uint32_t total = 88 + 24 + 20;
  w32(1), w32(88);
  w32(0), w32(0), w32(100), w32(50);        // bounds in device pixels, right and bottom as the size
  w32(0), w32(0), w32(2619), w32(1296);     // frame in 0.01 mm
  w32(0x464D4520), w32(0x10000), w32(total), w32(3);
  w32(1);                                    // handles 1, reserved 0
  w32(0), w32(0), w32(0);                    // no description, no palette
  w32(1024), w32(768), w32(271), w32(203);   // device in pixels and millimetres
  w32(43), w32(24), w32(10), w32(10), w32(90), w32(40);  // rectangle
  w32(14), w32(20), w32(0), w32(16), w32(20);            // end of file
  return b;
}

TEST(Picture, LoadsTheKindTheExtensionNamesInAnyCase) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    int width, height;
    bool bitmap;
  };
  const Case cases[] = {
      {"cell.bmp", SmallBmp(3, 2), 3, 2, true},
      {"CELL.BMP", SmallBmp(3, 2), 3, 2, true},
      {"cell.Jpg", SmallJpeg(), 8, 8, false},
      {"cell.jpeg", SmallJpeg(), 8, 8, false},
      {"cell.ico", SmallIcon(), 16, 16, false},
      {"cell.wmf", SmallWmf(), 100, 50, false},
      {"cell.EMF", SmallEmf(), 100, 50, false},
  };
  for (const auto& c : cases) {
    WriteFile(dir.File(c.name), c.bytes);
    TPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(dir.File(c.name))) << c.name << ": "
                                                            << MessageOf([&] { picture.LoadFromFile(dir.File(c.name)); });
    EXPECT_EQ(picture.Width(), c.width) << c.name;
    EXPECT_EQ(picture.Height(), c.height) << c.name;
    EXPECT_EQ(dynamic_cast<platform::TBitmap*>(picture.Graphic()) != nullptr, c.bitmap) << c.name;
    EXPECT_FALSE(picture.Graphic()->Render(QRect(0, 0, 4, 4)).isNull()) << c.name;
  }
}

TEST(Picture, MetafilesLoadAlsoWhenTheProgramAlreadyHoldsMuchMemory) {
  // Address space of large pictures already loaded (reserved only: it costs no memory).
  const std::size_t reserved = std::size_t{3} << 30;
  void* held = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(held, MAP_FAILED);
  TempFolder dir;
  WriteFile(dir.File("a.wmf"), SmallWmf());
  TPicture picture;
  const std::string error = MessageOf([&] { picture.LoadFromFile(dir.File("a.wmf")); });
  ::munmap(held, reserved);
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(picture.Width(), 100);
}

TEST(Picture, AFailedLoadKeepsTheFormerContentAndSaysWhy) {
  TempFolder dir;
  WriteFile(dir.File("good.bmp"), SmallBmp(3, 2));
  WriteFile(dir.File("cell.tif"), SmallBmp());
  WriteFile(dir.File("noext"), SmallBmp());
  WriteFile(dir.File("bad.bmp"), {'B', 'X', 0, 0});
  WriteFile(dir.File("bad.jpg"), {1, 2, 3});
  WriteFile(dir.File("bad.ico"), {1, 2, 3});
  WriteFile(dir.File("bad.wmf"), {1, 2, 3});
  WriteFile(dir.File("bad.emf"), {1, 2, 3});
  TPicture picture;
  picture.LoadFromFile(dir.File("good.bmp"));
  const auto* before = picture.Graphic();
  const std::pair<std::string, std::string> cases[] = {
      {dir.File("cell.tif"), "Unknown picture file extension (.tif)"},
      {dir.File("noext"), "Unknown picture file extension (.)"},
      {dir.File("dir.v2/noext"), "Unknown picture file extension (.)"},  // a dot in a folder is no extension
      {dir.File("missing.bmp"), "Cannot open file " + dir.File("missing.bmp")},
      {dir.File("bad.bmp"), "Bitmap image is not valid"},
      {dir.File("bad.jpg"), "JPEG error #"},
      {dir.File("bad.ico"), "Cannot load " + dir.File("bad.ico") + ": "},
      {dir.File("bad.wmf"), "Cannot load " + dir.File("bad.wmf") + ": "},
      {dir.File("bad.emf"), "Cannot load " + dir.File("bad.emf") + ": "},
  };
  for (const auto& [path, message] : cases) {
    const std::string got = MessageOf([&] { picture.LoadFromFile(path); });
    EXPECT_EQ(got.substr(0, message.size()), message) << path << ": " << got;
    EXPECT_EQ(picture.Graphic(), before) << path;
  }
}

TEST(Picture, SaveWritesTheOwnKindAndNothingWithoutContent) {
  TempFolder dir;
  TPicture empty;
  empty.SaveToFile(dir.File("none.bmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.bmp")));
  const auto icon = SmallIcon();
  WriteFile(dir.File("in.ico"), icon);
  TPicture picture;
  picture.LoadFromFile(dir.File("in.ico"));
  picture.SaveToFile(dir.File("out.bmp"));
  EXPECT_EQ(ReadFile(dir.File("out.bmp")), icon);
}

TEST(Canvas, PixelsOfABitmapAndRefusalOfOtherKinds) {
  TempFolder dir;
  WriteFile(dir.File("a.bmp"), SmallBmp(2, 2));
  WriteFile(dir.File("a.jpg"), SmallJpeg());
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(dir.File("a.bmp"));
  platform::TCanvas canvas(picture);
  EXPECT_EQ(canvas.Pixels(1, 1), 0x303030u);
  EXPECT_EQ(canvas.Pixels(2, 0), core::kInvalidColour);
  canvas.SetPixels(0, 0, 0x0000FF);
  EXPECT_EQ(canvas.Pixels(0, 0), 0x0000FFu);
  EXPECT_EQ(changes, 2);  // the load and the write

  TPicture jpeg;
  jpeg.LoadFromFile(dir.File("a.jpg"));
  EXPECT_EQ(MessageOf([&] { platform::TCanvas c(jpeg); }), "Can only modify an image if it contains a bitmap");
  EXPECT_EQ(jpeg.Width(), 8) << "the JPEG picture stays";

  TPicture nothing;
  platform::TCanvas c(nothing);
  EXPECT_EQ(c.Pixels(0, 0), core::kInvalidColour);
  EXPECT_NE(dynamic_cast<platform::TBitmap*>(nothing.Graphic()), nullptr) << "an empty picture gets an empty bitmap";
}

}  // namespace
