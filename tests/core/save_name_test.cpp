/*
 * Holds the rules for file names to fixed examples: the save name suggested for an input path, the
 * cut at a name's first dot, the search for jpg in a path, and the choice of an output format. The
 * checks go through tables and print the failing input. The rules meet in the last test, where jpg
 * anywhere in the path beats the extension, and the extension given for a format must lead back to
 * that format.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/save_name.h"

namespace {

// The cut falls at the first dot of the whole path, not of its last part, so a dot in a folder's
// name takes the file name with it: C:\scans.2020\cell12.bmp gives C:\scans-Add.
TEST(SuggestSaveName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\scans\cell12.bmp)", R"(C:\scans\cell12-Add)"},
      {R"(C:\scans\cell12.ch1.bmp)", R"(C:\scans\cell12-Add)"},
      {R"(C:\scans.2020\cell12.bmp)", R"(C:\scans-Add)"},
      {R"(C:\scans\cell12)", R"(C:\scans\cell12-Add)"},
      {R"(C:\scans\cell12-Add)", R"(C:\scans\cell12-Add-Add)"},
      {"", "-Add"},
      {".hidden", "-Add"},
      {"/home/lab/cell12.bmp", "/home/lab/cell12-Add"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(core::SuggestSaveName(path), expected) << path;
}

// Only the first round finds a dot to cut at; the next two just append.
TEST(SuggestSaveName, AppliedToItsOwnResultAppendsOneMoreAdd) {
  std::string name = "/scans/cell12.bmp";
  for (int i = 1; i <= 3; ++i) name = core::SuggestSaveName(name);
  EXPECT_EQ(name, "/scans/cell12-Add-Add-Add");
}

// The dot and 254 characters make 255 removed, so of 300 x's after the dot 300 - 254 = 46 stay.
TEST(CutAtFirstDot, RemovesTheDotAndAtMost254FollowingCharacters) {
  const std::string x300(300, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"cell12", "cell12"},
      {"", ""},
      {".hidden", ""},
      {"a." + x300, "a" + std::string(46, 'x')},
      {"a." + std::string(254, 'x'), "a"},       // exactly 255 removed
      {"a." + std::string(255, 'x'), "ax"},      // one survives
      {"a.b.c", "a"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(core::CutAtFirstDot(name), expected) << name;
}

// The three letters count anywhere in the path, a folder's name included, but must stand together.
TEST(IsJpegFileName, Table) {
  const std::pair<std::string, bool> cases[] = {
      {R"(C:\out\cell12-Add.jpg)", true},
      {R"(C:\out\cell12-Add.JPG)", true},
      {R"(C:\out\cell12-Add.Jpg)", true},
      {R"(C:\out\cell12-Add.jpeg)", false},
      {R"(C:\out\cell12-Add.bmp)", false},
      {R"(C:\out\cell12-Add)", false},
      {R"(C:\jpg\cell12-Add.bmp)", true},
      {R"(C:\out\myjpgs.bmp)", true},
      {R"(C:\out\j.p.g)", false},
      {"", false},
      {"jPg", true},
      {"jp", false},
      // Bytes above 127 are never upper-cased: j, p, g with the top bit set stay apart from JPG.
      {"\xEA\xF0\xE7", false},
      {"\xCA\xD0\xC7", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(core::IsJpegFileName(path), expected) << path;
}

}  // namespace

TEST(OutputKindOf, JpgFirstThenTheExtension) {
  const std::pair<const char*, core::OutputKind> cases[] = {
      {"a.bmp", core::OutputKind::kBmp},        {"a", core::OutputKind::kBmp},
      {"a.tif", core::OutputKind::kTiff},       {"A.TIFF", core::OutputKind::kTiff},
      {"a.png", core::OutputKind::kPng},        {"a.Png", core::OutputKind::kPng},
      {"jpg/a.tif", core::OutputKind::kJpeg},   {"a.jpg.png", core::OutputKind::kJpeg},  // the window's rule comes first
      {"a.tif.bmp", core::OutputKind::kBmp},    {"a.tiff2", core::OutputKind::kBmp},
      {".png", core::OutputKind::kPng},         {"a.jpeg", core::OutputKind::kBmp},       // ".jpeg" is no "jpg"
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(core::OutputKindOf(name), kind) << name;
  // kBmp is also the answer for an unknown extension, so for it this shows only that its extension
  // is not taken for another kind.
  for (auto kind : {core::OutputKind::kBmp, core::OutputKind::kJpeg, core::OutputKind::kTiff, core::OutputKind::kPng})
    EXPECT_EQ(core::OutputKindOf(std::string("x") + std::string(core::ExtensionOf(kind))), kind);
}
