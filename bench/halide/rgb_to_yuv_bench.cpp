// SimpleRgbToYuvHalideCPU on a 12 MP frame (4000 x 3000), rows on Halide's
// thread pool.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quilex/halide/runtime.h"

namespace {

// The frame is described to Halide by hand: two descriptor arrays give the layout, and the buffer
// structs only point at them and at the vectors, so all of these must outlive the loop.
void BM_SimpleRgbToYuvHalideCPU(benchmark::State& state)
{
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::vector<uint16_t> rgb(static_cast<size_t>(3) * w * h);
  std::mt19937 rng(1);
  for (uint16_t& v : rgb) {
    // The mask keeps 14 bits, so samples run from 0 to 16383.
    v = static_cast<uint16_t>(rng() & 0x3fff);
  }
  std::vector<uint8_t> yuv(static_cast<size_t>(w) * (h + h / 2));
  // The third number of each entry is the step in samples: 1 between channels, 3 between pixels, 3
  // * w between rows. At w = 4000 sample (c, x, y) sits at c + 3x + 12000y, which is interleaved
  // RGB.
  HalideDimDesc inDims[3] = {{0, 3, 1, 0, 3, 0}, {0, w, 3, 0, w, 0}, {0, h, 3 * w, 0, h, 0}};
  // The output is one plane of h + h / 2 rows, 4500 for h = 3000, matching the size of yuv.
  HalideDimDesc outDims[2] = {{0, w, 1, 0, w, 0}, {0, h + h / 2, w, 0, h + h / 2, 0}};
  HalideBufferDesc in{};
  in.host = reinterpret_cast<uint8_t*>(rgb.data());
  in.type = HalideTypeDesc{1, 16, 1};
  in.dimensions = 3;
  in.dim = inDims;
  HalideBufferDesc out{};
  out.host = yuv.data();
  out.type = HalideTypeDesc{1, 8, 1};
  out.dimensions = 2;
  out.dim = outDims;
  for (auto _ : state) {
    if (SimpleRgbToYuvHalideCPU(nullptr, &in, w, h, &out) != 0) {
      // SkipWithError does not leave a range-for loop by itself, so the break is needed.
      state.SkipWithError("pipeline failed");
      break;
    }
    benchmark::DoNotOptimize(yuv.data());
  }
  // Only input bytes are counted: 36,000,000 samples of 2 bytes, or 72 MB, per iteration at 4000 x
  // 3000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rgb.size()) * 2);
}
BENCHMARK(BM_SimpleRgbToYuvHalideCPU)->Args({4000, 3000})->Args({640, 480})->Unit(benchmark::kMillisecond);

}  // namespace

