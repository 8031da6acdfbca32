// Copying a 100-megapixel composition (or the 24-bit BMP file MIRVANE_BENCH_PICTURE
// names) to the clipboard, on the offscreen platform:
// - the copy command itself, and how much the process grows by it;
// - serving one paste as image/bmp, against writing the same picture to a BMP file;
// - serving one paste as image/png, against Qt's default PNG writer on the same picture.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/forms/clipboard.h"
#include "platform/forms/image.h"
#include "platform/graphics/bitmap.h"

namespace {

namespace fs = std::filesystem;

// A composition-like picture: smooth light with a little sensor noise, red spots added.
const platform::TBitmap& Composition() {
  static const platform::TBitmap bitmap = [] {
    if (const char* path = std::getenv("MIRVANE_BENCH_PICTURE")) {
      platform::TBitmap read;
      read.LoadFromFile(path);
      return read;
    }
    constexpr int kSide = 10000;
    platform::TBitmap b(platform::BitmapShape{.width = kSide, .height = kSide});
    std::minstd_rand rng(5);
    const core::RasterView v = b.Raster();
    for (int y = 0; y < kSide; ++y) {
      std::uint8_t* row = v.Row(y);
      for (int x = 0; x < kSide; ++x) {
        const int light = 90 + (x + y) / 400 + int(rng() % 9);
        const bool spot = (x / 50 + y / 70) % 13 == 0;
        row[3 * x] = std::uint8_t(light);
        row[3 * x + 1] = std::uint8_t(light + 4);
        row[3 * x + 2] = std::uint8_t(spot ? 255 : light);
      }
    }
    return b;
  }();
  return bitmap;
}

double ResidentMiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_Copy(benchmark::State& state) {
  const platform::TBitmap& picture = Composition();
  const double before = ResidentMiB();
  for (auto _ : state) platform::Clipboard.Assign(picture);
  state.counters["grown_MiB"] = ResidentMiB() - before;
}

QByteArray Paste(const QString& mimeType) { return QGuiApplication::clipboard()->mimeData()->data(mimeType); }

// One paste served as the format another program asks for.
void BM_Paste(benchmark::State& state, const char* mimeType) {
  platform::Clipboard.Assign(Composition());
  qsizetype size = 0;
  for (auto _ : state) size = Paste(mimeType).size();
  state.counters["MiB"] = double(size) / (1 << 20);
}

// A new file each time: the page cache's speed, with no wait for the disk.
void BM_SaveBmpFile(benchmark::State& state) {
  const std::string path = (fs::temp_directory_path() / "mirvane-clipboard-bench.bmp").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
    Composition().SaveToFile(path);
  }
  state.counters["MiB"] = double(fs::file_size(path)) / (1 << 20);
  fs::remove(path);
}

void BM_QtDefaultPng(benchmark::State& state) {
  const platform::TBitmap& picture = Composition();
  qsizetype size = 0;
  for (auto _ : state) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(platform::ToImage(picture.Render({0, 0, picture.Width(), picture.Height()})));
    size = bytes.size();
  }
  state.counters["MiB"] = double(size) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_Copy)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paste, bmp, "image/bmp")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmpFile)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paste, png, "image/png")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtDefaultPng)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  Composition();  // made before any measurement
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
