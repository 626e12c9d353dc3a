// Codec speed on a 4x6 in label at 203 dpi (832 x 1248 dots, 104 bytes per
// row): encoding as the filter does for every page, and both decoders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "GRFDataCompress.h"

namespace {

constexpr uint32_t kBytesPerRow = 832 / 8;
constexpr uint32_t kRows = 1248;
constexpr uint32_t kBitmapLen = kBytesPerRow * kRows;

using Bytes = std::vector<uint8_t>;

void setDots(Bytes& bitmap, uint32_t nRow, uint32_t nFromDot, uint32_t nToDot) {
    for (uint32_t x = nFromDot; x < nToDot; ++x) {
        bitmap[nRow * kBytesPerRow + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
}

// A shipping label: a frame, lines of text (glyph cells of random strokes,
// each glyph row drawn twice as a 2x scaled font would), a 1D barcode whose
// bars repeat row after row, and blank space between.
Bytes labelBitmap() {
    Bytes bitmap(kBitmapLen, 0);
    std::mt19937 rng(203);
    for (uint32_t y = 0; y < kRows; ++y) {
        setDots(bitmap, y, 16, 24);
        setDots(bitmap, y, 808, 816);
    }
    for (uint32_t y : {16u, 17u, 18u, 19u, 600u, 601u, 1228u, 1229u, 1230u, 1231u}) {
        setDots(bitmap, y, 16, 816);
    }
    // Text: 12 lines of 40 glyphs, 16 x 24 dot cells.
    for (uint32_t nLine = 0; nLine < 12; ++nLine) {
        const uint32_t y0 = 40 + nLine * 46;
        for (uint32_t nGlyph = 0; nGlyph < 40; ++nGlyph) {
            const uint32_t x0 = 40 + nGlyph * 19;
            for (uint32_t gy = 0; gy < 24; gy += 2) {
                const uint32_t nStrokes = rng() % 3;
                for (uint32_t k = 0; k < nStrokes; ++k) {
                    const uint32_t a = rng() % 14;
                    const uint32_t w = 2 + rng() % 4;
                    setDots(bitmap, y0 + gy, x0 + a, x0 + a + w);
                    setDots(bitmap, y0 + gy + 1, x0 + a, x0 + a + w);
                }
            }
        }
    }
    // Barcode: 300 rows of bars of 2 to 8 dots.
    std::vector<uint32_t> bars;
    for (uint32_t x = 60; x < 770;) {
        const uint32_t w = 2 * (1 + rng() % 4);
        bars.push_back(x);
        bars.push_back(x + w);
        x += w + 2 * (1 + rng() % 4);
    }
    for (uint32_t y = 640; y < 940; ++y) {
        for (size_t i = 0; i + 1 < bars.size(); i += 2) {
            setDots(bitmap, y, bars[i], bars[i + 1]);
        }
    }
    return bitmap;
}

// No two neighbouring nibbles equal and no repeated rows: the size bound.
Bytes worstBitmap() {
    Bytes bitmap(kBitmapLen);
    for (uint32_t y = 0; y < kRows; ++y) {
        std::fill_n(bitmap.begin() + y * kBytesPerRow, kBytesPerRow, y % 2 ? 0x21 : 0x12);
    }
    return bitmap;
}

// Random dots, every row different: long scans with many short runs.
Bytes noiseBitmap() {
    Bytes bitmap(kBitmapLen);
    std::mt19937 rng(832);
    for (uint8_t& bt : bitmap) {
        bt = static_cast<uint8_t>(rng());
    }
    return bitmap;
}

void compress(benchmark::State& state, const Bytes& bitmap) {
    Bytes dest(GRFCompressBound(kBitmapLen, kBytesPerRow));
    uint32_t nLen = 0;
    for (auto _ : state) {
        GRFDataCompress(bitmap.data(), kBitmapLen, kBytesPerRow, dest.data(), &nLen);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBitmapLen);
    state.counters["chars"] = nLen;
}

Bytes encoded(const Bytes& bitmap) {
    Bytes dest(GRFCompressBound(kBitmapLen, kBytesPerRow));
    uint32_t nLen = 0;
    GRFDataCompress(bitmap.data(), kBitmapLen, kBytesPerRow, dest.data(), &nLen);
    dest.resize(nLen);
    return dest;
}

void BM_CompressLabel(benchmark::State& state) {
    compress(state, labelBitmap());
}
void BM_CompressBlank(benchmark::State& state) {
    compress(state, Bytes(kBitmapLen, 0));
}
void BM_CompressWorstCase(benchmark::State& state) {
    compress(state, worstBitmap());
}
void BM_CompressNoise(benchmark::State& state) {
    compress(state, noiseBitmap());
}

void BM_DecompressLabel(benchmark::State& state) {
    const Bytes text = encoded(labelBitmap());
    Bytes bitmap(kBitmapLen);
    uint32_t nLen = 0;
    for (auto _ : state) {
        GRFDataDecompress(text.data(), static_cast<uint32_t>(text.size()), kBytesPerRow,
                          bitmap.data(), &nLen, kBitmapLen);
        benchmark::DoNotOptimize(bitmap.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBitmapLen);
}

void BM_DecompressSingleCharLabel(benchmark::State& state) {
    const Bytes text = encoded(labelBitmap());
    Bytes bitmap(kBitmapLen);
    for (auto _ : state) {
        uint32_t nPos = 0, nRepeat = 1, nLen = 0, nBits = 0;
        uint8_t btCur = 0;
        for (uint8_t ch : text) {
            GRFDataDecompressSingleCharProcess(ch, kBytesPerRow, &nPos, &btCur, &nRepeat, &nLen,
                                               &nBits, bitmap.data(), kBitmapLen, kBitmapLen);
        }
        benchmark::DoNotOptimize(bitmap.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBitmapLen);
}

}  // namespace

BENCHMARK(BM_CompressLabel);
BENCHMARK(BM_CompressBlank);
BENCHMARK(BM_CompressWorstCase);
BENCHMARK(BM_CompressNoise);
BENCHMARK(BM_DecompressLabel);
BENCHMARK(BM_DecompressSingleCharLabel);

BENCHMARK_MAIN();
