// Round trip over many generated bitmaps: whatever the encoder writes, both
// decoders turn back into the bitmap's whole rows, and the encoder stays
// within its size bound. Fixed seed, so a failure reproduces.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GRFDataCompress.h"
#include "grf_test_util.h"

namespace {

using grftest::Bytes;

struct Bitmap {
    std::string kind;
    uint32_t nBytesPerRow;
    Bytes bytes;  // may end in a partial row, which is not encoded
    bool bReachesBound = false;
};

class Generator {
   public:
    explicit Generator(uint32_t nSeed) : rng_(nSeed) {}

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint8_t byte() { return static_cast<uint8_t>(rng_()); }

    // Each byte is `common` except with probability 1/nOdds, then random.
    Bytes mostly(uint8_t common, uint32_t nOdds, size_t nLen) {
        Bytes out(nLen);
        for (uint8_t& bt : out) {
            bt = below(nOdds) == 0 ? byte() : common;
        }
        return out;
    }

    // Runs of equal nibbles, some far longer than 400 nibbles.
    Bytes nibbleRuns(size_t nLen) {
        Bytes out(nLen, 0);
        size_t nNibble = 0;
        while (nNibble < 2 * nLen) {
            const uint32_t pick = below(4);
            const uint8_t v = pick == 0 ? 0x0 : pick == 1 ? 0xF : static_cast<uint8_t>(below(16));
            const uint32_t nRun = below(5) == 0 ? 300 + below(1200) : 1 + below(30);
            for (uint32_t i = 0; i < nRun && nNibble < 2 * nLen; ++i, ++nNibble) {
                out[nNibble / 2] |= static_cast<uint8_t>((nNibble % 2 == 0) ? v << 4 : v);
            }
        }
        return out;
    }

    // Rows drawn from a small pool (one of them all zero): many row repeats.
    Bytes pooledRows(uint32_t n, uint32_t nRows) {
        const Bytes pool[3] = {Bytes(n, 0), mostly(0, 3, n), mostly(0xFF, 4, n)};
        Bytes out;
        for (uint32_t r = 0; r < nRows; ++r) {
            const Bytes& row = pool[below(3)];
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }

    // Rows with zero tails of every length 0..n (for very wide rows, the
    // shortest and the longest few); the byte before the tail is non-zero,
    // with a zero low nibble in every other row.
    Bytes zeroTails(uint32_t n) {
        Bytes out;
        for (uint32_t t = 0; t <= n; ++t) {
            if (n > 300 && t > 16 && t < n - 16) {
                continue;
            }
            for (uint32_t i = 0; i < n - t; ++i) {
                uint8_t bt = static_cast<uint8_t>(1 + below(255));
                if (i == n - t - 1 && t % 2 == 1) {
                    bt = static_cast<uint8_t>((1 + below(15)) << 4);
                }
                out.push_back(bt);
            }
            out.insert(out.end(), t, 0);
        }
        return out;
    }

    // No two neighbouring nibbles equal and no row equal to the one before:
    // every row takes exactly 2n + 2 characters.
    static Bytes alternating(uint32_t n, uint32_t nRows) {
        Bytes out;
        for (uint32_t r = 0; r < nRows; ++r) {
            out.insert(out.end(), n, r % 2 == 0 ? 0x12 : 0x21);
        }
        return out;
    }

   private:
    std::mt19937 rng_;
};

std::vector<Bitmap> makeBitmaps() {
    Generator g(20261220u);
    std::vector<uint32_t> widths;
    for (uint32_t n = 1; n <= 72; ++n) {
        widths.push_back(n);
    }
    for (uint32_t n : {104u, 257u, 1000u, 4096u}) {
        widths.push_back(n);
    }
    std::vector<Bitmap> out;
    for (uint32_t n : widths) {
        const uint32_t nRows = n >= 1000 ? 3 : 1 + g.below(12);
        const size_t nLen = static_cast<size_t>(n) * nRows;
        out.push_back({"random", n, g.mostly(0, 1, nLen)});
        out.push_back({"sparse", n, g.mostly(0, 20, nLen)});
        out.push_back({"dense", n, g.mostly(0xFF, 10, nLen)});
        out.push_back({"nibble runs", n, g.nibbleRuns(nLen)});
        out.push_back({"long runs in one row", n, g.nibbleRuns(static_cast<size_t>(n) * 1)});
        out.push_back({"alternating nibbles", n, Generator::alternating(n, nRows), true});
        out.push_back({"zero tails", n, g.zeroTails(n)});
        out.push_back({"repeated rows", n, g.pooledRows(n, 2 + nRows)});
        Bitmap partial{"partial last row", n, g.mostly(0, 4, nLen + g.below(n))};
        out.push_back(partial);
    }
    // Wide rows holding runs of well over 400 nibbles.
    for (uint32_t n : {250u, 600u, 2048u}) {
        out.push_back({"wide nibble runs", n, g.nibbleRuns(static_cast<size_t>(n) * 4)});
    }
    return out;
}

TEST(GRFRoundTrip, EveryBitmapComesBackUnchanged) {
    const std::vector<Bitmap> bitmaps = makeBitmaps();
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        const Bitmap& b = bitmaps[i];
        SCOPED_TRACE(b.kind + ", width " + std::to_string(b.nBytesPerRow) + ", bitmap " +
                     std::to_string(i));
        const uint32_t n = b.nBytesPerRow;
        const uint32_t nSrcLen = static_cast<uint32_t>(b.bytes.size());
        const uint32_t nWhole = nSrcLen / n * n;
        const Bytes whole(b.bytes.begin(), b.bytes.begin() + nWhole);

        const grftest::Encoded e = grftest::encode(b.bytes, n, nSrcLen);
        ASSERT_EQ(e.result, kGRFOk);
        ASSERT_TRUE(e.bStayedInside);
        ASSERT_TRUE(e.bSrcUnchanged);
        ASSERT_LE(e.nLen, GRFCompressBound(nSrcLen, n));
        if (b.bReachesBound) {
            EXPECT_EQ(e.nLen, GRFCompressBound(nSrcLen, n));
        }

        // Whole-buffer decoder, into a buffer of exactly the bitmap's size.
        const grftest::Decoded d = grftest::decodeAll(e.text, n, nWhole);
        ASSERT_EQ(d.result, kGRFOk);
        ASSERT_EQ(d.nLen, nWhole);
        ASSERT_EQ(d.buffer, whole);

        // Single-character decoder: only "more needed" until the last byte.
        std::unique_ptr<uint8_t[]> pbDest(new uint8_t[nWhole]);
        grftest::CharState s;
        for (size_t k = 0; k < e.text.size(); ++k) {
            const int32_t result =
                grftest::feed(s, static_cast<uint8_t>(e.text[k]), n, pbDest.get(), nWhole, nWhole);
            ASSERT_TRUE(result == kGRFNeedMore || (result == kGRFOk && s.nDestLen == nWhole))
                << "answer " << result << " at character " << k;
        }
        ASSERT_EQ(s.nDestLen, nWhole);
        ASSERT_EQ(Bytes(pbDest.get(), pbDest.get() + nWhole), whole);
    }
}

}  // namespace
