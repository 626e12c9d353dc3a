// Every implementation of the encoder (portable, SSE2, AVX2; those this
// processor runs) against the simple row walk the portable one replaced and
// against the tests' reference encoder: byte for byte the same characters on
// random and structured bitmaps of every row width from 1 to 80 bytes, and on
// whole pages at 203, 300 and 600 dpi. The encoders read rows in words and
// vectors and write some characters ahead of time, so every bitmap also sits
// at the very end of its own heap block (a read past the last row, or a
// write past *pnDestLen, shows under the sanitizers and in the guard bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GRFDataCompress.h"
#include "bitmap_generator.h"
#include "grf_pages.h"
#include "grf_reference.h"
#include "grf_row_walk_reference.h"
#include "grf_test_util.h"

namespace {

using grftest::Bytes;

using Generator = testsupport::bitmapGenerator;

// Runs up to 1200 nibbles long, of 0, F and one other value.
constexpr Generator::runShape kLongRuns{3, 4, 380, 820, 40};


// The encoder a test runs with, skipped where this processor lacks it.
class EncoderTest : public ::testing::TestWithParam<GRFEncoder> {
   protected:
    void SetUp() override {
        if (!GRFEncoderAvailable(GetParam())) {
            GTEST_SKIP() << grftest::encoderName(GetParam()) << " is not available here";
        }
    }

