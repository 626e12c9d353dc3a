// Page geometry from raster headers, including headers no real job has.
#include <gtest/gtest.h>

#include <cstdint>

#include "page_geometry.h"

namespace {

TEST(PageGeometry, PadsToWholeMultiplesOf32DotsAndRows) {
    const struct {
        uint32_t width, height, bytesPerLine;
        uint32_t lWidth, lHeight, nBytes, nBound;
    } cases[] = {
        {1, 1, 1, 4, 32, 128, 32 * 10},
        {32, 32, 4, 4, 32, 128, 32 * 10},
        {33, 33, 5, 8, 64, 512, 64 * 18},
        {100, 50, 13, 16, 64, 1024, 64 * 34},
        {100, 50, 16, 16, 64, 1024, 64 * 34},  // lines padded up to the row are fine
        {812, 1218, 102, 104, 1248, 129792, 1248 * 210},
        {400, 240, 50, 52, 256, 13312, 256 * 106},
        // The largest bitmap whose compressed form still fits a 32-bit count.
        {32, 429496704, 4, 4, 429496704, 1717986816, 4294967040u},
        {64, 238609280, 8, 8, 238609280, 1908874240, 4294967040u},
        // The largest total the download command can carry with this width.
        {524288, 32736, 65536, 65536, 32736, 2145386496, 4290838464u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        pageGeometry g{};
        ASSERT_EQ(computePageGeometry(c.width, c.height, c.bytesPerLine, &g), pageCheck::ok);
        EXPECT_EQ(g.lWidth, c.lWidth);
        EXPECT_EQ(g.lHeight, c.lHeight);
        EXPECT_EQ(g.nBytesOfBmpBuffer, c.nBytes);
        EXPECT_EQ(g.nCompressBound, c.nBound);
    }
}

TEST(PageGeometry, RejectsLinesThatDoNotFitARow) {
    const struct {
        uint32_t width, height, bytesPerLine;
    } cases[] = {
        {100, 50, 17},         // one byte more than the padded row
        {16, 50, 16},          // 8 bits per dot
        {812, 1218, 812 * 3},  // 24 bits per dot
        {0, 50, 4},            // no width, but data
        {0, 50, 1},
    };
    for (const auto& c : cases) {
        pageGeometry g{};
        EXPECT_EQ(computePageGeometry(c.width, c.height, c.bytesPerLine, &g),
                  pageCheck::lineTooWide)
            << c.width << " " << c.bytesPerLine;
    }
}

TEST(PageGeometry, SizesNearTheLimitsNeverWrap) {
    const struct {
        uint32_t width, height, bytesPerLine;
    } cases[] = {
        // In 32 bits these round to a width or height of 0 and a tiny buffer.
        {UINT32_MAX, 32, 1},
        {32, UINT32_MAX, 4},
        {32, 0xFFFFFFE1u, 4},
        {UINT32_MAX, UINT32_MAX, 1},
        {0xFFFFFFE1u, 1, 1},
        // Totals beyond the signed 32-bit count of the download command.
        {524288, 32768, 65536},
        {65536, 262144, 8192},
        {524288, 32737, 65536},
        // Fits the download command, but not the encoder's 32-bit length.
        {32, 429496736, 4},
        {64, 238609312, 8},
    };
    for (const auto& c : cases) {
        pageGeometry g{1, 2, 3, 4};
        EXPECT_EQ(computePageGeometry(c.width, c.height, c.bytesPerLine, &g), pageCheck::tooLarge)
            << c.width << " x " << c.height;
        EXPECT_EQ(g.lWidth, 1u);  // untouched on rejection
    }
}

}  // namespace
