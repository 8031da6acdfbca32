/*
 * Writes small files of each kind into a fresh folder and loads them by path through TPicture,
 * then checks the size, the class of the graphic held, and the exact message of a refused load. A
 * load that fails must leave the former graphic in place, down to the same object. Saving is
 * checked to follow the content and not the file's name. The last test edits pixels through a
 * TCanvas, which works on the picture it is given and reports its writes through that picture's
 * OnChange.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "platform/exceptions.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/stored_graphic.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace {

using platform::TPicture;

// Every pixel byte is 0x30, so each pixel reads as 0x303030, which the canvas test relies on.
std::vector<std::uint8_t> SmallBmp(int width = 2, int height = 2) {
  BmpBuilder b;
  b.width = width;
  b.height = height;
  b.pixels.assign(std::size_t(core::RowBytes(width, 24) * height), 0x30);
  return b.Build();
}

// The encoder's helper writes to a path, so the bytes go through a folder of their own. They are
// read before the folder is removed at the end of the function.
std::vector<std::uint8_t> SmallJpeg() {
  TempFolder dir;
  WritePlainJpeg(dir.File("s.jpg"), 8, 8, 0x80);
  return ReadFile(dir.File("s.jpg"));
}

TEST(Picture, LoadsTheKindTheExtensionNamesInAnyCase) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    int width, height;
    // Whether the loaded graphic is a TBitmap; the other kinds keep a class of their own.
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
    // The text after the check is evaluated just when it fails; the file is then loaded a second
    // time to get the message of the error.
    ASSERT_NO_THROW(picture.LoadFromFile(dir.File(c.name))) << c.name << ": "
                                                            << MessageOf([&] { picture.LoadFromFile(dir.File(c.name)); });
    EXPECT_EQ(picture.Width(), c.width) << c.name;
    EXPECT_EQ(picture.Height(), c.height) << c.name;
    EXPECT_EQ(dynamic_cast<platform::TBitmap*>(picture.Graphic()) != nullptr, c.bitmap) << c.name;
    // The area is larger than the 3 x 2 bitmaps and must still give the pixels that exist.
    EXPECT_FALSE(picture.Graphic()->Render({0, 0, 4, 4}).Empty()) << c.name;
  }
}

TEST(Picture, MetafilesLoadAlsoWhenTheProgramAlreadyHoldsMuchMemory) {
  // Address space of large pictures already loaded (reserved only: it costs no memory).
  const std::size_t reserved = std::size_t{3} << 30;
  // Without access rights the 3 GiB take up addresses but no memory, which is enough to count
  // against a limit on the address space.
  void* held = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(held, MAP_FAILED);
  TempFolder dir;
  WriteFile(dir.File("a.wmf"), SmallWmf());
  TPicture picture;
  // The error is kept and checked after the mapping is released, so a failure does not leave the 3
  // GiB reserved for the tests that follow.
  const std::string error = MessageOf([&] { picture.LoadFromFile(dir.File("a.wmf")); });
  ::munmap(held, reserved);
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(picture.Width(), 100);
}

TEST(Picture, AFailedLoadKeepsTheFormerContentAndSaysWhy) {
  TempFolder dir;
  WriteFile(dir.File("good.bmp"), SmallBmp(3, 2));
  // These two hold a good BMP, so it is the extension alone that refuses them.
  WriteFile(dir.File("cell.gif"), SmallBmp());
  WriteFile(dir.File("noext"), SmallBmp());
  WriteFile(dir.File("bad.bmp"), {'B', 'X', 0, 0});
  WriteFile(dir.File("bad.jpg"), {1, 2, 3});
  WriteFile(dir.File("bad.ico"), {1, 2, 3});
  WriteFile(dir.File("bad.wmf"), {1, 2, 3});
  WriteFile(dir.File("bad.emf"), {1, 2, 3});
  TPicture picture;
  picture.LoadFromFile(dir.File("good.bmp"));
  // The address is kept, not a copy: the picture must still hold the same object after each failed
  // load, which also shows that nothing was swapped out and back as a new one.
  const auto* before = picture.Graphic();
  const std::pair<std::string, std::string> cases[] = {
      {dir.File("cell.gif"), "Unknown picture file extension (.gif)"},
      {dir.File("noext"), "Unknown picture file extension (.)"},
      {dir.File("dir.v2/noext"), "Unknown picture file extension (.)"},  // a dot in a folder is no extension
      {dir.File("missing.bmp"), "Cannot open file " + dir.File("missing.bmp")},
      {dir.File("bad.bmp"), "Bitmap image is not valid"},
      {dir.File("bad.jpg"), "JPEG error #53"},  // libjpeg's JERR_NO_SOI
      {dir.File("bad.ico"), "Cannot load " + dir.File("bad.ico") + ": Unable to read image data"},
      {dir.File("bad.wmf"), "Cannot load " + dir.File("bad.wmf") + ": it is not a Windows metafile that can be read"},
      {dir.File("bad.emf"), "Cannot load " + dir.File("bad.emf") + ": it is not an enhanced metafile that can be read"},
  };
  // One picture goes through all the cases, so each failure starts from what the one before it
  // left. The file in dir.v2 does not exist, yet its message is about the extension: the name is
  // judged before the file is opened.
  for (const auto& [path, message] : cases) {
    const std::string got = MessageOf([&] { picture.LoadFromFile(path); });
    EXPECT_EQ(got, message) << path;
    EXPECT_EQ(picture.Graphic(), before) << path;
  }
}

TEST(Picture, SaveWritesTheOwnKindAndNothingWithoutContent) {
  TempFolder dir;
  TPicture empty;
  // Saving an empty picture is no error and creates no file.
  empty.SaveToFile(dir.File("none.bmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.bmp")));
  const auto icon = SmallIcon();
  WriteFile(dir.File("in.ico"), icon);
  TPicture picture;
  picture.LoadFromFile(dir.File("in.ico"));
  // The name says .bmp but the content is an icon, and the icon's bytes are written unchanged:
  // saving does not convert.
  picture.SaveToFile(dir.File("out.bmp"));
  EXPECT_EQ(ReadFile(dir.File("out.bmp")), icon);
}

TEST(Canvas, PixelsOfABitmapAndRefusalOfOtherKinds) {
  TempFolder dir;
  WriteFile(dir.File("a.bmp"), SmallBmp(2, 2));
  WriteFile(dir.File("a.jpg"), SmallJpeg());
  TPicture picture;
  // Counts the notices of change; the reads through the canvas below must add none.
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(dir.File("a.bmp"));
  platform::TCanvas canvas(picture);
  EXPECT_EQ(canvas.Pixels(1, 1), 0x303030u);
  // Column 2 is one past the last of a picture 2 wide. Reading there gives the invalid colour, not
  // an error.
  EXPECT_EQ(canvas.Pixels(2, 0), core::kInvalidColour);
  canvas.SetPixels(0, 0, 0x0000FF);
  EXPECT_EQ(canvas.Pixels(0, 0), 0x0000FFu);
  EXPECT_EQ(changes, 2);  // the load and the write

  TPicture jpeg;
  jpeg.LoadFromFile(dir.File("a.jpg"));
  // The refusal comes from the constructor, so no canvas exists for a JPEG picture and its content
  // is not replaced by a bitmap.
  EXPECT_EQ(MessageOf([&] { platform::TCanvas c(jpeg); }), "Can only modify an image if it contains a bitmap");
  EXPECT_EQ(jpeg.Width(), 8) << "the JPEG picture stays";

  TPicture nothing;
  // Making the canvas is what puts the bitmap into the empty picture. It has no pixels, so even
  // (0, 0) is outside it.
  platform::TCanvas c(nothing);
  EXPECT_EQ(c.Pixels(0, 0), core::kInvalidColour);
  EXPECT_NE(dynamic_cast<platform::TBitmap*>(nothing.Graphic()), nullptr) << "an empty picture gets an empty bitmap";
}

}  // namespace
