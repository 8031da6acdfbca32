// The one table of picture kinds: where each kind is read, the open
// dialog's list in its order, and files whose bytes are another kind's.
#include "platform/graphics/picture_kinds.h"

#include <gtest/gtest.h>

#include "platform/graphics/picture.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace platform {
namespace {

TEST(PictureKinds, EachExtensionHasItsKindAndRoute) {
  // In the rows without a kind, the route and the last flag are fillers that are not compared.
  const struct {
    const char* path;
    std::optional<PictureKind> kind;
    PictureRoute route;
    bool composes;
  } cases[] = {
      {"a.bmp", PictureKind::kBmp, PictureRoute::kInProcess, true},
      {"a.JPG", PictureKind::kJpeg, PictureRoute::kInProcess, false},
      {"a.jpeg", PictureKind::kJpeg, PictureRoute::kInProcess, false},
      {"a.ico", PictureKind::kIcon, PictureRoute::kQtHelper, false},
      {"a.wmf", PictureKind::kWindowsMetafile, PictureRoute::kQtHelper, false},
      {"a.Emf", PictureKind::kEnhancedMetafile, PictureRoute::kQtHelper, false},
      {"a.tif", PictureKind::kTiff, PictureRoute::kTiffHelper, true},
      {"a.TIFF", PictureKind::kTiff, PictureRoute::kTiffHelper, true},
      {"plate.czi", PictureKind::kMakers, PictureRoute::kRefused, false},
      {"slide.svs", PictureKind::kMakers, PictureRoute::kRefused, false},
      {"a.gif", std::nullopt, PictureRoute::kRefused, false},
      {"dir.bmp/noext", std::nullopt, PictureRoute::kRefused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The extension counts in any mix of cases, and a dot in a folder's name does not start one:
    // dir.bmp/noext has no kind.
    EXPECT_EQ(KindOfPath(c.path), c.kind);
    // Without a kind there is no table row to look up, and reading the empty optional would be
    // undefined. A maker's format differs from this: it has a kind and a row, whose route is a
    // refusal.
    if (!c.kind) continue;
    EXPECT_EQ(RowOf(*c.kind).route, c.route);
    EXPECT_EQ(RowOf(*c.kind).composes, c.composes);
    // A helper kind is set exactly where a helper process does the reading; rows read in process
    // or refused have none.
    EXPECT_EQ(RowOf(*c.kind).helperKind.has_value(), c.route == PictureRoute::kQtHelper || c.route == PictureRoute::kTiffHelper);
  }
}

TEST(PictureKinds, TheOpenDialogListsTheSixKindsOfOldThenTiff) {
  std::vector<std::string> shown, filters;
  // Both lists are filled in one pass, so an index means the same file type in each.
  for (const FileType& type : PictureFileTypes()) shown.push_back(type.shown), filters.push_back(type.filter);
  // Nine entries: one for all eight extensions together, then one for each in the same order. The
  // comparison is of the whole list, so a new kind or a new order has to be entered here as well.
  EXPECT_EQ(shown, (std::vector<std::string>{"All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff)", "JPEG Image File (*.jpg)",
                                              "JPEG Image File (*.jpeg)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                                              "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)", "TIFF Image File (*.tif)",
                                              "TIFF Image File (*.tiff)"}));
  EXPECT_EQ(filters[0], "All (*.jpg *.jpeg *.bmp *.ico *.emf *.wmf *.tif *.tiff)");  // Qt splits patterns at blanks
}

TEST(PictureKinds, AFileWhoseBytesAreAnotherKindsIsNamedForWhatItIs) {
  TempFolder dir;
  const std::vector<std::uint8_t> bmp = {'B', 'M', 0x3A, 0, 0, 0};  // as far as its kind shows
  // In each row the extension names one kind and the first bytes another. The samples are short
  // where the opening bytes are enough to tell the kind: eight bytes for the TIFF file, ten for
  // the maker's format.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"bmp.tif", bmp, "its bytes are those of a BMP picture: rename it .bmp"},
      {"icon.tif", SmallIcon(), "its bytes are those of an icon: rename it .ico"},
      {"tiff.ico", {'I', 'I', '*', 0, 8, 0, 0, 0}, "its bytes are those of a TIFF file: rename it .tif"},
      {"emf.wmf", SmallEmf(), "its bytes are those of an enhanced metafile: rename it .emf"},
      {"czi.tif", {'Z', 'I', 'S', 'R', 'A', 'W', 'F', 'I', 'L', 'E'},
       "its bytes are those of a microscope maker's own format: convert it to OME-TIFF first, for example with bfconvert"},
  };
  for (const auto& c : cases) {
    WriteFile(dir.File(c.name), c.bytes);
    // The message must give both the path and the new extension to use, since the bytes alone
    // decide what the file is called here. A new TPicture for each row keeps one load from
    // affecting the next.
    EXPECT_EQ(MessageOf([&] { TPicture().LoadFromFile(dir.File(c.name)); }), "Cannot load " + dir.File(c.name) + ": " + c.message)
        << c.name;
  }
  // Its own bytes, or no kind's, go to its reader as before.
  WriteFile(dir.File("icon.ico"), SmallIcon());
  // The check of the bytes must not get in the way of a file whose name is right.
  EXPECT_EQ(MessageOf([&] { TPicture().LoadFromFile(dir.File("icon.ico")); }), "(no error)");
  // Three bytes that fit no known kind, so the complaint has to come from the TIFF reader and not
  // from the check for another kind's bytes. Just a part of its message is looked for, which
  // leaves the rest free to change.
  WriteFile(dir.File("junk.tif"), {1, 2, 3});
  EXPECT_NE(MessageOf([&] { TPicture().LoadFromFile(dir.File("junk.tif")); }).find("it is not a TIFF file that can be read"),
            std::string::npos);
}

}  // namespace
}  // namespace platform
