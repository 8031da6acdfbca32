#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "batch/compose_bands.h"
#include "batch/pair_failure.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/test_files.h"

namespace {

constexpr auto kReplace = platform::IfExists::kReplace;
using batch::OutputKind;

// A plain BMP file read by its rows, as the batch tool reads one.
struct Rows {
  explicit Rows(const std::string& path) : file(path), reader(file, platform::ReadBmpLayout(file, path), path) {}
  platform::InputFile file;
  platform::BmpRowReader reader;
};

void Compose(const std::string& t, const std::string& f, const std::string& out, OutputKind kind = OutputKind::kBmp,
             std::size_t band = std::size_t{1} << 20, const std::function<void(const batch::PairFacts&)>& check = nullptr,
             batch::CheckFacts when = batch::CheckFacts::kBeforeCommit, unsigned threads = 1) {
  const Rows transparent(t), fluorescence(f);
  batch::ComposeBands(transparent.reader, fluorescence.reader, core::kRedOverlay, out, batch::OutputSpec{kind, {}, std::nullopt}, kReplace, check, when, threads,
                      band);
}

// A picture of random pixels in the given depth and row order.
std::vector<std::uint8_t> Random(int width, int height, int bpp, bool topDown, std::mt19937& rng) {
  BmpBuilder b;
  b.width = width;
  b.height = topDown ? -height : height;
  b.bitsPerPixel = bpp;
  if (bpp == 8)
    for (int i = 0; i < 256; ++i) b.palette.push_back(rng() & 0xFFFFFF);
  if (bpp == 16) {
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
  }
  b.pixels.resize(std::size_t(core::RowBytes(width, bpp) * height));
  for (auto& p : b.pixels) p = std::uint8_t(rng());
  return b.Build();
}

// Band by band gives the bytes of loading, composing and saving the whole
// pictures, as BMP and as JPEG, bands composed here or on three threads.
TEST(ComposeBands, GivesTheBytesOfTheWholePicturePath) {
  struct Case {
    int tw, th, tbpp;
    bool tDown;
    int fw, fh, fbpp;
    bool fDown;
  };
  const Case cases[] = {
      {7, 9, 24, false, 7, 9, 24, false},  // same size and order
      {7, 9, 24, true, 7, 9, 24, false},   // opposite row orders
      {7, 9, 24, false, 4, 5, 24, true},   // fluorescence smaller both ways
      {7, 9, 24, true, 12, 14, 24, false},  // fluorescence larger
      {5, 6, 32, false, 5, 3, 24, false},  // other depths
      {5, 6, 16, true, 6, 6, 8, false},
      {9, 7, 8, false, 9, 7, 16, true},
  };
  TempFolder dir;
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    WriteFile(dir.File("t.bmp"), Random(c.tw, c.th, c.tbpp, c.tDown, rng));
    WriteFile(dir.File("f.bmp"), Random(c.fw, c.fh, c.fbpp, c.fDown, rng));
    platform::TPicture t, f;
    t.LoadFromFile(dir.File("t.bmp"));
    f.LoadFromFile(dir.File("f.bmp"));
    platform::ComposePictures(t, f);
    t.SaveToFile(dir.File("whole.bmp"));
    platform::SaveAsJpeg(t, dir.File("whole.jpg"));
    for (const std::size_t band : {std::size_t(1), std::size_t(50), std::size_t(1) << 20})
      for (const unsigned threads : {1u, 3u})
        for (const auto& [kind, name] : {std::pair{OutputKind::kBmp, "bmp"}, std::pair{OutputKind::kJpeg, "jpg"}}) {
          Compose(dir.File("t.bmp"), dir.File("f.bmp"), dir.File(std::string("bands.") + name), kind, band, nullptr,
                  batch::CheckFacts::kBeforeCommit, threads);
          EXPECT_EQ(ReadFile(dir.File(std::string("bands.") + name)), ReadFile(dir.File(std::string("whole.") + name)))
              << c.tw << "x" << c.th << "/" << c.tbpp << " <- " << c.fw << "x" << c.fh << "/" << c.fbpp << ", band "
              << band << ", " << threads << " threads, " << name;
        }
  }
}

// A file that ends before its rows: the failure names it, and no output is
// left, also where other threads are composing other bands of it meanwhile.
TEST(ComposeBands, ATruncatedFileIsAFailureAboutIt) {
  TempFolder dir;
  std::mt19937 rng(3);
  WriteFile(dir.File("t.bmp"), Random(3, 30, 24, false, rng));
  auto cut = Random(3, 30, 24, false, rng);
  for (const unsigned threads : {1u, 3u})
    for (const auto kind : {OutputKind::kBmp, OutputKind::kJpeg}) {
      WriteFile(dir.File("f.bmp"), cut);
      const Rows transparent(dir.File("t.bmp")), fluorescence(dir.File("f.bmp"));
      std::filesystem::resize_file(dir.File("f.bmp"), cut.size() - 4);  // after its headers were read
      try {
        batch::ComposeBands(transparent.reader, fluorescence.reader, core::kRedOverlay, dir.File("out"), batch::OutputSpec{kind, {}, std::nullopt},
                            kReplace, nullptr, batch::CheckFacts::kBeforeCommit, threads, 24);
        ADD_FAILURE() << "composed";
      } catch (const batch::PairFailure& failure) {
        EXPECT_EQ(failure.file, dir.File("f.bmp"));
        EXPECT_EQ(failure.message, "Cannot load " + dir.File("f.bmp") + ": its pixel data is truncated");
      }
      EXPECT_FALSE(std::filesystem::exists(dir.File("out"))) << threads << " threads";
    }
}

// A check made before opening sees whole facts, the red a grey table loses
// included, and runs before the output is touched: here its folder is
// missing, and the check's own failure is what comes out.
TEST(ComposeBands, ChecksBeforeOpeningSeeWholeFacts) {
  TempFolder dir;
  BmpBuilder grey;
  grey.width = 2;
  grey.height = 1;
  grey.bitsPerPixel = 8;
  for (int i = 0; i < 256; ++i) grey.palette.push_back(core::Colour(i * 0x010101));
  grey.pixels = {10, 10, 0, 0};
  WriteFile(dir.File("t.bmp"), grey.Build());
  BmpBuilder red;
  red.width = 1;
  red.height = 1;
  red.pixels = {0, 0, 200, 0};
  WriteFile(dir.File("f.bmp"), red.Build());
  struct Refused {};
  for (const auto when : {batch::CheckFacts::kBeforeOpening, batch::CheckFacts::kBeforeCommit}) {
    std::optional<batch::PairFacts> seen;
    const auto check = [&](const batch::PairFacts& facts) {
      seen = facts;
      throw Refused{};
    };
    const bool early = when == batch::CheckFacts::kBeforeOpening;
    try {
      Compose(dir.File("t.bmp"), dir.File("f.bmp"), dir.File("missing/out.bmp"), OutputKind::kBmp, std::size_t{1} << 20,
              check, when);
      ADD_FAILURE() << "composed";
    } catch (const Refused&) {
      EXPECT_TRUE(early) << "the check ran after the output was opened";
    } catch (const batch::PairFailure& failure) {
      EXPECT_FALSE(early) << "the output was opened before the check";
      EXPECT_EQ(failure.file, dir.File("missing/out.bmp"));
    }
    if (early) {
      ASSERT_TRUE(seen);
      EXPECT_TRUE(seen->redLost);
      EXPECT_EQ(seen->fluorescenceWidth, 1);
      EXPECT_EQ(seen->transparentWidth, 2);
    }
  }
}

}  // namespace
