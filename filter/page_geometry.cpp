/*
 * Rounds a page's dot counts up to whole padded rows, then refuses the page at the first size that
 * does not fit.
 */
#include "page_geometry.h"

#include <GRFDataCompress.h>

#include <cstddef>
#include <cstdint>

pageCheck computePageGeometry(uint32_t cupsWidth, uint32_t cupsHeight, uint32_t cupsBytesPerLine,
                              pageGeometry* geometry) {
    // 812 dots make 26 groups of 32, so 104 bytes.
    const uint64_t lWidth = ((static_cast<uint64_t>(cupsWidth) + 31) >> 5) * 4;
    const uint64_t lHeight = (static_cast<uint64_t>(cupsHeight) + 31) & ~static_cast<uint64_t>(31);
    // The page loop reads each raster line straight into a bitmap row, so a longer line would
    // overrun it.
    if (lWidth == 0 || cupsBytesPerLine > lWidth) {
        return pageCheck::lineTooWide;
    }
    // The download command carries the total as a signed 32-bit number.
    const uint64_t nBytes = lWidth * lHeight;
    if (nBytes > INT32_MAX) {
        return pageCheck::tooLarge;
    }
    // The encoder counts its output in 32 bits.
    const uint64_t nBound =
        GRFCompressBound(static_cast<uint32_t>(nBytes), static_cast<uint32_t>(lWidth));
    if (nBound > UINT32_MAX || nBound > SIZE_MAX) {
        return pageCheck::tooLarge;
    }
    // The limits above keep these narrowing casts lossless.
    geometry->lWidth = static_cast<uint32_t>(lWidth);
    geometry->lHeight = static_cast<uint32_t>(lHeight);
    geometry->nBytesOfBmpBuffer = static_cast<uint32_t>(nBytes);
    geometry->nCompressBound = static_cast<uint32_t>(nBound);
    return pageCheck::ok;
}
