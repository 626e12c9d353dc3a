// Drawing a label as the printer prints it: its fields on a print width x
// label length field of dots, then the whole label mirrored (^PM Y), turned
// 180 degrees (^PO I) and moved down by the label top (^LT), in that order.
#ifndef PREVIEW_LABEL_RENDER_H
#define PREVIEW_LABEL_RENDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zpl_stream.h"

namespace zplpreview {

// A monochrome picture: `height` rows of `stride` bytes, most significant bit
// leftmost, 1 = a printed (black) dot. Bits past `width` in a row are 0.
struct bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t stride = 0;
    std::vector<uint8_t> bits;

    bool dot(uint32_t x, uint32_t y) const {
        return x < width && y < height && ((bits[y * stride + x / 8] >> (7 - x % 8)) & 1) != 0;
    }
};

bitmap blankBitmap(uint32_t width, uint32_t height);

// The label as printed. Fields are clipped to the label; a field printed in
// reverse inverts the dots under its own printed dots; a white box clears.
bitmap renderLabel(const label& lbl);

}  // namespace zplpreview

#endif  // PREVIEW_LABEL_RENDER_H