    // Encodes `bitmap` from a heap block that ends where the bitmap ends,
    // into a buffer of the size bound followed by guard bytes, and compares
    // the result with the row walk's and the reference encoder's.
    static void expectSameAsRowWalk(const Bytes& bitmap, uint32_t nBytesPerRow) {
        const std::string expected =
            grfref::rowWalkCompress(bitmap.data(), bitmap.size(), nBytesPerRow);
        ASSERT_EQ(grfreference::encode(bitmap.data(), bitmap.size(), nBytesPerRow), expected);
        const grftest::Encoded e = grftest::encode(bitmap, nBytesPerRow, GetParam());
        ASSERT_EQ(e.result, kGRFOk);
        ASSERT_TRUE(e.bStayedInside);
        ASSERT_TRUE(e.bSrcUnchanged);
        ASSERT_EQ(e.nLen, expected.size());
        ASSERT_EQ(e.text, expected);
    }
};

// Enough rows that the vector encoders' stores ahead (allowed only with a
// dozen rows still to come) are taken in the first rows and not in the last.
TEST_P(EncoderTest, SameAsTheRowWalkForEveryWidthUpTo80) {
    Generator g(8082026u);
    for (uint32_t n = 1; n <= 80; ++n) {
        const uint32_t nRows = 6 + g.below(24);
        const size_t nLen = static_cast<size_t>(n) * nRows;
        const struct {
            const char* kind;
            Bytes bytes;
        } bitmaps[] = {
            {"random", g.random(nLen)},
            {"sparse", g.mostly(0x00, 12, nLen)},
            {"dense", g.mostly(0xFF, 12, nLen)},
            {"runs of every length to 41", Generator::runsOfEveryLength(nLen, 41)},
            {"runs of every length to 420", Generator::runsOfEveryLength(nLen * 4, 420)},
            {"long runs", g.nibbleRuns(nLen * 4, kLongRuns)},
            {"zero tails", g.zeroTails(n)},
            {"repeated rows", g.repeatedRows(n, nRows * 2)},
            {"alternating nibbles", g.alternatingWithPairs(n, nRows)},
            {"blank", Bytes(nLen, 0x00)},
            {"black", Bytes(nLen, 0xFF)},
        };
        for (const auto& b : bitmaps) {
            SCOPED_TRACE(std::string(b.kind) + ", width " + std::to_string(n));
            expectSameAsRowWalk(b.bytes, n);
            // And every row on its own, so that each row ends its heap block:
            // every width up to a little over the widest vector, then some.
            if (n <= 40 || n % 8 == 3) {
                for (size_t nRow = 0; nRow + n <= b.bytes.size(); nRow += n) {
                    expectSameAsRowWalk(Bytes(b.bytes.begin() + static_cast<ptrdiff_t>(nRow),
                                              b.bytes.begin() + static_cast<ptrdiff_t>(nRow + n)),
                                        n);
                }
            }
        }
    }
}

TEST_P(EncoderTest, SameAsTheRowWalkOnWholePages) {
    std::vector<grfpages::Page> pages;
    for (uint32_t nDpi : {203u, 300u, 600u}) {
        pages.push_back(grfpages::labelPage(nDpi));
        grfpages::Page noise = grfpages::blankPage("noise", 4 * nDpi, 6 * nDpi);
        Generator g(nDpi);
        noise.bitmap = g.random(noise.bitmap.size());
        pages.push_back(noise);
        grfpages::Page sparse = grfpages::blankPage("sparse", 4 * nDpi, 6 * nDpi);
        sparse.bitmap = g.mostly(0x00, 40, sparse.bitmap.size());
        pages.push_back(sparse);
    }
    // Rows wide enough for runs of over 400 nibbles.
    Generator g(400u);
    for (uint32_t n : {250u, 600u, 2048u}) {
        pages.push_back({"long runs", n, 6, g.nibbleRuns(static_cast<size_t>(n) * 6, kLongRuns)});
    }
    pages.push_back(grfpages::worstPage());
    pages.push_back(grfpages::solidPage("black", 0xFF));
    pages.push_back(grfpages::solidPage("blank", 0x00));
    for (const grfpages::Page& page : pages) {
        SCOPED_TRACE(page.name + ", " + std::to_string(page.nBytesPerRow) + " bytes per row");
        expectSameAsRowWalk(page.bitmap, page.nBytesPerRow);
    }
}

// A busy row followed by 0 to 20 repeats of itself, the page's last rows:
// the vector encoders store characters ahead of their output only while
// enough rows follow to write over them, so the guard bytes after the
// characters reported show a store ahead that nothing wrote over. The busy
// half is drawn from text-like bytes (three equal nibbles in most vectors,
// so that the one-character-per-nibble step does not take it), and the row
// ends in one long run, so that little follows its last full vector; one
// row is made so that the least possible does.
TEST_P(EncoderTest, NothingWrittenPastTheOutputAtThePagesEnd) {
    static constexpr uint8_t kStrokes[] = {0x00, 0x03, 0x30, 0x0C, 0xC0, 0xFF, 0x3C};
    Generator g(12u);
    std::vector<Bytes> rows;
    for (uint32_t n : {33u, 40u, 64u, 65u, 100u, 104u}) {
        Bytes row(n, 0x77);
        for (uint32_t i = 0; i < n / 2; ++i) {
            row[i] = kStrokes[g.below(sizeof kStrokes)];
        }
        rows.push_back(row);
    }
    // The least that can follow a row's last 32 bytes: they end in a run of
    // eight 3s (the only run to end in their last 8 nibbles), then "H7,"
    // and the line break.
    Bytes least(40, 0x00);
    for (uint32_t i = 0; i < 27; ++i) {
        least[i] = kStrokes[g.below(sizeof kStrokes)];
    }
    least[27] = 0xC0;
    std::fill(least.begin() + 28, least.begin() + 32, 0x33);
    least[32] = 0x77;
    rows.push_back(least);
    for (const Bytes& row : rows) {
        const auto n = static_cast<uint32_t>(row.size());
        for (uint32_t nRepeats = 0; nRepeats <= 20; ++nRepeats) {
            SCOPED_TRACE(std::to_string(n) + " bytes per row, " + std::to_string(nRepeats) +
                         " repeats");
            Bytes bitmap = g.random(static_cast<size_t>(n) * 3);
            for (uint32_t r = 0; r <= nRepeats; ++r) {
                bitmap.insert(bitmap.end(), row.begin(), row.end());
            }
            expectSameAsRowWalk(bitmap, n);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GRFDataCompressWith, EncoderTest, ::testing::ValuesIn(grftest::kEncoders),
                         [](const ::testing::TestParamInfo<GRFEncoder>& encoder) {
                             return grftest::encoderName(encoder.param);
                         });

}  // namespace
