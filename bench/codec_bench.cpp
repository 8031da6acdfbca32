// The picture codecs on a 100-megapixel 24-bit picture, each beside the raw
// work it cannot avoid: reading or writing the same bytes, or libjpeg alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/png.h"
#include "platform/graphics/rgb_output.h"

namespace {

// 10000 x 10000 pixels at 3 bytes each make 300,000,000 bytes of pixels.
constexpr int kSide = 10000;

// Holds the picture in memory and as a BMP file, and the folder the benchmarks write into. The
// destructor removes that folder with everything in it.
struct Fixture {
  // Declared before `bmp`, whose initializer uses it; members are initialized in the order of
  // declaration.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "mirvane-bench";
  std::string bmp = (folder / "picture.bmp").string();
  platform::TBitmap bitmap{platform::BitmapShape{.width = kSide, .height = kSide}};

  Fixture() {
    std::filesystem::create_directories(folder);
    // A smooth picture with a little noise, so that JPEG has realistic work.
    std::mt19937 rng(1);
    // The generator has a fixed seed, so each run measures the same picture and its results can be
    // compared with another's.
    const core::RasterView v = bitmap.Raster();
    for (int y = 0; y < kSide; ++y) {
      std::uint8_t* row = v.Row(y);
      for (int x = 0; x < kSide; ++x) {
        row[3 * x] = std::uint8_t(x / 40 + (rng() & 7));
        row[3 * x + 1] = std::uint8_t(y / 40 + (rng() & 7));
        row[3 * x + 2] = std::uint8_t((x + y) / 80);
      }
    }
    bitmap.SaveToFile(bmp);
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

// Built at the first call and kept to the end of the program. Each benchmark calls this before its
// timed loop, so making and saving the picture is not measured.
Fixture& Shared() {
  static Fixture f;
  return f;
}

// The floor for BM_LoadBmp: a fresh buffer, left uninitialized so that no clearing is timed, and
// the file's bytes read into it. The read is in a loop because one call may give fewer bytes than
// asked.
void BM_ReadFileBytes(benchmark::State& state) {
  Fixture& f = Shared();
  const auto size = std::filesystem::file_size(f.bmp);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    const int fd = ::open(f.bmp.c_str(), O_RDONLY);
    std::size_t done = 0;
    while (done < size) done += std::size_t(::read(fd, bytes.get() + done, size - done));
    ::close(fd);
    benchmark::DoNotOptimize(bytes.get());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * size));
}

void BM_LoadBmp(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    // A new bitmap each time, so that the cost of getting its memory counts, as it does in
    // BM_ReadFileBytes.
    platform::TBitmap b;
    b.LoadFromFile(f.bmp);
    benchmark::DoNotOptimize(b.Bits());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * std::filesystem::file_size(f.bmp)));
}

// The floor for BM_SaveBmp, writing as many bytes as the BMP file has. The file is longer than the
// pixels by its headers, so the source starts over at the end of the pixels: were it 54 bytes
// longer, the last 54 would be the first pixels' bytes again.
void BM_WriteFileBytes(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.folder / "raw.bin").string();
  const auto size = std::filesystem::file_size(f.bmp);
  for (auto _ : state) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::size_t done = 0;
    while (done < size) done += std::size_t(::write(fd, f.bitmap.Bits() + (done % f.bitmap.PixelBytes()), std::min<std::size_t>(size - done, f.bitmap.PixelBytes() - done % f.bitmap.PixelBytes())));
    ::close(fd);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * size));
}

// The argument: 0 writes a new file each time; 1 replaces the file written
// before, whose data then reaches the disk before it takes the name.
void RemoveUnlessReplacing(benchmark::State& state, const std::string& path) {
  // Removing the old file happens with the clock stopped, so that it is not counted as part of the
  // save.
  if (state.range(0) != 0) return;
  state.PauseTiming();
  std::filesystem::remove(path);
  state.ResumeTiming();
}

void BM_SaveBmp(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.folder / "saved.bmp").string();
  // Gives the replacing case a file to replace from its first iteration on; the other case removes
  // it before saving.
  f.bitmap.SaveToFile(out);
  for (auto _ : state) {
    RemoveUnlessReplacing(state, out);
    f.bitmap.SaveToFile(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * std::filesystem::file_size(f.bmp)));
}

// libjpeg alone: the same settings and rows, straight to a stdio file.
void BM_LibjpegAlone(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.folder / "raw.jpg").string();
  const core::RasterView v = std::as_const(f.bitmap).Raster();
  for (auto _ : state) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Set before jpeg_create_compress, which may already need to report an error through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* file = std::fopen(out.c_str(), "wb");
    jpeg_stdio_dest(&c, file);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 3;
    // Takes the bitmap's blue, green, red rows as they lie, with no swapped copy. The color space
    // must be set before jpeg_set_defaults, which chooses the file's from it, and the quality
    // after, since the defaults set one too.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kSide; ++y) {
      JSAMPROW row = v.Row(y);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::fclose(file);
    jpeg_destroy_compress(&c);
  }
}

// The save before the loop leaves a file for the replacing case. Each iteration assigns to a new
// image, so the encoding is measured anew and nothing can be kept from the one before.
void BM_SaveJpeg(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.folder / "saved.jpg").string();
  platform::TJPEGImage first;
  first.Assign(f.bitmap);
  first.SaveToFile(out);
  for (auto _ : state) {
    RemoveUnlessReplacing(state, out);
    platform::TJPEGImage jpeg;
    jpeg.Assign(f.bitmap);
    jpeg.SaveToFile(out);
  }
}

}  // namespace

// A PNG of the whole picture as the clipboard encodes it (bands deflated on
// every CPU), beside the writers a composition read whole is saved with: the
// same PNG with its pixel size and text, and the TIFF.
void BM_PngClipboardEncoder(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.folder / "clipboard.png").string();
  // The commit is inside the loop, so finishing the file is part of the measured time. The file is
  // not removed in between: from the second iteration on, one of that name is there already.
  for (auto _ : state) {
    platform::AtomicOutputFile file(out);
    platform::EncodePng(f.bitmap, file);
    file.Commit();
  }
}

// The argument picks the format, 0 for PNG and 1 for TIFF; both get the same pixels and the same
// pixel size of 0.65 microns, so the two times can be set side by side.
void BM_WholeWriter(benchmark::State& state) {
  Fixture& f = Shared();
  const bool tiff = state.range(0) != 0;
  const std::string out = (f.folder / (tiff ? "whole.tif" : "whole.png")).string();
  platform::OutputFacts facts;
  facts.micronsX = facts.micronsY = 0.65;
  for (auto _ : state) {
    platform::AtomicOutputFile file(out);
    const core::RasterView raster = f.bitmap.Raster();
    const auto writer = tiff ? platform::TiffWriter(file, raster.width, raster.height, facts)
                             : platform::PngWriter(file, raster.width, raster.height, facts);
    platform::WriteWhole(*writer, raster);
    file.Commit();
  }
}

// Real time throughout, because the processor time of the calling thread leaves out waiting for
// the disk and work done on other threads.
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
// Runs twice, as a new file and as a replacement, through the argument that RemoveUnlessReplacing
// reads.
BENCHMARK(BM_SaveBmp)->ArgName("replacing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveJpeg)->ArgName("replacing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The number of iterations is fixed at 2 here, in place of letting the library repeat until its
// minimum time is reached.
BENCHMARK(BM_PngClipboardEncoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WholeWriter)->ArgName("tiff")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
