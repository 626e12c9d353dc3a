// Codec speed on whole pages: the encoder as the filter runs it for every
// page, each of its implementations that this processor runs (portable,
// SSE2, AVX2), the whole-buffer decoder, and the encoder's floor, each in
// bytes of bitmap per second. After the runs a table gives, per page kind,
// the median speeds and the ratio of the encoder's time to the floor's.
//
// The floor is the least work any encoder of this format does: one pass over
// every row that compares it with the row before (to find row repeats) and
// finds its last non-zero byte (to find the zero fill).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "GRFDataCompress.h"
#include "grf_pages.h"

namespace {

using grfpages::Page;
using Bytes = std::vector<uint8_t>;

uint32_t bitmapLen(const Page& page) {
    return static_cast<uint32_t>(page.bitmap.size());
}

struct Variant {
    GRFEncoder encoder;
    const char* name;
};

constexpr Variant kVariants[] = {
    {GRFEncoder::kPortable, "portable"},
    {GRFEncoder::kSse2, "sse2"},
    {GRFEncoder::kAvx2, "avx2"},
};

const char* variantName(GRFEncoder encoder) {
    for (const Variant& v : kVariants) {
        if (v.encoder == encoder) {
            return v.name;
        }
    }
    return "?";
}

// A benchmark that measures nothing valid stops the program.
void check(bool bOk, const char* what, const std::string& page) {
    if (!bOk) {
        std::fprintf(stderr, "grf_bench: %s failed on %s\n", what, page.c_str());
        std::exit(1);
    }
}

Bytes encodedWith(GRFEncoder encoder, const Page& page) {
    Bytes text(GRFCompressBound(bitmapLen(page), page.nBytesPerRow));
    uint32_t nLen = 0;
    check(GRFDataCompressWith(encoder, page.bitmap.data(), bitmapLen(page), page.nBytesPerRow,
                              text.data(), &nLen) == kGRFOk,
          "the encoder", page.name);
    text.resize(nLen);
    return text;
}

Bytes encoded(const Page& page) {
    return encodedWith(GRFEncoderChosen(), page);
}

uint64_t load64(const uint8_t* pb) {
    uint64_t w;
    std::memcpy(&w, pb, sizeof w);
    return w;
}

// One pass over a row, a word at a time: whether it differs from the row
// before, and the index just past its last non-zero byte.
uint32_t floorRow(const uint8_t* pbRow, const uint8_t* pbPrev, uint32_t n) {
    uint64_t diff = 0;
    uint32_t nEnd = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = load64(pbRow + i);
        diff |= w ^ load64(pbPrev + i);
        nEnd = w != 0 ? i + 8 : nEnd;
    }
    for (; i < n; ++i) {
        diff |= static_cast<uint64_t>(pbRow[i] ^ pbPrev[i]);
        nEnd = pbRow[i] != 0 ? i + 1 : nEnd;
    }
    // Narrow the last non-zero word down to its last non-zero byte.
    while (nEnd > 0 && pbRow[nEnd - 1] == 0) {
        --nEnd;
    }
    return nEnd + (diff != 0 ? 1u : 0u);
}

uint64_t floorPass(const Page& page) {
    uint64_t nSum = 0;
    const uint8_t* pbRow = page.bitmap.data();
    for (uint32_t r = 0; r < page.nRows; ++r, pbRow += page.nBytesPerRow) {
        nSum += floorRow(pbRow, r == 0 ? pbRow : pbRow - page.nBytesPerRow, page.nBytesPerRow);
    }
    return nSum;
}

void setBytes(benchmark::State& state, const Page& page) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bitmapLen(page));
}

// GRFDataCompress(), as the filter calls it.
void encode(benchmark::State& state, const Page& page) {
    Bytes text(GRFCompressBound(bitmapLen(page), page.nBytesPerRow));
    uint32_t nLen = 0;
    int32_t result = kGRFOk;
    for (auto _ : state) {
        result |= GRFDataCompress(page.bitmap.data(), bitmapLen(page), page.nBytesPerRow,
                                  text.data(), &nLen);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    check(result == kGRFOk, "the encoder", page.name);
    setBytes(state, page);
    state.counters["chars"] = nLen;
}

// One implementation of the encoder.
void encodeWith(benchmark::State& state, GRFEncoder encoder, const Page& page) {
    Bytes text(GRFCompressBound(bitmapLen(page), page.nBytesPerRow));
    uint32_t nLen = 0;
    int32_t result = kGRFOk;
    for (auto _ : state) {
        result |= GRFDataCompressWith(encoder, page.bitmap.data(), bitmapLen(page),
                                      page.nBytesPerRow, text.data(), &nLen);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    check(result == kGRFOk, variantName(encoder), page.name);
    setBytes(state, page);
}

void encoderFloor(benchmark::State& state, const Page& page) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(floorPass(page));
    }
    setBytes(state, page);
}

void decode(benchmark::State& state, const Page& page) {
    const Bytes text = encoded(page);
    Bytes bitmap(page.bitmap.size());
    uint32_t nLen = 0;
    int32_t result = kGRFOk;
    for (auto _ : state) {
        result |= GRFDataDecompress(text.data(), static_cast<uint32_t>(text.size()),
                                    page.nBytesPerRow, bitmap.data(), &nLen, bitmapLen(page));
        benchmark::DoNotOptimize(bitmap.data());
        benchmark::ClobberMemory();
    }
    check(result == kGRFOk && bitmap == page.bitmap, "the decoder", page.name);
    setBytes(state, page);
}

