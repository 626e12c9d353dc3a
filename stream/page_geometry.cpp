/*
 * Turns a raster page's header values into padded bitmap and buffer sizes after rejecting those
 * that do not fit; checking the size limits first keeps the later 32-bit casts lossless.
 */
#include "page_geometry.h"

#include <GRFDataCompress.h>

#include <cstdint>

pageCheck computePageGeometry(uint32_t cupsWidth, uint32_t cupsHeight, uint32_t cupsBytesPerLine,
                              uint32_t cupsBitsPerPixel, pageGeometry* geometry) {
    if (cupsHeight == 0) {
        return pageCheck::noLines;
    }
    if (cupsWidth > zplmedia::kMaxLabelDots || cupsHeight > zplmedia::kMaxLabelDots) {
        return pageCheck::tooLarge;
    }
    const uint64_t lWidth = bitmapRowBytes(cupsWidth);
    if (cupsBitsPerPixel != 1 || lWidth == 0 || cupsBytesPerLine > lWidth) {
        return pageCheck::lineTooWide;
    }
    // A line for 812 dots needs at least 102 bytes here and may have up to 104, the padded row
    // length.
    if (cupsBytesPerLine < rasterLineBytes(cupsWidth)) {
        return pageCheck::lineTooShort;
    }
    // At most 4000 x 32000 bytes of bitmap and 32000 x 8002 characters of
    // compressed data: both fit the download command's signed 32-bit total.
    const uint64_t lHeight = (static_cast<uint64_t>(cupsHeight) + 31) & ~static_cast<uint64_t>(31);
    // For 812 x 1218 dots this is 104 x 1248 = 129792 bytes.
    const uint64_t nBytes = lWidth * lHeight;
    geometry->lWidth = static_cast<uint32_t>(lWidth);
    geometry->lHeight = static_cast<uint32_t>(lHeight);
    geometry->nBytesOfBmpBuffer = static_cast<uint32_t>(nBytes);
    geometry->nCompressBound =
        static_cast<uint32_t>(GRFCompressBound(static_cast<uint32_t>(nBytes), geometry->lWidth));
    return pageCheck::ok;
}
