// What decoding in the confined helper costs: one icon and one metafile
// loaded through it (a process started, confined, fed and heard, the
// metafile drawn there), against the same decoders and drawing in this process.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <filesystem>

#include "platform/decode/decoders.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace {

struct Files {
  TempFolder dir;
  std::vector<std::uint8_t> icon = SmallIcon(), emf = SmallEmf(), wmf = SmallWmf();
  Files() {
    WriteFile(dir.File("cell.ico"), icon);
    WriteFile(dir.File("cell.emf"), emf);
    WriteFile(dir.File("cell.wmf"), wmf);
  }
};

Files& Shared() {
  static Files files;
  return files;
}

void ThroughHelper(benchmark::State& state, const char* name) {
  const std::string path = Shared().dir.File(name);
  for (auto _ : state) {
    platform::TPicture picture;
    picture.LoadFromFile(path);
    benchmark::DoNotOptimize(picture.Graphic());
  }
}

void BM_IconInHelper(benchmark::State& state) { ThroughHelper(state, "cell.ico"); }
void BM_IconInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::decode::ReadIcon(Shared().icon));
}
void BM_EmfInHelper(benchmark::State& state) { ThroughHelper(state, "cell.emf"); }
void BM_EmfInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::decode::DrawEnhancedMetafile(Shared().emf));
}
void BM_WmfInHelper(benchmark::State& state) { ThroughHelper(state, "cell.wmf"); }
void BM_WmfInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::decode::DrawWindowsMetafile(Shared().wmf));
}

}  // namespace

BENCHMARK(BM_IconInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IconInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmfInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmfInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WmfInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WmfInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