void decodeSingleChar(benchmark::State& state, const Page& page) {
    const Bytes text = encoded(page);
    Bytes bitmap(page.bitmap.size());
    int32_t result = kGRFOk;
    for (auto _ : state) {
        uint32_t nPos = 0, nRepeat = 1, nLen = 0, nBits = 0;
        uint8_t btCur = 0;
        for (uint8_t ch : text) {
            result = GRFDataDecompressSingleCharProcess(ch, page.nBytesPerRow, &nPos, &btCur,
                                                        &nRepeat, &nLen, &nBits, bitmap.data(),
                                                        bitmapLen(page), bitmapLen(page));
        }
        benchmark::DoNotOptimize(bitmap.data());
        benchmark::ClobberMemory();
    }
    check(result == kGRFOk && bitmap == page.bitmap, "the single-character decoder", page.name);
    setBytes(state, page);
}

// The console output as usual, and for every benchmark its CPU time per
// iteration: the median and the fastest run when the runs are repeated, else
// the one run for both.
class RecordingReporter : public benchmark::ConsoleReporter {
   public:
    struct Times {
        double median = 0;  // seconds per iteration; 0 when not measured
        double best = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            Times& t = times_[run.run_name.function_name];
            const double nSeconds = run.GetAdjustedCPUTime() / timeUnitsPerSecond(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                if (t.median == 0) {
                    t.median = nSeconds;
                }
                if (t.best == 0 || nSeconds < t.best) {
                    t.best = nSeconds;
                }
            } else if (run.aggregate_name == "median") {
                t.median = nSeconds;
            } else if (run.aggregate_name == "min") {
                t.best = nSeconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    Times times(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? Times{} : it->second;
    }

   private:
    static double timeUnitsPerSecond(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1.0;
            case benchmark::kMillisecond:
                return 1e3;
            case benchmark::kMicrosecond:
                return 1e6;
            case benchmark::kNanosecond:
                break;
        }
        return 1e9;
    }

    std::map<std::string, Times> times_;
};

// GB/s (10^9 bytes per second) for the bitmap, or "-" when not measured.
std::string speed(double nBytes, double nSeconds) {
    if (nSeconds <= 0) {
        return "-";
    }
    char ac[32];
    std::snprintf(ac, sizeof ac, "%.2f", nBytes / nSeconds / 1e9);
    return ac;
}

std::string ratio(double a, double b) {
    if (a <= 0 || b <= 0) {
        return "-";
    }
    char ac[32];
    std::snprintf(ac, sizeof ac, "%.2f", a / b);
    return ac;
}

void printTable(const RecordingReporter& reporter, const std::vector<Page>& pages) {
    std::printf(
        "\nCodec speed in GB/s of bitmap (10^9 bytes/s of CPU time): median of the runs"
        " (fastest run)\n"
        "encode is GRFDataCompress(), which runs the %s encoder here; \"-\" is not measured\n",
        variantName(GRFEncoderChosen()));
    std::printf("%-13s %14s %14s %14s %14s %14s %14s %13s\n", "page", "encode", "portable", "sse2",
                "avx2", "floor", "decode", "encode/floor");
    for (const Page& page : pages) {
        const double nBytes = static_cast<double>(page.bitmap.size());
        const RecordingReporter::Times tEncode = reporter.times("encode/" + page.name);
        const RecordingReporter::Times tFloor = reporter.times("floor/" + page.name);
        const RecordingReporter::Times tDecode = reporter.times("decode/" + page.name);
        const auto both = [nBytes](const RecordingReporter::Times& t) {
            return speed(nBytes, t.median) + " (" + speed(nBytes, t.best) + ")";
        };
        std::printf("%-13s %14s", page.name.c_str(), both(tEncode).c_str());
        for (const Variant& v : kVariants) {
            std::printf(
                " %14s",
                both(reporter.times("encode-" + std::string(v.name) + "/" + page.name)).c_str());
        }
        std::printf(" %14s %14s %6s (%s)\n", both(tFloor).c_str(), both(tDecode).c_str(),
                    ratio(tEncode.median, tFloor.median).c_str(),
                    ratio(tEncode.best, tFloor.best).c_str());
    }
}

double fastest(const std::vector<double>& v) {
    double nMin = v.empty() ? 0 : v[0];
    for (double x : v) {
        nMin = x < nMin ? x : nMin;
    }
    return nMin;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Page> pages = grfpages::allPages();
    for (const Page& page : pages) {
        // Every implementation writes the same characters, or nothing here
        // is worth measuring.
        const Bytes text = encodedWith(GRFEncoder::kPortable, page);
        for (const Variant& v : kVariants) {
            if (GRFEncoderAvailable(v.encoder)) {
                check(encodedWith(v.encoder, page) == text, v.name, page.name);
            }
        }
        benchmark::RegisterBenchmark(("encode/" + page.name).c_str(), encode, page)
            ->ComputeStatistics("min", fastest);
        for (const Variant& v : kVariants) {
            if (GRFEncoderAvailable(v.encoder)) {
                benchmark::RegisterBenchmark(
                    ("encode-" + std::string(v.name) + "/" + page.name).c_str(), encodeWith,
                    v.encoder, page)
                    ->ComputeStatistics("min", fastest);
            }
        }
        benchmark::RegisterBenchmark(("floor/" + page.name).c_str(), encoderFloor, page)
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark(("decode/" + page.name).c_str(), decode, page)
            ->ComputeStatistics("min", fastest);
    }
    benchmark::RegisterBenchmark("decode-single-char/label-203dpi", decodeSingleChar, pages[0]);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printTable(reporter, pages);
    return 0;
}
