// Geometry of a page's bitmap as the printer receives it: one bit per dot,
// rows padded to a multiple of 32 dots, the page padded to a multiple of 32
// rows.
#ifndef STREAM_PAGE_GEOMETRY_H
#define STREAM_PAGE_GEOMETRY_H

#include <cstdint>

#include "label_sizes.h"

struct pageGeometry {
    uint32_t lWidth;             // bytes per bitmap row
    uint32_t lHeight;            // bitmap rows
    uint32_t nBytesOfBmpBuffer;  // lWidth x lHeight
    uint32_t nCompressBound;     // the encoder's worst case for the bitmap, in characters
};

enum class pageCheck {
    ok,
    noLines,       // a length of 0 rows
    tooLarge,      // wider or longer than zplmedia::kMaxLabelDots
    lineTooWide,   // not 1 bit per dot, or raster lines longer than a bitmap row (or no width)
    lineTooShort,  // raster lines shorter than the width needs at 1 bit per dot
};

// Bytes of a bitmap row for a page `cupsWidth` dots wide: the width rounded
// up to 32 dots, at one bit per dot. In 64 bits, so no width wraps it.
constexpr uint64_t bitmapRowBytes(uint32_t cupsWidth) {
    return ((static_cast<uint64_t>(cupsWidth) + 31) >> 5) * 4;
}

// Bytes a raster line needs for `cupsWidth` dots at one bit per dot.
constexpr uint64_t rasterLineBytes(uint32_t cupsWidth) {
    return (static_cast<uint64_t>(cupsWidth) + 7) / 8;
}

// Checks a page's raster header against what the printer can take and
// computes the geometry of its bitmap. `geometry` is set only when the
// result is ok; every count then fits the download command and the encoder.
pageCheck computePageGeometry(uint32_t cupsWidth, uint32_t cupsHeight, uint32_t cupsBytesPerLine,
                              uint32_t cupsBitsPerPixel, pageGeometry* geometry);

#endif  // STREAM_PAGE_GEOMETRY_H
