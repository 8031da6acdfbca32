// The composition of a 25-megapixel pair against the memory traffic it needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/compose.h"
#include "core/display_range.h"

namespace {

constexpr int kSide = 5000;

// A raster with its pages touched, so that first-touch faults stay out of the figures.
struct BenchRaster {
  core::PixelFormat format;
  std::int64_t rowBytes;
  std::unique_ptr<std::uint8_t[]> bytes;
  core::RasterView view;

  BenchRaster(int side, const core::PixelFormat& f) : format(f), rowBytes(core::RowBytes(side, f.bitsPerPixel)) {
    bytes.reset(new std::uint8_t[std::size_t(rowBytes * side)]);
    std::mt19937 rng(side);
    for (std::int64_t i = 0; i < rowBytes * side; ++i) bytes[i] = std::uint8_t(rng() >> 24);
    view = {side, side, bytes.get() + rowBytes * (side - 1), -rowBytes, &format};
  }
  std::size_t Size() const { return std::size_t(rowBytes) * view.height; }
};

void ComposePair(benchmark::State& state, const core::PixelFormat& format) {
  BenchRaster t(kSide, format), f(kSide, format);
  for (auto _ : state) {
    core::ComposeRed(t.view, f.view);
    benchmark::DoNotOptimize(t.bytes.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * t.Size()));
}

// The floor: read two buffers of the raster's size and write a third.
void BM_MemoryTrafficLimit24(benchmark::State& state) {
  BenchRaster a(kSide, core::PixelFormat::Rgb24()), b(kSide, core::PixelFormat::Rgb24()),
      out(kSide, core::PixelFormat::Rgb24());
  const std::size_t n = a.Size();
  for (auto _ : state) {
    const std::uint8_t* pa = a.bytes.get();
    const std::uint8_t* pb = b.bytes.get();
    std::uint8_t* po = out.bytes.get();
    for (std::size_t i = 0; i < n; ++i) po[i] = std::uint8_t(pa[i] | pb[i]);
    benchmark::DoNotOptimize(po);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * n));
}

void BM_Compose24(benchmark::State& state) { ComposePair(state, core::PixelFormat::Rgb24()); }
void BM_Compose32(benchmark::State& state) { ComposePair(state, core::PixelFormat::Rgb32()); }
void BM_Compose16(benchmark::State& state) { ComposePair(state, core::PixelFormat::Masked(16, 0xF800, 0x07E0, 0x1F)); }
void BM_Compose8Paletted(benchmark::State& state) {
  core::Colour table[256];
  for (int i = 0; i < 256; ++i) table[i] = core::MakeColour(std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(i * 13));
  ComposePair(state, core::PixelFormat::Indexed(8, table, 256));
}

// A grey pair as mirvane-batch composes TIFF pages: both pictures' 8-bit
// values (a table of greys) into 24-bit rows, beside BM_Compose24, which
// composes the same pair expanded to 24 bits first.
void BM_ComposeGrey(benchmark::State& state) {
  const core::PixelFormat format = core::GreyTable();
  BenchRaster t(kSide, format), f(kSide, format), out(kSide, core::PixelFormat::Rgb24());
  for (auto _ : state) {
    core::ComposeGrey(t.view, f.view, out.view);
    benchmark::DoNotOptimize(out.bytes.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(t.Size() + f.Size() + out.Size()));
}

// A 25-megapixel page of 16-bit samples (12 bits used) mapped to 8 bits
// by its display range: worked out several at once, and looked up one by one
// in the table as every other kind of sample is.
struct CameraPage {
  std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(std::size_t(kSide) * kSide);
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(samples.size());
  core::DisplayRange range{213, 2087};
  std::vector<std::uint8_t> table = core::MappingTable(range, {16, false});
  CameraPage() {
    std::mt19937 rng(kSide);
    std::normal_distribution<float> noise(500, 300);
    for (auto& v : samples) v = std::uint16_t(std::clamp(noise(rng), 0.0f, 4095.0f));
  }
};

void MapSamples(benchmark::State& state, bool lookedUp) {
  CameraPage page;
  for (auto _ : state) {
    if (lookedUp) {
      for (std::size_t i = 0; i < page.samples.size(); ++i) page.out[i] = page.table[page.samples[i]];
    } else {
      core::MapUnsigned16(page.samples.data(), page.samples.size(), page.range, page.table.data(), page.out.data());
    }
    benchmark::DoNotOptimize(page.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.samples.size() * 3));
}
void BM_MapUnsigned16(benchmark::State& state) { MapSamples(state, false); }
void BM_MapByTable(benchmark::State& state) { MapSamples(state, true); }

}  // namespace

BENCHMARK(BM_MapUnsigned16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapByTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryTrafficLimit24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compose8Paletted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
