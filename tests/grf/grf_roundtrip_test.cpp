// Round trip over many generated bitmaps: whatever the encoder writes, both
// decoders turn back into the bitmap's whole rows, and the encoder stays
// within its size bound. Fixed seed, so a failure reproduces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GRFDataCompress.h"
#include "bitmap_generator.h"
#include "grf_test_util.h"

namespace {

using grftest::Bytes;

struct Bitmap {
    std::string kind;
    uint32_t nBytesPerRow;
    Bytes bytes;  // may end in a partial row, which is not encoded
    bool bReachesBound = false;
};

using Generator = testsupport::bitmapGenerator;

// Runs of equal nibbles, some far longer than 400 nibbles.
constexpr Generator::runShape kNibbleRuns{4, 5, 300, 1200, 30};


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
        out.push_back({"nibble runs", n, g.nibbleRuns(nLen, kNibbleRuns)});
        out.push_back({"long runs in one row", n, g.nibbleRuns(static_cast<size_t>(n) * 1, kNibbleRuns)});
        out.push_back({"alternating nibbles", n, Generator::alternating(n, nRows), true});
        out.push_back({"zero tails", n, g.zeroTails(n)});
        out.push_back({"repeated rows", n, g.pooledRows(n, 2 + nRows)});
        Bitmap partial{"partial last row", n, g.mostly(0, 4, nLen + g.below(n))};
        out.push_back(partial);
    }
    // Wide rows holding runs of well over 400 nibbles.
    for (uint32_t n : {250u, 600u, 2048u}) {
        out.push_back({"wide nibble runs", n, g.nibbleRuns(static_cast<size_t>(n) * 4, kNibbleRuns)});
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
