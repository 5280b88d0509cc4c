// What the overview costs: composing the largest preset's capture into the form's view,
// and what a full-size resize of the 32-bit bitmap costs before and after the capture
// writes every pixel.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "overview/bitmap32.h"
#include "overview/display_rule.h"

using namespace orv;

namespace {

constexpr int32_t kSide = 4096;

void FillMapLike(TBitmap32& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint32_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x)
      row[x] = 0xFF000000u | static_cast<uint32_t>((x * 7) ^ (y * 13));
  }
}

// The refresh's repaint: 4096 x 4096 into 105 x 73 (73 x 73 sampled pixels).
void BM_Compose4096IntoView(benchmark::State& state) {
  TBitmap32 b;
  b.SetSize(kSide, kSide);
  FillMapLike(b);
  std::vector<uint32_t> view(105 * 73);
  for (auto _ : state) {
    ComposeOverview(b, 105, 73, 0xF0F0F0u, view.data(), 105);
    benchmark::DoNotOptimize(view.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Compose4096IntoView)->Unit(benchmark::kMicrosecond);

// Resize only: the zeroed block is mapped lazily, so this is nearly free.
void BM_SetSizeOnly(benchmark::State& state) {
  TBitmap32 b;
  for (auto _ : state) {
    b.SetSize(kSide, kSide);
    benchmark::DoNotOptimize(b.Bits());
    b.SetSize(0, 0);
  }
}
BENCHMARK(BM_SetSizeOnly)->Unit(benchmark::kMillisecond);

// Resize and then one write of every pixel, as the capture does: the first touch of the
// new memory is the real cost of a resize.
void BM_SetSizeThenWriteAll(benchmark::State& state) {
  TBitmap32 b;
  for (auto _ : state) {
    b.SetSize(kSide, kSide);
    b.Clear(0xFF336699u);
    benchmark::DoNotOptimize(b.Bits());
    state.PauseTiming();
    b.SetSize(0, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetSizeThenWriteAll)->Unit(benchmark::kMillisecond);

// What an extra fill inside SetSize would add: fill, then the capture's write.
void BM_SetSizeFillThenWriteAll(benchmark::State& state) {
  TBitmap32 b;
  for (auto _ : state) {
    b.SetSize(kSide, kSide);
    b.Clear(0xFFFFFFFFu);
    b.Clear(0xFF336699u);
    benchmark::DoNotOptimize(b.Bits());
    state.PauseTiming();
    b.SetSize(0, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetSizeFillThenWriteAll)->Unit(benchmark::kMillisecond);

// The same write into memory already in use, for comparison.
void BM_WriteAllReused(benchmark::State& state) {
  TBitmap32 b;
  b.SetSize(kSide, kSide);
  for (auto _ : state) {
    b.Clear(0xFF336699u);
    benchmark::DoNotOptimize(b.Bits());
  }
}
BENCHMARK(BM_WriteAllReused)->Unit(benchmark::kMillisecond);

}  // namespace
