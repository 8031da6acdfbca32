// The window's own work against the picture classes alone, on the offscreen platform:
// - from the second dialog's confirmation to the composition painted, against
//   loading the fluorescence BMP and composing the pair directly, and against
//   the floor: its bytes read into fresh memory and composed (25 and 100 MP);
// - a repaint of the visible area of a 100 MP picture at fit, 1:3 and 1:1;
// - "save file" from its dialog's confirmation to the file written, against
//   the codec writing the same picture (100 MP, BMP and JPEG).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <random>

#include "core/compose.h"
#include "platform/forms/application.h"
#include "platform/graphics/jpeg.h"
#include "tests/ui/dialog_driver.h"
#include "ui/mirvane_unit.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path kFolder = fs::temp_directory_path() / "mirvane-window-bench";

std::string NoisePicture(const std::string& name, int side) {
  const std::string path = (kFolder / name).string();
  if (fs::exists(path)) return path;
  platform::TBitmap b(platform::BitmapShape{.width = side, .height = side});
  std::mt19937 rng(side + int(name.size()));
  std::uint8_t* bits = b.MutableBits();
  for (std::uint64_t i = 0; i < b.PixelBytes(); ++i) bits[i] = std::uint8_t(rng() >> 24);
  b.SaveToFile(path);
  return path;
}

// Answers a file dialog with a path and notes when it was confirmed.
DialogDriver::Answer OpenAt(const std::string& path, Clock::time_point* confirmed) {
  return [path, confirmed](QWidget* w) {
    if (confirmed) *confirmed = Clock::now();
    DialogDriver::Open(path)(w);
  };
}

// From the second dialog's confirmation to the composition painted.
void WindowLoadAndCompose(benchmark::State& state, int side) {
  const std::string t = NoisePicture("t" + std::to_string(side) + ".bmp", side),
                    f = NoisePicture("f" + std::to_string(side) + ".bmp", side);
  MirvaneUnit::TAddForm form;
  form.show();
  for (auto _ : state) {
    Clock::time_point confirmed;
    DialogDriver driver;
    driver.Then(OpenAt(t, nullptr)).Then(OpenAt(f, &confirmed));
    driver.Run([&] { form.Button1Click(nullptr); });
    form.Image1->repaint();  // the composition painted
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - confirmed).count());
  }
}

void BM_WindowLoadAndCompose25MP(benchmark::State& state) { WindowLoadAndCompose(state, 5000); }
void BM_WindowLoadAndCompose100MP(benchmark::State& state) { WindowLoadAndCompose(state, 10000); }

