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
        // The largest page the printer addresses.
        {32000, 32000, 4000, 4000, 32000, 128000000, 32000 * 8002},
        {31999, 31999, 4000, 4000, 32000, 128000000, 32000 * 8002},
        {1, 32000, 1, 4, 32000, 128000, 32000 * 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        pageGeometry g{};
        ASSERT_EQ(computePageGeometry(c.width, c.height, c.bytesPerLine, 1, &g), pageCheck::ok);
        EXPECT_EQ(g.lWidth, c.lWidth);
        EXPECT_EQ(g.lHeight, c.lHeight);
        EXPECT_EQ(g.nBytesOfBmpBuffer, c.nBytes);
        EXPECT_EQ(g.nCompressBound, c.nBound);
    }
}

TEST(PageGeometry, RejectsPagesThePrinterCannotTake) {
    const struct {
        uint32_t width, height, bytesPerLine, bitsPerPixel;
        pageCheck check;
    } cases[] = {
        {100, 50, 17, 1, pageCheck::lineTooWide},  // one byte more than the padded row
        {16, 50, 16, 8, pageCheck::lineTooWide},   // 8 bits per dot
        {812, 1218, 812 * 3, 24, pageCheck::lineTooWide},
        {0, 50, 4, 1, pageCheck::lineTooWide},  // no width, but data
        {0, 50, 1, 1, pageCheck::lineTooWide},
        // Lines that fit a row, but not at 1 bit per dot.
        {4, 50, 4, 8, pageCheck::lineTooWide},
        {1, 50, 3, 24, pageCheck::lineTooWide},
        {8, 50, 4, 4, pageCheck::lineTooWide},
        {8, 50, 1, 0, pageCheck::lineTooWide},
        // Lines shorter than the width.
        {812, 40, 50, 1, pageCheck::lineTooShort},
        {9, 40, 1, 1, pageCheck::lineTooShort},
        // No rows: nothing to print, whatever the width.
        {8, 0, 1, 1, pageCheck::noLines},
        {0, 0, 0, 1, pageCheck::noLines},
        // Beyond the print width and label length commands, however little
        // the lines hold; in 32 bits some of these wrap to a tiny buffer.
        {32001, 1, 4001, 1, pageCheck::tooLarge},
        {8, 32001, 1, 1, pageCheck::tooLarge},
        {UINT32_MAX, 32, 1, 1, pageCheck::tooLarge},
        {32, UINT32_MAX, 4, 1, pageCheck::tooLarge},
        {32, 0xFFFFFFE1u, 4, 1, pageCheck::tooLarge},
        {UINT32_MAX, UINT32_MAX, 1, 1, pageCheck::tooLarge},
        {524288, 32768, 65536, 1, pageCheck::tooLarge},
        {32, 429496736, 4, 1, pageCheck::tooLarge},
    };
    for (const auto& c : cases) {
        pageGeometry g{1, 2, 3, 4};
        EXPECT_EQ(computePageGeometry(c.width, c.height, c.bytesPerLine, c.bitsPerPixel, &g),
                  c.check)
            << c.width << " x " << c.height << ", " << c.bytesPerLine << " bytes, "
            << c.bitsPerPixel << " bits";
        EXPECT_EQ(g.lWidth, 1u);  // untouched on rejection
    }
}

}  // namespace
