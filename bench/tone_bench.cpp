// The grey threshold, each implementation the processor runs, and error
// diffusion, on rows of a 4 x 6 in label at 203 and 600 dpi (812 and 2400
// dots) of random grey. Bytes are grey pixels in.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "halftone.h"

namespace {

// Times turning 64 grey rows into bits, one row per call. The rows are made before the timed loop
// from a fixed seed, so at a given width every benchmark converts the same pixels. The threshold
// runs name their implementation on each call, while diffusion goes through a converter that must
// be started for the width first.
std::vector<uint8_t> greyRows(uint32_t width, uint32_t rows) {
    std::mt19937 random(1);
    std::vector<uint8_t> grey(static_cast<std::size_t>(width) * rows);
    for (auto& g : grey) {
        g = static_cast<uint8_t>(random() & 0xFF);
    }
    return grey;
}

void threshold(benchmark::State& state, thresholdCode code) {
    // Checked before any row is converted, since running instructions the processor lacks would
    // end the whole program; skipping lets the other benchmarks go on.
    if (!thresholdAvailable(code)) {
        state.SkipWithError("not run by this processor");
        return;
    }
    const auto width = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kRows = 64;
    const std::vector<uint8_t> grey = greyRows(width, kRows);
    std::vector<uint8_t> bits(toneRowBytes(width));
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
        for (uint32_t y = 0; y < kRows; y++) {
            thresholdRowWith(code, grey.data() + static_cast<std::size_t>(y) * width, toneValues::grey,
                             width, kThresholdGrey, bits.data());
            // Nothing reads the bits, so without this the compiler could drop the work being
            // timed.
            benchmark::DoNotOptimize(bits.data());
        }
    }
    // Counts input pixels, not output bits: 812 * 64 = 51968 bytes per iteration at the smaller
    // width.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * kRows);
}

void diffusion(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kRows = 64;
    const std::vector<uint8_t> grey = greyRows(width, kRows);
    std::vector<uint8_t> bits(toneRowBytes(width));
    toneConverter converter;
    // Started once, outside the timing, and not restarted between iterations.
    if (!startTone(&converter, toneMethod::diffusion, width)) {
        state.SkipWithError("no memory");
        return;
    }
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
        for (uint32_t y = 0; y < kRows; y++) {
            toneRow(&converter, grey.data() + static_cast<std::size_t>(y) * width, bits.data());
            benchmark::DoNotOptimize(bits.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * kRows);
}

}  // namespace

// Each Arg registers a separate run, whose width the function reads as state.range(0).
BENCHMARK_CAPTURE(threshold, portable, thresholdCode::portable)->Arg(812)->Arg(2400);
BENCHMARK_CAPTURE(threshold, sse2, thresholdCode::sse2)->Arg(812)->Arg(2400);
BENCHMARK_CAPTURE(threshold, avx2, thresholdCode::avx2)->Arg(812)->Arg(2400);
BENCHMARK(diffusion)->Arg(812)->Arg(2400);

BENCHMARK_MAIN();