void BM_CoreLoadAndCompose25MP(benchmark::State& state) {
  const std::string t = NoisePicture("t5000.bmp", 5000), f = NoisePicture("f5000.bmp", 5000);
  platform::TBitmap transparent;
  for (auto _ : state) {
    transparent.LoadFromFile(t);  // not timed: the window has it loaded before the second question
    const auto start = Clock::now();
    platform::TBitmap fluorescence;
    fluorescence.LoadFromFile(f);
    core::ComposeRed(transparent.Raster(), std::as_const(fluorescence).Raster());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// The floor under the window's load and composition: the fluorescence file's
// bytes read into fresh memory, and the two rasters composed; nothing else.
void FloorLoadAndCompose(benchmark::State& state, int side) {
  const std::string t = NoisePicture("t" + std::to_string(side) + ".bmp", side),
                    f = NoisePicture("f" + std::to_string(side) + ".bmp", side);
  platform::TBitmap transparent;
  const std::int64_t rowBytes = core::RowBytes(side, 24);
  for (auto _ : state) {
    transparent.LoadFromFile(t);  // not timed, as above
    const auto start = Clock::now();
    const std::size_t size = std::size_t(fs::file_size(f));
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    FILE* file = std::fopen(f.c_str(), "rb");
    const std::size_t got = std::fread(bytes.get(), 1, size, file);
    std::fclose(file);
    if (got != size) state.SkipWithError("short read");
    core::RasterView under;
    under.width = side;
    under.height = side;
    const core::PixelFormat format = core::PixelFormat::Rgb24();
    under.format = &format;
    under.stride = -rowBytes;  // bottom-up, after the 54 bytes of headers
    under.top = bytes.get() + 54 + rowBytes * (side - 1);
    core::ComposeRed(transparent.Raster(), under);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
void BM_FloorLoadAndCompose25MP(benchmark::State& state) { FloorLoadAndCompose(state, 5000); }
void BM_FloorLoadAndCompose100MP(benchmark::State& state) { FloorLoadAndCompose(state, 10000); }

// Timed from the moment the save dialog is gone (its closing is the dialog's
// work, not the save's) to the file written; the time from the confirmation
// is reported beside it as "from_confirmation_ms".
void SaveFromWindow(benchmark::State& state, const char* name) {
  const std::string t = NoisePicture("t10000.bmp", 10000);
  const std::string out = (kFolder / name).string();
  MirvaneUnit::TAddForm form;
  form.Image1->Picture().LoadFromFile(t);
  form.Image1->Picture().SaveToFile(out);  // the first write into fresh page cache is not timed
  fs::remove(out);
  double fromConfirmation = 0;
  for (auto _ : state) {
    Clock::time_point confirmed, closed;
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      QObject::connect(w, &QObject::destroyed, [&closed] { closed = Clock::now(); });
      OpenAt(out, &confirmed)(w);
    });
    driver.Run([&] { MirvaneUnit::SavePicture("", &form, form.Image1->Picture()); });
    const auto written = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(written - closed).count());
    fromConfirmation += std::chrono::duration<double, std::milli>(written - confirmed).count();
    fs::remove(out);  // no overwrite question next time
  }
  state.counters["from_confirmation_ms"] = fromConfirmation / double(state.iterations());
}

void SaveByCodec(benchmark::State& state, bool jpeg) {
  platform::TBitmap bitmap;
  bitmap.LoadFromFile(NoisePicture("t10000.bmp", 10000));
  const std::string out = (kFolder / (jpeg ? "codec.jpg" : "codec.bmp")).string();
  bitmap.SaveToFile(out);  // as above
  fs::remove(out);
  for (auto _ : state) {
    const auto start = Clock::now();
    if (jpeg) {
      platform::TJPEGImage j;
      j.Assign(bitmap);
      j.SaveToFile(out);
    } else {
      bitmap.SaveToFile(out);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    fs::remove(out);
  }
}

void BM_WindowSaveBmp100MP(benchmark::State& state) { SaveFromWindow(state, "window.bmp"); }
void BM_CodecSaveBmp100MP(benchmark::State& state) { SaveByCodec(state, false); }
void BM_WindowSaveJpeg100MP(benchmark::State& state) { SaveFromWindow(state, "window.jpg"); }
void BM_CodecSaveJpeg100MP(benchmark::State& state) { SaveByCodec(state, true); }

// A 100 MP picture zoomed out to fit its box: the first paint makes the
// reduced copy (a pass over the whole picture), every later one draws the
// visible area from it; and at 1:1 and at 1:3 for comparison.
void RepaintAtZoom(benchmark::State& state, double zoom, bool first) {
  static const std::string path = NoisePicture("t10000.bmp", 10000);
  platform::TImage image(nullptr, 817, 369);
  image.Picture().LoadFromFile(path);
  image.SetZoom(zoom);
  QImage target(745, 369, QImage::Format_RGB32);
  const QRegion visible(0, 0, 745, 369);
  if (!first) image.render(&target, QPoint(), visible);
  for (auto _ : state) {
    const auto start = Clock::now();
    image.render(&target, QPoint(), visible);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (first) {
      state.PauseTiming();
      image.Picture().Changed();  // the copy is made anew for the next round
      state.ResumeTiming();
    }
  }
}
void BM_FirstRepaintAtFit100MP(benchmark::State& state) { RepaintAtZoom(state, 369.0 / 10000, true); }
void BM_RepaintAtFit100MP(benchmark::State& state) { RepaintAtZoom(state, 369.0 / 10000, false); }
void BM_RepaintAtOneThird100MP(benchmark::State& state) { RepaintAtZoom(state, 1.0 / 3, false); }
void BM_RepaintAtJustOverHalf100MP(benchmark::State& state) { RepaintAtZoom(state, 0.51, false); }
void BM_RepaintAtOneToOne100MP(benchmark::State& state) { RepaintAtZoom(state, 1, false); }

}  // namespace

BENCHMARK(BM_FirstRepaintAtFit100MP)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAtFit100MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAtOneThird100MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAtJustOverHalf100MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAtOneToOne100MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLoadAndCompose25MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoadAndCompose25MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreLoadAndCompose25MP)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLoadAndCompose100MP)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoadAndCompose100MP)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSaveBmp100MP)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecSaveBmp100MP)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSaveJpeg100MP)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecSaveJpeg100MP)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::TApplication app(argc, argv);
  fs::create_directories(kFolder);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(kFolder);
  return 0;
}
