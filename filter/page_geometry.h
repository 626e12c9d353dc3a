// Geometry of a page's bitmap as the printer receives it: one bit per dot,
// rows padded to a multiple of 32 dots, the page padded to a multiple of 32
// rows.
#ifndef FILTER_PAGE_GEOMETRY_H
#define FILTER_PAGE_GEOMETRY_H

#include <cstdint>

struct pageGeometry {
    uint32_t lWidth;             // bytes per bitmap row
    uint32_t lHeight;            // bitmap rows
    uint32_t nBytesOfBmpBuffer;  // lWidth x lHeight; fits the signed 32-bit download total
    uint32_t nCompressBound;     // the encoder's worst case for the bitmap, in characters
};

enum class pageCheck {
    ok,
    lineTooWide,  // raster lines longer than a bitmap row: not 1 bit per dot, or no width
    tooLarge,     // the bitmap or its compressed form does not fit 32-bit counts
};

// Computes the geometry of a page from its raster header, in 64 bits so that
// no header can wrap it into a small buffer, and checks that its raster lines
// fit the rows and that every count fits the download command and the
// encoder. `geometry` is set only when the result is ok.
pageCheck computePageGeometry(uint32_t cupsWidth, uint32_t cupsHeight, uint32_t cupsBytesPerLine,
                              pageGeometry* geometry);

#endif  // FILTER_PAGE_GEOMETRY_H
