#include <gtest/gtest.h>

#include <cstdlib>

#include "batch/batch.h"
#include "platform/graphics/jpeg.h"
#include "tests/ui/window_fixture.h"

namespace {

struct Result {
  int exit;
  std::string out, err;
};

// Runs the built mirvane-batch with arguments in a folder.
Result Batch(const TempFolder& dir, const std::string& args) {
  const std::string command = "cd '" + dir.path.string() + "' && '" MIRVANE_BATCH "' " + args + " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  const auto out = ReadFile(dir.File("stdout.txt")), err = ReadFile(dir.File("stderr.txt"));
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  std::filesystem::remove(dir.File("stdout.txt"));
  std::filesystem::remove(dir.File("stderr.txt"));
  return r;
}

TEST(DefaultOutput, BesideTheTransparentPictureCutAtTheFirstDotOfItsName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/cell12.ch1.bmp", "/data/cell12-Add.bmp"},
      {"/data.2020/cell12.bmp", "/data.2020/cell12-Add.bmp"},
      {"cell12.bmp", "cell12-Add.bmp"},
      {"/data/cell12", "/data/cell12-Add.bmp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(batch::DefaultOutput(in), out) << in;
}

// The window's save and the batch give the same bytes for the same pair.
TEST_F(Window, BatchWritesTheSameBytesAsTheWindow) {
  WriteFile(dir.File("t16.bmp"), [] {
    BmpBuilder b;  // a 5-6-5 picture, to see that the depth is kept
    b.width = 3;
    b.height = 2;
    b.bitsPerPixel = 16;
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
    b.pixels = {0x00, 0x10, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0x21, 0x84, 0x00, 0x00, 0xFF, 0xFF, 0, 0};
    return b.Build();
  }());
  for (const std::string& t : {std::string("t.bmp"), std::string("t16.bmp")}) {
    Load({DD::Open(dir.File(t)), DD::Open(dir.File("small.bmp"))});
    for (const std::string& ext : {std::string("bmp"), std::string("jpg")}) {
      const std::string window = "window-" + t + "." + ext, cli = "batch-" + t + "." + ext;
      Press(form->BitBtn1, {DD::Open(dir.File(window))});
      const Result r = Batch(dir, t + " small.bmp " + cli);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.File(cli)), ReadFile(dir.File(window))) << cli;
      EXPECT_FALSE(ReadFile(dir.File(cli)).empty());
    }
  }
}

TEST(Batch, DefaultOutputAndNoOverwriteWithoutAsking) {
  TempFolder dir;
  WriteFile(dir.File("cell12.ch1.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("f.bmp"), Plain(4, 3, 0x000001));
  Result r = Batch(dir, "cell12.ch1.bmp f.bmp");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "cell12-Add.bmp\n");
  const auto first = ReadFile(dir.File("cell12-Add.bmp"));
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], 'B');
  EXPECT_EQ(first[1], 'M');
  WriteFile(dir.File("cell12-Add.bmp"), {1, 2, 3});
  r = Batch(dir, "cell12.ch1.bmp f.bmp");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: cell12-Add.bmp already exists; --overwrite replaces it\n");
  EXPECT_EQ(ReadFile(dir.File("cell12-Add.bmp")), (std::vector<std::uint8_t>{1, 2, 3}));
  r = Batch(dir, "--overwrite cell12.ch1.bmp f.bmp");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("cell12-Add.bmp")), first);
}

TEST(Batch, AListWithFailingPairsWritesTheOthersAndNamesTheLines) {
  TempFolder dir;
  WriteFile(dir.File("t.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("f.bmp"), Plain(4, 3, 0x000001));
  WriteFile(dir.File("pic.jpg"), {0xFF, 0xD8, 0xFF});
  std::string list = "# plate 7\n\n";
  for (int i = 0; i < 6; ++i) list += "t.bmp\tf.bmp\tout" + std::to_string(i) + ".bmp\n";
  list += "t.bmp\tmissing.bmp\tbad.bmp\n";  // line 9
  list += "only one field\n";               // line 10
  list += "t.bmp\tf.bmp\tout.jpg\n";        // line 11
  WriteFile(dir.File("list.txt"), std::vector<std::uint8_t>(list.begin(), list.end()));
  const Result r = Batch(dir, "--jobs 3 --list list.txt");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,
            "list.txt:9: Cannot open file missing.bmp\n"
            "list.txt:10: expected TRANSPARENT<tab>FLUORESCENCE, optionally <tab>OUTPUT\n");
  EXPECT_EQ(r.out, "7 composed, 2 failed\n");
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::filesystem::exists(dir.File("out" + std::to_string(i) + ".bmp"))) << i;
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad.bmp")));
  EXPECT_EQ(ReadFile(dir.File("out.jpg"))[0], 0xFF);
}

TEST(Batch, UsageErrorsHelpAndVersion) {
  TempFolder dir;
  for (const char* args : {"", "only.bmp", "a b c d", "--jobs 0 --list x", "--list", "--bogus a b", "--list l a b"}) {
    const Result r = Batch(dir, args);
    EXPECT_EQ(r.exit, 2) << args;
    EXPECT_NE(r.err.find("usage: mirvane-batch"), std::string::npos) << args;
  }
  Result r = Batch(dir, "--help");
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("--overwrite"), std::string::npos);
  r = Batch(dir, "--version");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.rfind("mirvane-batch ", 0), 0u);
  r = Batch(dir, "--list missing.txt");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: Cannot open file missing.txt\n");
}

TEST(Batch, APictureOfAnotherKindIsRefusedWithTheWindowsMessage) {
  TempFolder dir;
  WriteFile(dir.File("t.bmp"), Plain(4, 3, 0x102030));
  WritePlainJpeg(dir.File("f.jpg"), 4, 3, 0x40);
  const Result r = Batch(dir, "t.bmp f.jpg out.bmp");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: Can only modify an image if it contains a bitmap\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
}

}  // namespace
