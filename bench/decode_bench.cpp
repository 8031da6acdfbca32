// What decoding in the confined helper costs: one icon and one metafile
// loaded through it (a process started, confined, fed and heard, the
// metafile drawn there), through a spare started and confined ahead (as the
// window keeps one; each load timed once the spare waits), against the same
// decoders and drawing in this process.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/decode/confined/decoders.h"
#include "platform/decode/helper.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace {

// The three samples are held twice, as bytes for the in-process runs and as files for the runs
// that load by path, so both sides decode identical input. The folder comes first among the
// members, so it exists before the constructor writes into it.
struct Files {
  TempFolder dir;
  std::vector<std::uint8_t> icon = SmallIcon(), emf = SmallEmf(), wmf = SmallWmf();
  Files() {
    WriteFile(dir.File("cell.ico"), icon);
    WriteFile(dir.File("cell.emf"), emf);
    WriteFile(dir.File("cell.wmf"), wmf);
  }
};

// Built on the first call and kept until exit, so the files are written once however often the
// library re-enters a benchmark function.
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

// Until the spare waits for its file: confined (its filter shows in its status) and asleep.
void WaitForSpare() {
  // At most 1000 looks 2 ms apart, so about two seconds; after that it returns all the same.
  for (int waited = 0; waited < 1000; ++waited) {
    // Opened anew each round for a fresh reading; if it cannot be opened, both flags stay false
    // and the wait goes on.
    std::ifstream status("/proc/" + std::to_string(platform::decode::SparePidForTesting()) + "/status");
    bool confined = false, asleep = false;
    for (std::string line; std::getline(status, line);) {
      confined |= line.rfind("Seccomp:\t2", 0) == 0;
      asleep |= line.rfind("State:\tS", 0) == 0;
    }
    // Both must show in the same reading, since a process may also sleep while it is still
    // starting up.
    if (confined && asleep) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ThroughSpare(benchmark::State& state, const char* name) {
  const std::string path = Shared().dir.File(name);
  // Made before the loop and held across all rounds, so setting it up is not timed.
  const platform::decode::HelperReady ready;
  for (auto _ : state) {
    state.PauseTiming();
    WaitForSpare();
    state.ResumeTiming();
    // Made and destroyed within the timed part of each round, as in ThroughHelper, so the two
    // figures compare.
    platform::TPicture picture;
    picture.LoadFromFile(path);
    benchmark::DoNotOptimize(picture.Graphic());
  }
}

void BM_IconInHelper(benchmark::State& state) { ThroughHelper(state, "cell.ico"); }
void BM_IconInSpare(benchmark::State& state) { ThroughSpare(state, "cell.ico"); }
void BM_IconInProcess(benchmark::State& state) {
  // Decodes straight from memory, so neither file reading nor TPicture is in this figure.
  for (auto _ : state) benchmark::DoNotOptimize(platform::decode::ReadIcon(Shared().icon));
}
void BM_EmfInHelper(benchmark::State& state) { ThroughHelper(state, "cell.emf"); }
void BM_EmfInSpare(benchmark::State& state) { ThroughSpare(state, "cell.emf"); }
void BM_EmfInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::decode::DrawEnhancedMetafile(Shared().emf));
}
void BM_WmfInHelper(benchmark::State& state) { ThroughHelper(state, "cell.wmf"); }
void BM_WmfInSpare(benchmark::State& state) { ThroughSpare(state, "cell.wmf"); }
void BM_WmfInProcess(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::decode::DrawWindowsMetafile(Shared().wmf));
}

}  // namespace

// Wall-clock time, because the CPU time of this process would leave out work done in the helper.
BENCHMARK(BM_IconInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IconInSpare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IconInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmfInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmfInSpare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmfInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WmfInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WmfInSpare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WmfInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Set before the application is constructed, which is when Qt picks its platform plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
